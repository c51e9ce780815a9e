#include "payload/file_names.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Both separators split, as the Windows path parser does; empty components are kept so that a
// leading, doubled or trailing separator can be judged.
std::vector<std::wstring> componentsOf(const std::wstring& name) {
  std::vector<std::wstring> components(1);
  for (wchar_t c : name) {
    if (isSeparator(c)) {
      components.emplace_back();
    } else {
      components.back().push_back(c);
    }
  }
  return components;
}

// Characters the Windows file systems refuse in a name; `:` also opens an alternate data
// stream or names a drive.
bool isForbidden(wchar_t c) {
  if (static_cast<std::uint32_t>(c) < 32) return true;
  switch (c) {
    case L'<':
    case L'>':
    case L'"':
    case L'|':
    case L'?':
    case L'*':
    case L':':
      return true;
    default:
      return false;
  }
}

wchar_t upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

bool equalsIgnoringCase(const std::wstring& text, const wchar_t* word) {
  std::size_t i = 0;
  for (; word[i] != L'\0'; ++i) {
    if (i == text.size() || upper(text[i]) != word[i]) return false;
  }
  return i == text.size();
}

// Windows opens a device for a reserved base name whatever follows its first dot, and ignores
// blanks at the end of the base name: "nul.txt" and "CON .log" are devices.
bool isDeviceName(const std::wstring& component) {
  std::wstring base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();

  static constexpr std::array<const wchar_t*, 6> plain{L"CON", L"PRN",    L"AUX",
                                                       L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : plain) {
    if (equalsIgnoringCase(base, device)) return true;
  }
  if (base.size() != 4) return false;
  const std::wstring stem = base.substr(0, 3);
  if (!equalsIgnoringCase(stem, L"COM") && !equalsIgnoringCase(stem, L"LPT")) return false;
  const wchar_t digit = base[3];
  // The superscript digits one to three count as digits to the device parser.
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
         digit == L'\u00B3';
}

bool isSafeComponent(const std::wstring& component) {
  if (component.empty()) return false;
  // Windows strips trailing dots and blanks, so "a." would be "a", and "." or ".." climb.
  if (component.back() == L'.' || component.back() == L' ') return false;
  for (wchar_t c : component) {
    if (isForbidden(c)) return false;
  }
  return !isDeviceName(component);
}

}  // namespace

bool isSafeFileName(const std::wstring& name) {
  // An empty first component is a root directory (`\x`) or a UNC or device prefix (`\\server`,
  // `\\?\`); a drive (`C:`) is caught by its colon.
  for (const std::wstring& component : componentsOf(name)) {
    if (!isSafeComponent(component)) return false;
  }
  return true;
}

boost::filesystem::path relativePathOf(const std::wstring& name) {
  boost::filesystem::path relative;
  for (const std::wstring& component : componentsOf(name)) relative /= component;
  return relative;
}
