#include "payload/package_options.h"

#include <algorithm>
#include <optional>
#include <string>

#include "payload/little_endian.h"
#include "payload/package_option_names.h"

namespace {

bool isLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }

// Code units as a package's texts hold them, one wchar_t each.
std::wstring unitsOf(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && isOptionBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isOptionBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A number: decimal digits alone, no more of them than the largest has, least to most.
std::optional<unsigned> numberValue(std::u16string_view value, const NumberValue& bounds) {
  std::size_t digits = 1;
  for (unsigned most = bounds.most; most >= 10; most /= 10) ++digits;
  if (value.empty() || value.size() > digits) return std::nullopt;
  unsigned number = 0;
  for (const char16_t c : value) {
    if (c < u'0' || c > u'9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - u'0');
  }
  if (number < bounds.least || number > bounds.most) return std::nullopt;
  return number;
}

// The switches of a quiet-switches value, split at blanks and tabs. A token holding a double
// quote is none: the Windows rules that split the person's arguments take quotes away, so it
// could never stand as a whole argument (and sfxpack writes none).
std::vector<std::wstring> switchesOf(std::u16string_view value) {
  std::vector<std::wstring> switches;
  while (!value.empty()) {
    std::size_t end = 0;
    while (end < value.size() && !isOptionBlank(value[end])) ++end;
    const std::u16string_view token = value.substr(0, end);
    if (end != 0 && token.find(u'"') == std::u16string_view::npos)
      switches.push_back(unitsOf(token));
    value.remove_prefix(end);
    while (!value.empty() && isOptionBlank(value.front())) value.remove_prefix(1);
  }
  return switches;
}

// A value that is none of those its setting takes leaves the setting as it was.
void readValue(std::u16string_view value, const OnOffValue& words, bool& setting) {
  if (value == words.on) setting = true;
  if (value == words.off) setting = false;
}
void readValue(std::u16string_view value, TextValue, std::wstring& setting) {
  if (!value.empty()) setting = unitsOf(value);
}
void readValue(std::u16string_view value, const NumberValue& bounds, unsigned& setting) {
  if (const std::optional<unsigned> number = numberValue(value, bounds)) setting = *number;
}
void readValue(std::u16string_view value, WordsValue, std::vector<std::wstring>& setting) {
  if (!value.empty()) setting = switchesOf(value);
}

bool isName(std::u16string_view name, std::string_view ascii) {
  return std::equal(name.begin(), name.end(), ascii.begin(), ascii.end(),
                    [](char16_t unit, char c) { return unit == static_cast<unsigned char>(c); });
}

void applyLine(std::u16string_view line, PackageOptions& options) {
  const std::size_t equals = line.find(u'=');
  if (equals == std::u16string_view::npos) return;
  const std::u16string_view name = trimmed(line.substr(0, equals));
  const std::u16string_view value = trimmed(line.substr(equals + 1));
#define SFX_READ_OPTION(rowName, field, kind, ...) \
  if (isName(name, rowName)) return readValue(value, kind, options.field);
  SFX_PACKAGE_OPTIONS(SFX_READ_OPTION)
#undef SFX_READ_OPTION
}

}  // namespace

std::vector<std::string> knownOptionNames() { return parseOptionNames(SFX_OPTION_NAMES); }

std::vector<std::string> parseOptionNames(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::vector<std::string> names;
  std::string name;
  for (const char c : std::string(bytes) + "\n") {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  return names;
}

PackageOptions parsePackageOptions(std::string_view bytes) {
  PackageOptions options;
  if (bytes.size() > maxOptionsResourceSize) return options;

  // Read byte by byte: a resource's data need not be aligned for char16_t.
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const auto unit = static_cast<char16_t>(readLittleEndian(bytes.data() + at, 2));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  std::u16string_view rest(text);
  if (!rest.empty() && rest.front() == u'\xFEFF') rest.remove_prefix(1);

  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isLineEnd(rest[end])) ++end;
    applyLine(rest.substr(0, end), options);
    while (end < rest.size() && isLineEnd(rest[end])) ++end;
    rest.remove_prefix(end);
  }
  return options;
}

PackageOptions loadPackageOptions(const ResourceFinder& resources) {
  const std::optional<ResourceBytes> bytes =
      resources.find(optionsResourceType, optionsResourceName);
  if (!bytes) return PackageOptions{};
  return parsePackageOptions(std::string_view(bytes->data, bytes->size));
}
