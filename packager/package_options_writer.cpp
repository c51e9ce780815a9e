#include "packager/package_options_writer.h"

#include <stdexcept>

#include "payload/little_endian.h"

namespace {

// UTF-16 code units as little-endian bytes.
void putUnits(std::string& out, const std::wstring& units) {
  for (const wchar_t unit : units) appendLittleEndian(out, static_cast<std::uint32_t>(unit), 2);
}

// A setting at its default is not written.
void addLine(std::vector<OptionLine>& lines, const char* name, const OnOffValue& words, bool on) {
  if (on)
    lines.push_back(
        {name, std::wstring(words.on, words.on + std::char_traits<char16_t>::length(words.on))});
}
void addLine(std::vector<OptionLine>& lines, const char* name, TextValue,
             const std::wstring& text) {
  if (!text.empty()) lines.push_back({name, text});
}
void addLine(std::vector<OptionLine>& lines, const char* name, const NumberValue&,
             unsigned number) {
  if (number != 0) lines.push_back({name, std::to_wstring(number)});
}
void addLine(std::vector<OptionLine>& lines, const char* name, WordsValue,
             const std::vector<std::wstring>& words) {
  if (words.empty()) return;
  std::wstring value;
  for (const std::wstring& word : words) value += (value.empty() ? L"" : L" ") + word;
  lines.push_back({name, value});
}

}  // namespace

std::vector<OptionLine> optionLines(const PackageOptions& options) {
  std::vector<OptionLine> lines;
#define SFX_WRITE_OPTION(name, field, kind, ...) addLine(lines, name, kind, options.field);
  SFX_PACKAGE_OPTIONS(SFX_WRITE_OPTION)
#undef SFX_WRITE_OPTION
  return lines;
}

std::optional<std::string> optionValueFault(const std::wstring& value) {
  if (value.empty()) return "is empty";
  if (value.find_first_of(L"\r\n") != std::wstring::npos) return "holds a line break";
  if (value.find(L'\0') != std::wstring::npos) return "holds a NUL character";
  if (isOptionBlank(static_cast<char32_t>(value.front()))) return "starts with a blank or a tab";
  if (isOptionBlank(static_cast<char32_t>(value.back()))) return "ends with a blank or a tab";
  return std::nullopt;
}

std::optional<std::string> quietSwitchFault(const std::wstring& token) {
  if (token.empty()) return "is empty";
  if (token.find_first_of(L" \t") != std::wstring::npos) return "holds a blank or a tab";
  if (token.find(L'"') != std::wstring::npos) return "holds a double quote";
  return optionValueFault(token);
}

std::string writePackageOptions(const PackageOptions& options) {
  for (const std::wstring& token : options.quietSwitches)
    if (const std::optional<std::string> fault = quietSwitchFault(token))
      throw std::invalid_argument("a quiet switch " + *fault);
  std::string out;
  for (const OptionLine& line : optionLines(options)) {
    if (const std::optional<std::string> fault = optionValueFault(line.value))
      throw std::invalid_argument("the value of " + line.name + " " + *fault);
    putUnits(out, std::wstring(line.name.begin(), line.name.end()) + L"=" + line.value + L"\r\n");
  }
  return out;
}
