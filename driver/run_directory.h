// Normal mode's directory of its own: created by the run itself, parents and all, held so that
// nobody can swap it while the run uses it, recorded until it is gone so that a later run can
// reclaim it when this one is killed, and removed with the parents it made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/cleanup.h"

class MessageChannels;
class Sleeper;
class SystemErrors;

/// What creating one directory gave: made by this call, or the system's error code.
struct DirectoryCreation {
  bool created;
  std::uint32_t errorCode;
};

/// The system's error code for a path at which something already stands.
inline constexpr std::uint32_t errorAlreadyExists = 183;

/// Creates directories, one level at a time, and says how file calls must name a path.
class DirectoryCreator {
 public:
  virtual ~DirectoryCreator() = default;
  /// Creates the directory at path, whose parent must exist. Fails with errorAlreadyExists when
  /// anything stands at the path. A run's own directory, when the process runs elevated, lets
  /// only SYSTEM and the Administrators group in; any other gets the default security.
  virtual DirectoryCreation createDirectory(const std::wstring& path, bool runsOwn) = 0;
  /// True when a directory (or a link to one) stands at path.
  virtual bool isDirectory(const std::wstring& path) = 0;
  /// The path as every file call takes it: made full, in the form that lifts the system's length
  /// limit on paths (`\\?\C:\...`, `\\?\UNC\server\share\...`) where the platform has one.
  virtual std::wstring extendedPath(const std::wstring& path) = 0;
  /// Bytes this process may still write on the volume that holds path, or the nearest of its
  /// parents that exists; none when the system cannot say.
  virtual std::optional<std::uint64_t> freeSpace(const std::wstring& path) = 0;
};

/// The records of runs' directories that stay while a run is under way: a run killed before its
/// cleanup leaves its record, and a later run removes what it names.
class RunRecords {
 public:
  virtual ~RunRecords() = default;
  /// Every record: the directory it names and its text.
  virtual std::vector<std::pair<std::wstring, std::wstring>> list() = 0;
  /// Writes the record of directory; false when it cannot be written.
  virtual bool add(const std::wstring& directory, const std::wstring& text) = 0;
  virtual void remove(const std::wstring& directory) = 0;
  /// The text that names this process: its ID and the time it started.
  virtual std::wstring currentProcess() = 0;
  /// True while the process that text names still runs.
  virtual bool processRuns(const std::wstring& process) = 0;
};

/// What a run's record says: the process that made the directory and the parents it created on
/// the way, deepest last.
struct RunRecordText {
  std::wstring process;
  std::vector<std::wstring> createdParents;
};
std::wstring formatRunRecord(const RunRecordText& record);
RunRecordText parseRunRecord(const std::wstring& text);

/// The highest number tried in "<target> (n)" when the configured directory exists.
inline constexpr unsigned lastRunDirectoryNumber = 99;

/// The longest directory that a program may be started in: its current directory is held with a
/// separator after it in a buffer of MAX_PATH (260) units, the terminating NUL included.
inline constexpr std::size_t longestCurrentDirectory = 258;
/// The longest path of a program that CreateProcessW starts: MAX_PATH less its NUL.
inline constexpr std::size_t longestLaunchPath = 259;

/// The name tried as the run's directory in place of targetDirectory: "<targetDirectory> (n)",
/// after trailing separators that are not the root's are dropped.
std::wstring numberedDirectoryName(const std::wstring& targetDirectory, unsigned number);

/// The longest target directory that leaves room for every numbered name and for the launch
/// path below it (a relative launch file), or none when targetDirectory fits.
std::optional<std::size_t> targetLengthLimit(const std::wstring& targetDirectory,
                                             const std::wstring& launchFile);

/// A directory that could not be created, and the system's error code.
struct CreationFailure {
  std::wstring path;
  std::uint32_t errorCode;
};

/// Creates every missing directory above and at extendedPath, outermost first, appending each
/// one made to created. Stops at the first failure.
std::optional<CreationFailure> createDirectories(DirectoryCreator& directories,
                                                 const std::wstring& extendedPath, bool runsOwn,
                                                 std::vector<std::wstring>& created);

/// Removes each directory of created, innermost first, that is empty; one that holds anything
/// stays, and so do all above it.
void removeCreatedParents(TreeRemover& remover, const std::vector<std::wstring>& created);

/// The directory a normal-mode run extracts into, from its creation to its removal.
struct RunDirectory {
  /// As the run names it: shown, and the setup's current directory.
  std::wstring path;
  /// As file calls take it (DirectoryCreator::extendedPath).
  std::wstring extendedPath;
  /// The parents the run created for it, outermost first.
  std::vector<std::wstring> createdParents;
  /// Held from its creation until the cleanup; null where it could not be held.
  std::unique_ptr<OpenDirectory> hold;
  std::optional<FileIdentity> identity;
  bool recorded = false;
};

/// The platform pieces that make and remove a run's directory.
struct RunDirectoryServices {
  DirectoryCreator& directories;
  TreeRemover& remover;
  RunRecords& records;
  Sleeper& sleeper;
};

/// Creates the directory the run extracts into: targetDirectory itself when this call creates
/// it, else the first of "<targetDirectory> (2)" to "(99)" it creates, parents created first;
/// then holds and records it. Null after a report (something other than a directory stands at
/// the configured path; every name is taken; a directory cannot be created).
std::unique_ptr<RunDirectory> createRunDirectory(RunDirectoryServices& services,
                                                 MessageChannels& channels,
                                                 const SystemErrors& errors,
                                                 const std::wstring& targetDirectory,
                                                 int& exitCode);

/// Removes the run's directory with everything in it, following no link, trying again after each
/// of the cleanupPauses while the failure is transient; then the parents it created that are
/// empty, and its record. The last failure when the directory could not be removed.
std::optional<RemovalFailure> removeRunDirectory(RunDirectoryServices& services,
                                                 RunDirectory& directory);

/// Shows the cleanup failure: the entry that could not be removed (quoted), the system's error
/// code and its message; returns the exit code that follows (4).
int reportCleanupFailure(MessageChannels& channels, const SystemErrors& errors,
                         const RemovalFailure& failure);

/// Removes what every recorded run left whose process has ended and that no run holds, with the
/// parents its record names; drops the records of what is gone. Nothing unrecorded is touched.
void reclaimAbandonedRuns(RunDirectoryServices& services);
