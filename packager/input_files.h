// The files sfxpack reads: the inputs of create gathered with the names they get in the
// package, and a file's whole content.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packager/name_patterns.h"

/// One payload file: where it is read from and the Windows name it is extracted as.
struct InputFile {
  boost::filesystem::path path;
  std::wstring name;
};

/// A name as the package records it: `\` for every separator, so that `bin/setup.exe` and
/// `bin\setup.exe` are written and shown alike.
std::wstring packagedName(std::wstring name);

/// What the files of the inputs are chosen by, beyond the inputs themselves.
struct CollectRules {
  /// Names (a file's or a directory's above it) left out of the package.
  std::vector<NamePattern> excludes;
  /// A link below an input directory that leads outside it is packed as what it leads to, in
  /// place of being refused.
  bool followLinks = false;
};

/// What collectInputFiles left out: each name excluded with the pattern that excluded it, and
/// each empty directory below an input directory (the package holds files only).
struct InputNotes {
  std::vector<std::pair<std::wstring, std::wstring>> excluded;
  std::vector<std::wstring> emptyDirectories;
};

/// The files of the inputs in order: a file as its own name, a directory as every regular file
/// below it, sorted by name and named relative to it. names, when not empty, holds one entry per
/// input: a name in place of a file's own, or the directory a directory's files are placed
/// below (empty for neither). A name that an exclude pattern matches is left out, a directory
/// with all below it. A link below an input directory is followed when it leads inside that
/// directory (or, with followLinks, anywhere). Throws std::runtime_error naming an input that
/// does not exist, is neither a file nor a directory, holds something that is no regular file,
/// a link that dangles, one that leads outside the directory without followLinks, or one to a
/// directory above it; UsageError for a name that is not UTF-8. notes, when given, receives what
/// was left out.
std::vector<InputFile> collectInputFiles(const std::vector<boost::filesystem::path>& inputs,
                                         const std::vector<std::wstring>& names = {},
                                         const CollectRules& rules = {},
                                         InputNotes* notes = nullptr);

/// A file's whole content, read to its end, so a file that grows while it is read is not cut.
/// Opened by the name as the system spells it (UTF-16 on Windows), so any name opens. Throws
/// std::runtime_error naming the file when it cannot be opened or read.
std::string readWholeFile(const boost::filesystem::path& path);

/// For each file (sizes holding each one's size in bytes), the index of the first file before it
/// with the same bytes, or its own index when no file before it has them: the files to store
/// once. Equal sizes and then a hash of the content pick the candidates; only the bytes,
/// compared in full, make two files equal. A file without a twin in size is never read. Throws
/// std::runtime_error naming a file that cannot be read.
std::vector<std::size_t> firstEqualFiles(const std::vector<boost::filesystem::path>& files,
                                         const std::vector<std::uint64_t>& sizes);
