// Directory creation with CreateDirectoryW, the paths file calls take, and the process token's
// elevation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/run_directory.h"

/// Creates directories with CreateDirectoryW; a run's own, with administratorsOnly, under a
/// protected access list that grants SYSTEM and the Administrators group full control and nobody
/// else anything.
class Win32DirectoryCreator final : public DirectoryCreator {
 public:
  explicit Win32DirectoryCreator(bool administratorsOnly)
      : administratorsOnly_(administratorsOnly) {}
  DirectoryCreation createDirectory(const std::wstring& path, bool runsOwn) override;
  bool isDirectory(const std::wstring& path) override;
  /// GetFullPathNameW's path behind `\\?\` (`\\?\UNC\` for a share); a path that has a
  /// prefix already, or that cannot be made full, unchanged.
  std::wstring extendedPath(const std::wstring& path) override;
  /// GetDiskFreeSpaceExW's bytes available to the caller, asked of path and then of each parent
  /// in turn until one exists.
  std::optional<std::uint64_t> freeSpace(const std::wstring& path) override;
  /// mayBeRecorded's rule, and the known folders of the user and the machine
  /// (SHGetKnownFolderPath, which loads the shell), read on first use.
  bool mayBeRunsOwn(const std::wstring& path, std::size_t minimumDepth) override;
  /// normalisedExtendedPath's rule and the temporary folder (GetTempPathW), read on first use.
  bool mayBeRecorded(const std::wstring& path, std::size_t minimumDepth) override;

 private:
  bool administratorsOnly_;
  std::optional<std::wstring> temporaryFolder_;
  std::optional<std::vector<std::wstring>> knownFolders_;
};

/// True when the process's token is elevated (TokenElevation); false when it cannot be read.
bool isProcessElevated();
