// Feeds random tables, as sfxpack list --json and verify --json show a package (names and texts
// of arbitrary UTF-16 code units, lone surrogates among them, sizes, options, version texts and
// an execution level of arbitrary bytes), through the JSON writer, and reads the document back
// with Boost.JSON: it must be one line of UTF-8 text that reads back as what was written, each
// lone surrogate written as its escape, never U+FFFD, and never two escapes a reader joins.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "packager/json_output.h"
#include "packager/read_commands.h"
#include "packager/text.h"

namespace json = boost::json;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Units of each kind: ASCII (controls, quote and backslash among them), surrogates, any.
std::wstring text(FuzzedDataProvider& in) {
  std::wstring units(in.ConsumeIntegralInRange<std::size_t>(0, 12), L'a');
  for (wchar_t& unit : units) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        unit = static_cast<wchar_t>(in.ConsumeIntegralInRange<unsigned>(0, 0x7F));
        break;
      case 1:
        unit = static_cast<wchar_t>(in.ConsumeIntegralInRange<unsigned>(0xD800, 0xDFFF));
        break;
      default:
        unit = static_cast<wchar_t>(in.ConsumeIntegral<std::uint16_t>());
    }
  }
  return units;
}

std::optional<std::array<std::uint16_t, 4>> version(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  std::array<std::uint16_t, 4> numbers{};
  for (std::uint16_t& number : numbers) number = in.ConsumeIntegral<std::uint16_t>();
  return numbers;
}

std::string dotted(const std::array<std::uint16_t, 4>& numbers) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
}

