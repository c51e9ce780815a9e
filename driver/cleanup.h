// Removal of a directory tree that follows no link: each directory is opened so that nobody else
// can rename or remove it, checked to be no link, emptied and removed through that handle; each
// entry inside is judged by what its listing says, and a link is removed as itself, never entered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// What a directory listing says of one entry.
struct ListedEntry {
  std::wstring name;
  bool directory = false;
  /// A link, junction or any other reparse point: removed as itself.
  bool reparsePoint = false;
  bool readOnly = false;
};

/// Which file a volume holds under an identity: the same pair means the same file.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

/// A directory held open: nobody else can rename or remove it until it is closed.
class OpenDirectory {
 public:
  virtual ~OpenDirectory() = default;
  virtual FileIdentity identity() const = 0;
  /// The directory's entries, without `.` and `..`; 0 or the system's error code.
  virtual std::uint32_t list(std::vector<ListedEntry>& entries) = 0;
  /// Removes the directory, which must be empty, through this handle (opened for removal only);
  /// 0 or the system's error code. The handle is closed either way.
  virtual std::uint32_t removeAndClose() = 0;
};

/// How an open directory is shared while this run holds it.
enum class DirectoryAccess {
  /// Read and list only, shared for reading and writing but not for deletion: nobody can rename
  /// or remove it, while a program may still run in it (a current directory is opened without
  /// delete sharing, so a handle with delete access would keep it out).
  hold,
  /// Delete access as well, shared for reading and writing: for the removal itself.
  removal,
  /// Delete access and no sharing at all: fails while any other program has it open.
  exclusiveRemoval,
};

/// The file system calls that a tree's removal needs.
class TreeRemover {
 public:
  virtual ~TreeRemover() = default;
  /// Opens the directory at path itself, never what a link there points to. Null with the
  /// system's error code when it cannot be opened or is no directory; a reparse point is refused
  /// with errorReparsePoint.
  virtual std::unique_ptr<OpenDirectory> openDirectory(const std::wstring& path,
                                                       DirectoryAccess access,
                                                       std::uint32_t& errorCode) = 0;
  /// Removes a file, or a link (of a file or of a directory) as itself; a read-only one has that
  /// attribute cleared first. A link is removed only through a handle that is the link itself;
  /// one the system follows whatever the call asks (a link Wine makes of a Unix symbolic link)
  /// is refused with errorReparsePoint, since removing it removes what it leads to. 0 or the
  /// system's error code.
  virtual std::uint32_t removeEntry(const std::wstring& path, const ListedEntry& entry) = 0;
};

/// System error codes the removal gives or tells apart.
inline constexpr std::uint32_t errorFileNotFound = 2;
inline constexpr std::uint32_t errorPathNotFound = 3;
inline constexpr std::uint32_t errorAccessDenied = 5;
inline constexpr std::uint32_t errorSharingViolation = 32;
inline constexpr std::uint32_t errorDirectoryNotEmpty = 145;
/// ERROR_DIRECTORY: a file where a directory was to be opened.
inline constexpr std::uint32_t errorNotADirectory = 267;
/// ERROR_FILE_INVALID: what stands at the run's directory is not the directory the run made.
inline constexpr std::uint32_t errorNotTheSameFile = 1006;
/// ERROR_REPARSE_POINT_ENCOUNTERED: a link where a directory was to be opened.
inline constexpr std::uint32_t errorReparsePoint = 4395;
/// ERROR_CANCELLED: the removal was stopped by its progress.
inline constexpr std::uint32_t errorCancelled = 1223;

/// The entry that could not be removed and the system's error code.
struct RemovalFailure {
  std::wstring path;
  std::uint32_t errorCode;
};

/// Joins a name to a directory path with one `\` (or `/` on paths that use it).
std::wstring joinedPath(const std::wstring& directory, const std::wstring& name);

/// Told between the entries a removal takes, so that a long one can keep a window alive and be
/// cancelled.
class RemovalProgress {
 public:
  virtual ~RemovalProgress() = default;
  /// False stops the removal there, with errorCancelled.
  virtual bool keepGoing() = 0;
};

/// Removes what the already open directory at path holds, then the directory itself through the
/// handle. Stops at the first failure, leaving what was not yet removed.
std::optional<RemovalFailure> removeOpenTree(TreeRemover& remover, OpenDirectory& directory,
                                             const std::wstring& path,
                                             RemovalProgress* progress = nullptr);

/// Opens the directory at path for removal (with access, which must be a removal), checks that
/// it is the one expected when an identity is given, and removes it with everything in it. A
/// path at which nothing stands is no failure.
std::optional<RemovalFailure> removeTree(TreeRemover& remover, const std::wstring& path,
                                         DirectoryAccess access,
                                         const std::optional<FileIdentity>& expected,
                                         RemovalProgress* progress = nullptr);

/// Removes the directory at path, never a link, when it is empty and has the identity expected;
/// 0, or the system's error code (errorDirectoryNotEmpty when it holds anything,
/// errorNotTheSameFile for another directory).
std::uint32_t removeEmptyDirectory(TreeRemover& remover, const std::wstring& path,
                                   const FileIdentity& expected);

/// Lets time pass between the cleanup's attempts.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

/// Sleeps on the calling thread.
class ThreadSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds duration) override;
};

/// True for the errors that a file held for a moment gives (a sharing violation, denied access,
/// a directory not yet empty), after which the cleanup tries again.
bool isTransientRemovalError(std::uint32_t errorCode);

/// The pauses before each further attempt of the cleanup: growing, 10 seconds in all.
std::vector<std::chrono::milliseconds> cleanupPauses();
