// The file an extraction writes: created new, never opened through whatever already stands at its
// name, and written straight to the system without a buffer of its own.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>

#include "payload/unique_handle.h"

class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  /// Closes the file if it is open, ignoring a failure (close() reports it).
  ~NewFile();

  /// Creates path for writing, shared for reading and writing by others. False, with nothing
  /// touched, when something already stands at path (a file, a directory, a link, which is not
  /// followed); throws FileError ("Cannot create the file") on any other failure.
  bool create(const boost::filesystem::path& path);
  /// Writes all the bytes; throws FileError ("Cannot write the file"), for example on a
  /// full disk, keeping what was written.
  void write(const char* bytes, std::size_t count);
  /// Closes the file; throws FileError ("Cannot write the file") when that fails.
  void close();

 private:
  boost::filesystem::path path_;
  UniqueFileHandle handle_;
};
