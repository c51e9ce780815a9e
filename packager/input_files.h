// The files sfxpack reads: the inputs of create gathered with the names they get in the
// package, and a file's whole content.
#pragma once

#include <boost/filesystem/path.hpp>
#include <string>
#include <vector>

/// One payload file: where it is read from and the Windows name it is extracted as.
struct InputFile {
  boost::filesystem::path path;
  std::wstring name;
};

/// A name as the package records it: `\` for every separator, so that `bin/setup.exe` and
/// `bin\setup.exe` are written and shown alike.
std::wstring packagedName(std::wstring name);

/// The files of the inputs in order: a file as its own name, a directory as every regular file
/// below it, sorted by name and named relative to it. names, when not empty, holds one entry per
/// input: a name in place of a file's own, or the directory a directory's files are placed
/// below (empty for neither). Throws std::runtime_error naming an input that does not exist, is
/// neither a file nor a directory, holds something that is no regular file, or links to a
/// directory (not followed, so a linked tree is never silently missing); UsageError for a name
/// that is not UTF-8.
std::vector<InputFile> collectInputFiles(const std::vector<boost::filesystem::path>& inputs,
                                         const std::vector<std::wstring>& names = {});

/// A file's whole content, read to its end, so a file that grows while it is read is not cut.
/// Opened by the name as the system spells it (UTF-16 on Windows), so any name opens. Throws
/// std::runtime_error naming the file when it cannot be opened or read.
std::string readWholeFile(const boost::filesystem::path& path);
