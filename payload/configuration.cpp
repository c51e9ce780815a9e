#include "payload/configuration.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "payload/invalid_input.h"
#include "payload/little_endian.h"
#include "report/messages.h"

namespace {

// The kinds of fault, each with the text that starts its message; a detail follows some.
enum class ArchiveFault { inputStream, invalidSignature, unsupportedVersion, nativeFormat };

// The archive's fields, read with the widths the format fixes (32-bit little-endian), whatever
// this platform's own widths are.
class ArchiveReader {
 public:
  explicit ArchiveReader(const ConfigurationBytes& in) : in_(in) {}

  /// Reads size bytes; false when the data ends first.
  bool tryRead(char* data, std::size_t size) {
    std::size_t got = 0;
    if (size > 0 && lookahead_) {
      data[0] = static_cast<char>(*lookahead_);
      lookahead_.reset();
      got = 1;
    }
    if (got < size) got += in_(data + got, size - got);
    offset_ += got;
    return got == size;
  }

  void read(char* data, std::size_t size) {
    if (!tryRead(data, size)) fail(ArchiveFault::inputStream);
  }

  std::uint8_t byte() {
    char value = 0;
    read(&value, 1);
    return static_cast<std::uint8_t>(value);
  }

  std::uint32_t uint16() {
    char bytes[2];
    read(bytes, sizeof bytes);
    return static_cast<std::uint32_t>(readLittleEndian(bytes, sizeof bytes));
  }

  std::uint32_t uint32() {
    char bytes[4];
    read(bytes, sizeof bytes);
    return static_cast<std::uint32_t>(readLittleEndian(bytes, sizeof bytes));
  }

  /// The count of UTF-16 code units that starts a string.
  std::uint32_t stringLength() {
    const std::uint32_t length = uint32();
    if (length > maxConfigurationString) {
      fail(ArchiveFault::inputStream,
           "string longer than " + std::to_string(maxConfigurationString) + " code units");
    }
    return length;
  }

  /// A string with its count.
  std::wstring wideString() { return codeUnits(stringLength()); }

  /// The code units of a string whose count has been read. Read in bounded chunks, so a count
  /// the data does not back ends in "input stream error" having held no more than the data
  /// delivered.
  std::wstring codeUnits(std::uint32_t length) {
    std::wstring text;
    char chunk[4096];
    for (std::uint32_t remaining = length; remaining > 0;) {
      const std::uint32_t units = std::min<std::uint32_t>(remaining, sizeof chunk / 2);
      read(chunk, units * 2u);
      for (std::uint32_t i = 0; i < units; ++i)
        text.push_back(static_cast<wchar_t>(readLittleEndian(chunk + 2 * i, 2)));
      remaining -= units;
    }
    return text;
  }

  /// The next byte without taking it, or none at the end of the data.
  std::optional<std::uint8_t> peek() {
    char next = 0;
    if (!lookahead_ && in_(&next, 1) == 1) lookahead_ = static_cast<std::uint8_t>(next);
    return lookahead_;
  }

  /// Takes up to size bytes and drops them, without counting them as read.
  void skip(std::size_t size) {
    char chunk[4096];
    if (size > 0 && lookahead_) {
      lookahead_.reset();
      --size;
    }
    while (size > 0) {
      const std::size_t wanted = std::min(size, sizeof chunk);
      if (in_(chunk, wanted) < wanted) return;
      size -= wanted;
    }
  }

  /// Throws the fault, placed at the bytes read so far.
  [[noreturn]] void fail(ArchiveFault fault, const std::string& detail = {}) const {
    std::string text;
    switch (fault) {
      case ArchiveFault::inputStream:
        text = detail.empty() ? "input stream error" : "input stream error-" + detail;
        break;
      case ArchiveFault::invalidSignature:
        text = "invalid signature";
        break;
      case ArchiveFault::unsupportedVersion:
        text = "unsupported version";
        break;
      case ArchiveFault::nativeFormat:
        text = "incompatible native format - " + detail;
        break;
    }
    throw InvalidConfiguration(std::move(text), InputPlace{{}, offset_});
  }

