// What the extraction does to the file system besides writing files: looking at what stands at a
// path, making a directory, removing an entry, each on the entry itself and never through a link;
// and joining paths without the path code that brings the standard library's locale along.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

/// What stands at a path itself.
enum class EntryKind { none, link, directory, other };

/// What stands at path: a link (on Windows any reparse point) is a link, whatever it leads to.
/// Throws FileError when that cannot be told.
EntryKind entryKindOf(const boost::filesystem::path& path);

/// Makes the directory path; false when a directory stands there already. Throws FileError on any
/// other failure (a file or a link in its place, a missing parent, denied access).
bool makeDirectory(const boost::filesystem::path& path);

/// Removes what stands at path: a file (a read-only one too), a link itself, an empty directory.
/// False when nothing stands there; throws FileError when it cannot be removed.
bool removeEntry(const boost::filesystem::path& path);
/// The same, the failure left in error (and false returned) instead of thrown.
bool removeEntry(const boost::filesystem::path& path, boost::system::error_code& error);

/// base and name joined as path's operator/ joins them: one separator between the two, none added
/// when base is empty or ends in a separator (or, on Windows, a drive's colon), or when name starts
/// with one.
inline boost::filesystem::path joinedPath(const boost::filesystem::path& base,
                                          const boost::filesystem::path& name) {
  using Path = boost::filesystem::path;
  const auto isSeparator = [](Path::value_type unit) {
    return unit == Path::preferred_separator || unit == static_cast<Path::value_type>('/');
  };
  Path::string_type joined = base.native();
  const Path::string_type& tail = name.native();
  if (!joined.empty() && !tail.empty() && !isSeparator(joined.back()) &&
      !isSeparator(tail.front())) {
#ifdef _WIN32
    if (joined.back() != L':') joined += Path::preferred_separator;
#else
    joined += Path::preferred_separator;
#endif
  }
  joined += tail;
  return Path(std::move(joined));
}
