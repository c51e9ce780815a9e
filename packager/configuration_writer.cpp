#include "packager/configuration_writer.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "payload/little_endian.h"

namespace {

bool isCodeUnit(std::uint32_t value) { return value <= 0xFFFF; }

void putUint32(std::string& out, std::uint32_t value) { appendLittleEndian(out, value, 4); }

// A count of UTF-16 code units, then the units, little-endian.
void putWideString(std::string& out, const std::wstring& text) {
  if (text.size() > maxConfigurationString) {
    throw std::length_error("configuration string longer than " +
                            std::to_string(maxConfigurationString) + " code units");
  }
  putUint32(out, static_cast<std::uint32_t>(text.size()));
  for (const wchar_t unit : text) {
    // Where wchar_t is 32 bits it could hold a value that is no UTF-16 code unit; storing its low
    // half would change the name silently.
    if (!isCodeUnit(static_cast<std::uint32_t>(unit))) {
      throw std::invalid_argument("configuration string holds a value that is no UTF-16 code unit");
    }
    appendLittleEndian(out, static_cast<std::uint32_t>(unit), 2);
  }
}

// A class preamble the first time a class is stored: tracking level 0, class version 0.
void putClassPreamble(std::string& out) {
  out.push_back('\0');
  putUint32(out, 0);
}

}  // namespace

std::string writeConfiguration(const SfxConfiguration& configuration) {
  if (configuration.files.size() > maxConfigurationEntries) {
    throw std::length_error("configuration holds more than " +
                            std::to_string(maxConfigurationEntries) + " files");
  }
  std::uint64_t nameUnits = 0;
  for (const auto& entry : configuration.files) nameUnits += entry.second.size();
  if (nameUnits > maxConfigurationNameUnits) {
    throw std::length_error("configuration holds file names longer than " +
                            std::to_string(maxConfigurationNameUnits) + " code units in all");
  }
  std::string out;
  // Header: signature, library version 8 (16 bits), sizes of int, long, float, double, and the
  // byte-order probe.
  putUint32(out, 22);
  out += "serialization::archive";
  out += std::string("\x08\x00\x04\x04\x04\x08", 6);
  putUint32(out, 1);

  putClassPreamble(out);
  putUint32(out, static_cast<std::uint32_t>(configuration.files.size()));
  putUint32(out, 0);  // item version
  bool first = true;
  for (const auto& [id, name] : configuration.files) {
    if (first) putClassPreamble(out);
    first = false;
    putUint32(out, id);
    putWideString(out, name);
  }
  putWideString(out, configuration.targetDirectory);
  putWideString(out, configuration.launchFile);
  return out;
}
