// Judges the names of a file table by Windows rules, so that no entry can reach outside the
// target directory or name the directory itself, a device or an alternate data stream, and no
// two entries are one file.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// True when name is a relative path of plain components separated by `\` or `/`: no empty,
/// `.` or `..` component, no root, no `:`, no device name, no component ending in a dot or a
/// blank, and no character Windows forbids in a name.
bool isSafeFileName(const std::wstring& name);

/// The name as a relative path: its components joined one by one, so that every platform sees
/// the directories Windows sees.
boost::filesystem::path relativePathOf(const std::wstring& name);

/// Why a file table refuses an entry.
enum class NameFault {
  /// The name is not a safe file name (isSafeFileName).
  unsafe,
  /// Windows opens the name and an earlier entry's as one file (foldedName).
  sameFile,
  /// One of the two names is a file where the other needs a directory (`bin` and `bin\x`).
  fileAndDirectory,
};

/// An entry of a file table that the table refuses, and the earlier entry it clashes with.
struct RefusedName {
  std::uint32_t id;
  NameFault fault;
  /// The entry with the lowest ID that the name clashes with; unused for NameFault::unsafe.
  std::uint32_t earlierId;
};

/// Every entry of the table that must not be written, in ascending ID: an unsafe name, and a
/// name that clashes with a safe name of a lower ID, by Windows' case fold and either separator.
/// Empty for a table that can be extracted whole. Time and memory grow with the names' total
/// length (and its logarithm), however deep their directories.
std::vector<RefusedName> refusedNames(const std::map<std::uint32_t, std::wstring>& files);
