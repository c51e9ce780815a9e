// Normal mode's directory of its own: created by the run itself, so that the cleanup removes
// only what the run and its setup made.
#pragma once

#include <cstdint>
#include <string>

class MessageChannels;

/// What creating one directory gave: made by this call, or the system's error code.
struct DirectoryCreation {
  bool created;
  std::uint32_t errorCode;
};

/// The system's error code for a path at which something already stands.
inline constexpr std::uint32_t errorAlreadyExists = 183;

/// Creates directories, one level at a time.
class DirectoryCreator {
 public:
  virtual ~DirectoryCreator() = default;
  /// Creates the directory at path, whose parent must exist. Fails with errorAlreadyExists when
  /// anything stands at the path. When the process runs elevated, only SYSTEM and the
  /// Administrators group are let in.
  virtual DirectoryCreation createDirectory(const std::wstring& path) = 0;
};

/// The highest number tried in "<target> (n)" when the configured directory exists.
inline constexpr unsigned lastRunDirectoryNumber = 99;

/// The name tried as the run's directory in place of targetDirectory: "<targetDirectory> (n)",
/// after trailing separators that are not the root's are dropped.
std::wstring numberedDirectoryName(const std::wstring& targetDirectory, unsigned number);

/// Creates the directory the run extracts into: targetDirectory itself when this call creates
/// it, else the first of "<targetDirectory> (2)" to "(99)" it creates, written back to
/// targetDirectory. False after a report (something other than a directory stands at the
/// configured path; every name is taken). Throws boost::filesystem::filesystem_error when a
/// creation fails for another reason (a missing parent, denied access).
bool createRunDirectory(DirectoryCreator& directories, MessageChannels& channels,
                        std::wstring& targetDirectory, int& exitCode);