bool isUtf8(std::string_view bytes) {
  try {
    utf16FromUtf8(bytes);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// The escape at text[at] as a code unit, when one starts there and it is \uXXXX.
std::optional<unsigned> escapedUnit(const std::string& text, std::size_t at) {
  if (at + 5 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const unsigned digit = hexValue(text[i]);
    if (digit > 15) return std::nullopt;
    unit = unit << 4 | digit;
  }
  return unit;
}

bool isSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The document with each surrogate's escape turned into the three bytes generalizedUtf8FromUtf16
// gives it, as a reader that keeps lone surrogates holds them; Boost.JSON refuses the escapes.
std::string withSurrogatesRead(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const std::optional<unsigned> unit = escapedUnit(text, i);
    if (!unit || !isSurrogate(*unit)) {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    // A high surrogate's escape before a low one's would read as one character.
    const std::optional<unsigned> next = escapedUnit(text, i + 6);
    require(!(*unit < 0xDC00 && next && *next >= 0xDC00 && *next <= 0xDFFF));
    out += static_cast<char>(0xE0 | *unit >> 12);
    out += static_cast<char>(0x80 | (*unit >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (*unit & 0x3F));
    i += 5;
  }
  return out;
}

void requireText(const json::value& value, const std::wstring& expected) {
  require(value.is_string() && value.as_string() == generalizedUtf8FromUtf16(expected));
}

void requireTextOrNull(const json::value& value, const std::wstring& expected) {
  if (expected.empty())
    require(value.is_null());
  else
    requireText(value, expected);
}

void requireSize(const json::value& value, const std::optional<std::uint64_t>& expected) {
  if (!expected)
    require(value.is_null());
  else
    require(value.is_number() && value.to_number<std::uint64_t>() == *expected);
}

void requireVersion(const json::value& value, const ProductInfo& info) {
  if (!info.fileVersion && info.strings.empty()) return require(value.is_null());
  const json::object& version = value.as_object();
  for (const auto& [field, numbers] :
       {std::pair{"fileVersion", info.fileVersion}, {"productVersion", info.productVersion}}) {
    if (numbers)
      require(version.at(field).is_string() && version.at(field).as_string() == dotted(*numbers));
    else
      require(version.at(field).is_null());
  }
  const json::object& strings = version.at("strings").as_object();
  std::vector<std::wstring> keys;
  for (const auto& [key, text] : info.strings) {
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    const json::value* read = strings.if_contains(generalizedUtf8FromUtf16(key));
    require(read != nullptr);
    requireText(*read, text);
  }
  require(strings.size() == keys.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* folder = std::getenv("SFX_FUZZ_SEEDS");
  if (folder == nullptr) return 0;
  // Random bytes of each kind: the consumers take what they need and the rest ends the table.
  const struct {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"zeros", std::string(256, '\0')},
      {"ones", std::string(256, '\xFF')},
      {"counting",
       [] {
         std::string bytes;
         for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i * 37));
         return bytes;
       }()},
  };
  for (const auto& seed : seeds)
    std::ofstream(std::string(folder) + "/" + seed.name, std::ios::binary) << seed.bytes;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  SfxConfiguration configuration;
  configuration.targetDirectory = text(in);
  configuration.launchFile = text(in);
  PackageOptions options;
  options.unattended = in.ConsumeBool();
  options.setupArguments = text(in);
  options.title = text(in);
  options.logPath = text(in);
  options.threads = in.ConsumeIntegralInRange<unsigned>(0, maxPackageThreads);
  ProductInfo info;
  info.fileVersion = version(in);
  info.productVersion = version(in);
  for (std::size_t i = in.ConsumeIntegralInRange(0, 3); i > 0; --i)
    info.strings.emplace_back(text(in), text(in));
  for (std::size_t i = in.ConsumeIntegralInRange(0, 2); i > 0; --i)
    info.iconSizes.emplace_back(in.ConsumeIntegral<std::uint16_t>(),
                                in.ConsumeIntegral<std::uint16_t>());
  if (in.ConsumeBool()) info.executionLevel = in.ConsumeRandomLengthString(16);
  std::vector<ListedFile> files;
  std::uint64_t compressedTotal = 0, originalTotal = 0;
  for (std::size_t i = in.ConsumeIntegralInRange(0, 6); i > 0; --i) {
    const auto id = in.ConsumeIntegral<std::uint32_t>();
    if (configuration.files.count(id)) continue;
    ListedFile file{id, text(in), std::nullopt, std::nullopt};
    // Sizes as a package can hold them: resources of a PE image, and what they inflate to.
    if (in.ConsumeBool()) file.compressed = in.ConsumeIntegral<std::uint32_t>();
    if (file.compressed && in.ConsumeBool())
      file.original = in.ConsumeIntegralInRange<std::uint64_t>(0, std::uint64_t{1} << 48);
    compressedTotal += file.compressed.value_or(0);
    originalTotal += file.original.value_or(0);
    configuration.files.emplace(id, file.name);
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.id < b.id; });

  json::object entry{{"path", jsonStringOfUtf8("package.exe")}};
  addPackageFields(entry, configuration, options, info, files);
  const std::string document =
      jsonDocument(json::object{{"schema", 1}, {"packages", json::array{std::move(entry)}}});

  require(!document.empty() && document.find('\n') == document.size() - 1);
  require(isUtf8(document));
  json::parse_options lenient;
  lenient.allow_invalid_utf8 = true;  // for the surrogates' bytes alone, which are no UTF-8
  std::error_code error;
  const json::value read = json::parse(withSurrogatesRead(document), error, {}, lenient);
  require(!error);

  require(read.at("schema").to_number<int>() == 1);
  const json::object& package = read.at("packages").as_array().at(0).as_object();
  requireText(package.at("targetDirectory"), configuration.targetDirectory);
  requireText(package.at("launchFile"), configuration.launchFile);
  require(package.at("unattended").as_bool() == options.unattended);
  const json::object& readOptions = package.at("options").as_object();
  require(readOptions.at("unattended").as_bool() == options.unattended);
  requireTextOrNull(readOptions.at("setupArguments"), options.setupArguments);
  requireTextOrNull(readOptions.at("title"), options.title);
  requireTextOrNull(readOptions.at("log"), options.logPath);
  requireVersion(package.at("version"), info);
  const json::array& icons = package.at("icons").as_array();
  require(icons.size() == info.iconSizes.size());
  for (std::size_t i = 0; i < icons.size(); ++i)
    require(icons[i].at("width").to_number<unsigned>() == info.iconSizes[i].first &&
            icons[i].at("height").to_number<unsigned>() == info.iconSizes[i].second);
  const json::value& level = package.at("executionLevel");
  if (!info.executionLevel) {
    require(level.is_null());
  } else {
    const std::string readLevel(level.as_string());
    require(isUtf8(readLevel));
    if (isUtf8(*info.executionLevel)) require(readLevel == *info.executionLevel);
  }
  const json::array& readFiles = package.at("files").as_array();
  require(readFiles.size() == files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const json::object& file = readFiles[i].as_object();
    require(file.at("id").to_number<std::uint32_t>() == files[i].id);
    requireText(file.at("name"), files[i].name);
    requireSize(file.at("compressedSize"), files[i].compressed);
    requireSize(file.at("originalSize"), files[i].original);
    require(file.at("stream").as_string() == files[i].stream());
  }
  const json::object& totals = package.at("totals").as_object();
  require(totals.at("files").to_number<std::size_t>() == files.size());
  requireSize(totals.at("compressedSize"), compressedTotal);
  requireSize(totals.at("originalSize"), originalTotal);
  return 0;
}
