// Judges the names of a file table by Windows rules, so that no entry can reach outside the
// target directory or name the directory itself, a device or an alternate data stream, every
// name can be created, and no two entries are one file or one resource.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "payload/file_aliases.h"

/// True when name is a relative path of plain components separated by `\` or `/`: no empty,
/// `.` or `..` component, no root, no `:`, no device name, no component ending in a dot or a
/// blank, and no character Windows forbids in a name.
bool isSafeFileName(const std::wstring& name);

/// Most UTF-16 code units one component of a name may hold: Windows creates no longer one.
inline constexpr std::size_t maxNamePartUnits = 255;

/// The first component of name (between `\` or `/`) longer than maxNamePartUnits UTF-16 code
/// units, a surrogate pair counting two; empty when every component fits.
std::wstring overlongPartOf(const std::wstring& name);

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
  /// A safe name with a component Windows cannot create, longer than maxNamePartUnits
  /// (overlongPartOf).
  partTooLong,
  /// The entry's ID equals a lower one's in its low 16 bits, the only bits the resource lookup
  /// takes (5 and 65541), so both would be extracted from one SFXFILE resource.
  sameResource,
  /// An alias whose ID is no stored file's: it has no content to be written with.
  noSuchFile,
};

/// An entry of a file table that the table refuses, and the earlier entry it clashes with.
struct RefusedName {
  /// The entry's resource ID: an alias's is the stored file's it shares.
  std::uint32_t id;
  NameFault fault;
  /// The ID of the earliest entry that this one clashes with: by name for NameFault::sameFile
  /// and fileAndDirectory, by resource for sameResource; unused for the other faults.
  std::uint32_t earlierId;
  /// The positions of the two entries in table order: the stored files by ID, then the aliases
  /// (position files.size() is the first alias).
  std::size_t entry = 0;
  std::size_t earlierEntry = 0;
};

/// Every entry of the table (the files, then the aliases) that must not be written, in table
/// order, each with one fault, the first of these that applies: an unsafe name; a name with a
/// part too long; a file's ID that shares its resource with a lower ID, or an alias's ID that is
/// no file's; a name that clashes with an earlier entry's, by Windows' case fold and either
/// separator (names refused for themselves, as unsafe or too long, clash with nothing). Empty
/// for a table that can be extracted whole. Time and memory grow with the names' total length
/// (and its logarithm), however deep their directories.
std::vector<RefusedName> refusedNames(const std::map<std::uint32_t, std::wstring>& files,
                                      const FileAliases& aliases = {});
