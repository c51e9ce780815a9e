// A hold on a directory that keeps anyone else from renaming or removing it while the extraction
// writes below it, so that nobody can put a link in its place meanwhile.
#pragma once

#include <boost/filesystem/path.hpp>

#include "payload/unique_handle.h"

class DirectoryHold {
 public:
  /// Holds path when it is a real directory (not a link or other reparse point) and the platform
  /// can hold one; held() tells which. Never throws for a path that cannot be held.
  explicit DirectoryHold(const boost::filesystem::path& path);
  DirectoryHold(DirectoryHold&& other) noexcept;
  DirectoryHold& operator=(DirectoryHold&&) = delete;
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;
  ~DirectoryHold();

  bool held() const { return static_cast<bool>(handle_); }

 private:
  UniqueFileHandle handle_;
};
