#include "packager/json_output.h"

#include <boost/json/serialize.hpp>
#include <stdexcept>

#include "packager/text.h"

boost::json::string jsonString(const std::wstring& text) {
  return boost::json::string(generalizedUtf8FromUtf16(text));
}

namespace {

bool isUtf8(std::string_view bytes) {
  try {
    utf16FromUtf8(bytes);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

}  // namespace

boost::json::string jsonStringOfUtf8(std::string_view bytes) {
  if (isUtf8(bytes)) return boost::json::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = 1;
    while (length <= 4 && i + length <= bytes.size() && !isUtf8(bytes.substr(i, length))) ++length;
    if (length <= 4 && i + length <= bytes.size()) {
      out += bytes.substr(i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return boost::json::string(out);
}

// Boost.JSON copies a string's bytes above 0x7F as they are; a surrogate's three bytes (ED A0..BF
// 80..BF) are no UTF-8, occur only inside strings, and are replaced by the escape of the code
// they carry.
std::string jsonDocument(const boost::json::value& value) {
  const std::string text = boost::json::serialize(value);
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (byte(i) == 0xED && i + 2 < text.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF) {
      const std::uint32_t code = 0xD000 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu);
      out += "\\u" + hexDigits(code).substr(4);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out + "\n";
}
