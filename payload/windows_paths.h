// Windows path rules, judged the same way on every platform: which characters separate, when a
// path is absolute, and the case fold by which Windows takes two names for one file.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// True for `\` and `/`, which Windows both takes as separators.
bool isPathSeparator(wchar_t c);

/// The components between separators, as Windows' path parser splits: one more than there are
/// separators, so a leading, doubled or trailing separator gives an empty one.
std::vector<std::wstring> pathComponents(const std::wstring& path);

/// True for A to Z in either case: the letters a drive may have.
bool isAsciiLetter(wchar_t c);

/// True for a path that Windows sees with both a root name and a root directory (C:\x,
/// \\server\share\x, \\?\C:\x). `\x`, `C:x`, `\\server` and `\\?\C:x` are relative: the first
/// two name the current drive's root or directory, the others no directory at all.
bool isWindowsAbsolute(const std::wstring& path);

/// The directory that holds path: path without its last component and the separators before
/// it, keeping a root's own separator (`C:\x` gives `C:\`); empty at a root or for one name.
std::wstring parentDirectoryOf(const std::wstring& path);

/// The path as a person reads it: `\\?\C:\x` as `C:\x`, `\\?\UNC\server\x` as
/// `\\server\x`; any other path unchanged.
std::wstring withoutExtendedPrefix(const std::wstring& path);

/// The upper case of one UTF-16 code unit by Windows' table: the simple upper-case mapping of
/// Unicode where it goes both ways, the unit itself elsewhere (surrogates included).
wchar_t upperCaseOf(wchar_t unit);

/// The name with every separator as `\` and every code unit in upper case: two names that
/// Windows opens as one file have the same folded form.
std::wstring foldedName(const std::wstring& name);

/// True when Windows takes the two names for one: their folded forms are equal.
bool sameToWindows(const std::wstring& a, const std::wstring& b);

/// An extended path split at its root: `\\?\C:\a\b` as the root `\\?\C:\` and {a, b},
/// `\\?\UNC\server\share\a` as `\\?\UNC\server\share\` and {a}.
struct ExtendedPathParts {
  std::wstring root;
  std::vector<std::wstring> components;
};

/// The parts of path when it is an extended path of a drive or a share in its normalised form:
/// every separator `\`, no empty component, none of dots and blanks alone (`.`, `..`, `. `, which
/// Windows reads as the directory itself or its parent), no trailing separator. None otherwise
/// (relative, a device path, `/` anywhere). The long form takes every component literally, so
/// only such a path names one directory whatever the current directory or drive is.
std::optional<ExtendedPathParts> normalisedExtendedPath(const std::wstring& path);

/// True when ancestor names a directory above path: path is ancestor, a separator and more,
/// compared as Windows compares names (foldedName), a trailing separator of ancestor ignored.
bool isAncestorPath(const std::wstring& ancestor, const std::wstring& path);
