#include "payload/windows_paths.h"

#include <cstddef>
#include <cstdint>

#include "payload/upper_case_table.h"

namespace {

// Characters of a drive letter or a device name before its colon (C:, PRN:, COM1:, CONIN$:).
bool isDeviceNameChar(wchar_t c) {
  return isAsciiLetter(c) || (c >= L'0' && c <= L'9') || c == L'$';
}

// Where the root name of a Windows path ends and whether a root directory follows it, as the
// filesystem library splits a path on Windows. The host's library would see one plain name.
struct WindowsRoot {
  std::size_t nameSize = 0;
  bool hasDirectory = false;
};

WindowsRoot windowsRootOf(const std::wstring& path) {
  const std::size_t size = path.size();
  std::size_t pos = 0;
  if (size >= 1 && isPathSeparator(path[0])) {
    const bool twoSeparators = size >= 2 && isPathSeparator(path[1]);
    const bool localDevicePrefix =  // \\?\ and \\.\ (Win32 device and long-path prefixes)
        twoSeparators && size >= 4 && (path[2] == L'?' || path[2] == L'.') &&
        isPathSeparator(path[3]);
    const bool ntPrefix =  // \??\ (the object manager's prefix)
        !twoSeparators && size >= 4 && path[1] == L'?' && path[2] == L'?' &&
        isPathSeparator(path[3]);
    if (localDevicePrefix || ntPrefix) {
      pos = 4;
    } else if (twoSeparators && size > 2 && !isPathSeparator(path[2])) {
      // \\server: the root name runs to the next separator.
      pos = 2;
      while (pos < size && !isPathSeparator(path[pos])) ++pos;
      return {pos, pos < size};
    } else {
      // \\ alone is a root name without a directory; \x and \\\x are a root directory only.
      const bool separatorPair = twoSeparators && size == 2;
      return {separatorPair ? 2u : 0u, !separatorPair};
    }
  }
  // A drive or device name with its colon, alone or after a prefix.
  if (size - pos >= 2 && isAsciiLetter(path[pos])) {
    std::size_t i = pos + 1;
    while (i < size && isDeviceNameChar(path[i])) ++i;
    if (i < size && path[i] == L':') {
      const std::size_t nameEnd = i + 1;
      return {nameEnd, nameEnd < size && isPathSeparator(path[nameEnd])};
    }
  }
  if (pos == 0) return {};
  // After a prefix without a drive: the root name runs to the next separator (\\?\UNC\...).
  while (pos < size && !isPathSeparator(path[pos])) ++pos;
  return {pos, pos < size};
}

}  // namespace

bool isPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::vector<std::wstring> pathComponents(const std::wstring& path) {
  std::vector<std::wstring> components(1);
  for (const wchar_t c : path) {
    if (isPathSeparator(c)) {
      components.emplace_back();
    } else {
      components.back().push_back(c);
    }
  }
  return components;
}

bool isAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool isWindowsAbsolute(const std::wstring& path) {
  const WindowsRoot root = windowsRootOf(path);
  return root.nameSize > 0 && root.hasDirectory;
}

std::wstring parentDirectoryOf(const std::wstring& path) {
  const WindowsRoot root = windowsRootOf(path);
  const std::size_t rootEnd = root.nameSize + (root.hasDirectory ? 1 : 0);
  std::size_t end = path.size();
  while (end > rootEnd && isPathSeparator(path[end - 1])) --end;
  if (end <= rootEnd) return {};
  std::size_t separator = end;
  while (separator > rootEnd && !isPathSeparator(path[separator - 1])) --separator;
  while (separator > rootEnd && isPathSeparator(path[separator - 1])) --separator;
  return path.substr(0, separator);
}

std::wstring withoutExtendedPrefix(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && isAsciiLetter(path[4]) &&
      path[5] == L':') {
    return path.substr(4);
  }
  return path;
}

wchar_t upperCaseOf(wchar_t unit) {
  // Where wchar_t is 32 bits it may hold a value beyond UTF-16; Windows never folds those.
  const auto code = static_cast<std::uint32_t>(unit);
  if (code > 0xFFFF) return unit;
  const std::uint16_t delta = upperCaseDeltas[upperCaseBlocks[code >> 8]][code & 0xFF];
  return static_cast<wchar_t>((code + delta) & 0xFFFF);
}

std::wstring foldedName(const std::wstring& name) {
  std::wstring folded;
  folded.reserve(name.size());
  for (const wchar_t unit : name)
    folded.push_back(isPathSeparator(unit) ? L'\\' : upperCaseOf(unit));
  return folded;
}

bool sameToWindows(const std::wstring& a, const std::wstring& b) {
  return foldedName(a) == foldedName(b);
}

std::optional<ExtendedPathParts> normalisedExtendedPath(const std::wstring& path) {
  static const std::wstring prefix = L"\\\\?\\";
  if (path.compare(0, prefix.size(), prefix) != 0 || path.find(L'/') != std::wstring::npos) {
    return std::nullopt;
  }
  std::vector<std::wstring> components = pathComponents(path.substr(prefix.size()));
  ExtendedPathParts parts;
  std::size_t rootComponents = 0;
  if (components.size() >= 2 && components[0].size() == 2 && isAsciiLetter(components[0][0]) &&
      components[0][1] == L':') {
    rootComponents = 1;  // C:
  } else if (components.size() >= 4 && sameToWindows(components[0], L"UNC")) {
    rootComponents = 3;  // UNC\server\share
  } else {
    return std::nullopt;
  }
  parts.root = prefix;
  for (std::size_t i = 0; i < rootComponents; ++i) {
    if (components[i].empty()) return std::nullopt;
    parts.root += components[i] + L"\\";
  }
  // A root alone ends with its separator: one empty component after it.
  if (components.size() == rootComponents + 1 && components.back().empty()) return parts;
  for (std::size_t i = rootComponents; i < components.size(); ++i) {
    const std::wstring& component = components[i];
    if (component.empty() || component.find_first_not_of(L". ") == std::wstring::npos) {
      return std::nullopt;
    }
    parts.components.push_back(component);
  }
  return parts;
}

bool isAncestorPath(const std::wstring& ancestor, const std::wstring& path) {
  std::wstring above = foldedName(ancestor);
  while (!above.empty() && above.back() == L'\\') above.pop_back();
  const std::wstring below = foldedName(path);
  return !above.empty() && below.size() > above.size() + 1 &&
         below.compare(0, above.size(), above) == 0 && below[above.size()] == L'\\';
}