 private:
  const ConfigurationBytes& in_;
  std::optional<std::uint8_t> lookahead_;  // a byte peeked at and not yet read
  std::uint64_t offset_ = 0;               // bytes read
};

constexpr char signature[] = "serialization::archive";
constexpr std::uint32_t signatureLength = sizeof signature - 1;
constexpr unsigned currentLibraryVersion = 8;

// The widths that differ between library versions of the archive.
struct VersionLayout {
  unsigned version;
  // Class and item versions take 2 bytes in version 7, 4 in all others.
  bool shortClassVersion() const { return version == 7; }
  bool hasItemVersion() const { return version > 3; }
};

VersionLayout readHeader(ArchiveReader& reader) {
  char length[4];
  char text[signatureLength];
  const bool complete = reader.tryRead(length, sizeof length) &&
                        std::memcmp(length, "\x16\0\0\0", sizeof length) == 0 &&
                        reader.tryRead(text, sizeof text);
  if (!complete || std::memcmp(text, signature, signatureLength) != 0) {
    reader.fail(ArchiveFault::invalidSignature);
  }

  // A missing version byte counts as a version too new to read.
  char versionByte = 0;
  const bool hasVersion = reader.tryRead(&versionByte, 1);
  const unsigned version = static_cast<std::uint8_t>(versionByte);
  if (!hasVersion || version > currentLibraryVersion) {
    reader.fail(ArchiveFault::unsupportedVersion);
  }
  // Versions 6 and 8 store the version in 16 bits; archives of version 7 carry the second byte
  // only sometimes, and then it is zero.
  if (version == 6 || version == 8) {
    reader.byte();
  } else if (version == 7 && reader.peek() == std::uint8_t{0}) {
    reader.byte();
  }

  static constexpr struct {
    std::uint8_t size;
    const char* detail;
  } widths[] = {
      {4, "size of int"}, {4, "size of long"}, {4, "size of float"}, {8, "size of double"}};
  for (const auto& width : widths) {
    if (reader.byte() != width.size) {
      reader.fail(ArchiveFault::nativeFormat, width.detail);
    }
  }
  if (reader.uint32() != 1) {
    reader.fail(ArchiveFault::nativeFormat, "endian setting");
  }
  return VersionLayout{version};
}

// A class preamble: tracking level, then class version (not validated). A tracked class would put
// object numbers and back references into the data; no package writes one, so it is refused.
void readClassPreamble(ArchiveReader& reader, VersionLayout layout) {
  if (reader.byte() != 0) {
    reader.fail(ArchiveFault::inputStream, "tracked objects not supported");
  }
  if (layout.shortClassVersion()) {
    reader.uint16();
  } else {
    reader.uint32();
  }
}

}  // namespace

void readConfiguration(const ConfigurationBytes& archive,
                       std::map<std::uint32_t, std::wstring>& files, std::wstring& targetDirectory,
                       std::wstring& launchFile) {
  ArchiveReader reader(archive);
  const VersionLayout layout = readHeader(reader);

  files.clear();
  readClassPreamble(reader, layout);
  const std::uint32_t count = reader.uint32();
  if (count > maxConfigurationEntries) {
    reader.fail(ArchiveFault::inputStream,
                "more than " + std::to_string(maxConfigurationEntries) + " files");
  }
  if (layout.hasItemVersion()) {
    if (layout.shortClassVersion()) {
      reader.uint16();
    } else {
      reader.uint32();
    }
  }
  std::uint32_t nameUnitsLeft = maxConfigurationNameUnits;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i == 0) readClassPreamble(reader, layout);
    const std::uint32_t id = reader.uint32();
    const std::uint32_t length = reader.stringLength();
    // Judged before the units are read: a table that breaks the bound costs no more than it.
    if (length > nameUnitsLeft) {
      reader.fail(ArchiveFault::inputStream, "file names longer than " +
                                                 std::to_string(maxConfigurationNameUnits) +
                                                 " code units in all");
    }
    nameUnitsLeft -= length;
    // A table keeps one name per ID: a second would be dropped unseen, so an ID stored twice
    // makes the archive malformed.
    if (!files.emplace(id, reader.codeUnits(length)).second) {
      reader.fail(ArchiveFault::inputStream, "file ID " + std::to_string(id) + " stored twice");
    }
  }
  targetDirectory = reader.wideString();
  launchFile = reader.wideString();

  // What follows the fields is ignored, but only up to the bound: a resource that inflates to
  // gigabytes of filler must not keep the run busy. Reading it to the end lets the inflating
  // stream check its trailer.
  reader.skip(maxConfigurationTrailingBytes);
  if (reader.peek()) {
    reader.fail(ArchiveFault::inputStream, "more than " +
                                               std::to_string(maxConfigurationTrailingBytes) +
                                               " bytes after the configuration");
  }
}

bool loadConfiguration(const ResourceFinder& resources, MessageChannels& channels,
                       std::map<std::uint32_t, std::wstring>& files, std::wstring& targetDirectory,
                       std::wstring& launchFile) {
  const std::unique_ptr<Inflater> archive =
      openInflatedResource(resources, configurationResourceType, configurationResourceName);
  if (!archive) {
    channels.debugOutput(
        formatMessage(message::missingConfigurationDebug, std::wstring(L"SFXCONFIGURATION")));
    return false;
  }
  try {
    Inflater& inflater = *archive;
    readConfiguration([&](char* data, std::size_t size) { return inflater.read(data, size); },
                      files, targetDirectory, launchFile);
  } catch (const InvalidStream& error) {
    // The stream knows no name; the run's box says which resource it is.
    throw InvalidStream(error.text(), error.zlibResult(),
                        InputPlace{"the SFXCONFIGURATION resource", error.place().offset});
  }
  return true;
}
