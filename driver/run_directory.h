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
  /// True when path may be removed as a directory that a run made, whatever a record says: a
  /// path in the form extendedPath gives, normalised (no `.` or `..`, no trailing separator),
  /// with at least minimumDepth components below its root, and neither a folder the system names
  /// (the profile, Documents, Temp, Program Files, Windows and the like) nor a parent of one.
  virtual bool mayBeRunsOwn(const std::wstring& path, std::size_t minimumDepth) = 0;
  /// The part of mayBeRunsOwn that a run asks before it records its own directory: the path's
  /// form and depth, and neither the temporary folder nor a parent of it. It leaves out the
  /// folders only the shell can name, whose DLLs would cost an unattended run most of its start;
  /// a record is only acted on once mayBeRunsOwn has taken it, so a record of such a folder is
  /// dropped by the reclaim with nothing removed, as if it had never been written.
  virtual bool mayBeRecorded(const std::wstring& path, std::size_t minimumDepth) = 0;
};

/// The components a run's directory has below its root at the least: a directory of its own in
/// a folder, never a folder of a drive's root alone.
inline constexpr std::size_t runDirectoryMinimumDepth = 2;
/// The same for a parent that a run created on the way to its directory.
inline constexpr std::size_t createdParentMinimumDepth = 1;

/// A process as a record names it: its ID and the moment it started (FILETIME ticks), which
/// together name one process, since an ID alone is reused.
struct ProcessStamp {
  std::uint32_t id = 0;
  std::uint64_t startTime = 0;
  bool operator==(const ProcessStamp& other) const {
    return id == other.id && startTime == other.startTime;
  }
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
  /// This process, or none when its start time cannot be read: a record that names no process
  /// could never be told from a live run's, so such a run records nothing.
  virtual std::optional<ProcessStamp> currentProcess() = 0;
  /// False only when the process is known to have ended: no process has its ID, it has exited,
  /// or the ID now names a process that started at another time. True while it runs, and
  /// whenever the system cannot say (a process this one may not open is someone's live run).
  virtual bool processRuns(const ProcessStamp& process) = 0;
};

/// A directory as a record names it: its path in the form file calls take, and its identity,
/// which tells it from anything put at that path later.
struct RecordedDirectory {
  std::wstring path;
  FileIdentity identity;
};

/// What a run's record says: the process that made the directory, the directory's identity, and
/// the parents created on the way, outermost first.
struct RunRecordText {
  ProcessStamp process;
  FileIdentity identity;
  std::vector<RecordedDirectory> createdParents;
};

/// The record as text: lines separated by LF (no Windows name holds one), the process
/// (`ID HIGH:LOW`, decimal), the directory's identity (`VOLUME:FILE`, hex), then one line a
/// created parent (`VOLUME:FILE PATH`).
std::wstring formatRunRecord(const RunRecordText& record);
/// The record the text holds; none for any text formatRunRecord does not make (an earlier
/// format without identities among them), which a reclaim never acts on.
std::optional<RunRecordText> parseRunRecord(const std::wstring& text);

/// The most records one start looks at, oldest first: a start pays for a few whatever the
/// registry holds, and the rest wait for later runs.
inline constexpr std::size_t recordsLookedAtPerStart = 64;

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

/// Removes each directory of created, innermost first, that is empty and still has its recorded
/// identity; one that holds anything stays, and so do all above it.
void removeCreatedParents(TreeRemover& remover, const std::vector<RecordedDirectory>& created);

/// The directory a normal-mode run extracts into, from its creation to its removal.
struct RunDirectory {
  /// As the run names it: shown, and the setup's current directory.
  std::wstring path;
  /// As file calls take it (DirectoryCreator::extendedPath).
  std::wstring extendedPath;
  /// The parents the run created for it, outermost first, with those it shares with a live run
  /// that created them (the last run out removes them).
  std::vector<RecordedDirectory> createdParents;
  /// Held from its creation until the cleanup; null where it could not be held.
  std::unique_ptr<OpenDirectory> hold;
  std::optional<FileIdentity> identity;
  bool recorded = false;
};

/// A run as its record names it, once the record passed every check of its path: the directory
/// and what the record says of it.
struct RecordedRun {
  std::wstring path;
  RunRecordText record;
};

/// The records one start acts on.
struct RunRecordsSurvey {
  /// Runs whose process has ended: their directories are to be removed, oldest first.
  std::vector<RecordedRun> abandoned;
  /// Runs under way, whose created parents a new run below them shares.
  std::vector<RecordedRun> live;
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
/// then holds and records it, with the created parents of the live runs that it finds above it
/// as its own too. Null after a report (something other than a directory stands at the
/// configured path; every name is taken; a directory cannot be created).
std::unique_ptr<RunDirectory> createRunDirectory(
    RunDirectoryServices& services, MessageChannels& channels, const SystemErrors& errors,
    const std::wstring& targetDirectory, const std::vector<RecordedRun>& liveRuns, int& exitCode);

/// Removes the run's directory with everything in it, following no link, trying again after each
/// of the cleanupPauses while the failure is transient; then the parents it created that are
/// empty, and its record. The last failure when the directory could not be removed.
std::optional<RemovalFailure> removeRunDirectory(RunDirectoryServices& services,
                                                 RunDirectory& directory);

/// Shows the cleanup failure: the entry that could not be removed (quoted), the system's error
/// code and its message; returns the exit code that follows (4).
int reportCleanupFailure(MessageChannels& channels, const SystemErrors& errors,
                         const RemovalFailure& failure);

/// Reads the records, at most recordsLookedAtPerStart of them, oldest first, and sorts them:
/// a record that does not parse or whose path may not be a run's own is dropped, nothing
/// removed; one whose process may still run is live; the rest are abandoned. Costs no file call.
RunRecordsSurvey surveyRunRecords(RunDirectoryServices& services);

/// Removes each abandoned run's directory when nobody holds it and it still has its recorded
/// identity, then its created parents that are its ancestors, may be a run's own, still have
/// their identity and are empty; drops its record unless the directory is held or in use, when
/// a later run tries again. Nothing else is touched. False when progress stopped it: what was
/// not yet removed stays recorded.
bool reclaimAbandonedRuns(RunDirectoryServices& services, const std::vector<RecordedRun>& runs,
                          RemovalProgress* progress);
