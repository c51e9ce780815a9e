/*
 * Removes directory trees depth first and supplies the timing for repeated attempts. removeTree
 * opens and checks a directory, then passes it to removeOpenTree, which calls removeTree again for
 * each real subdirectory, so a parent goes only after its contents. The first failure travels back
 * up through every level with the path it happened at. Nothing here retries:
 * isTransientRemovalError, cleanupPauses and ThreadSleeper are separate pieces for a caller to
 * combine.
 */
#include "driver/cleanup.h"

#include <algorithm>
#include <thread>

#include "payload/windows_paths.h"

std::wstring joinedPath(const std::wstring& directory, const std::wstring& name) {
  if (!directory.empty() && isPathSeparator(directory.back())) return directory + name;
  // A slash is used only when the path has one and no backslash: `a/b` gives `a/b/name`, while
  // `a/b\c` and a bare `a` get a backslash.
  const wchar_t separator =
      directory.find(L'\\') == std::wstring::npos && directory.find(L'/') != std::wstring::npos
          ? L'/'
          : L'\\';
  return directory + separator + name;
}

std::optional<RemovalFailure> removeOpenTree(TreeRemover& remover, OpenDirectory& directory,
                                             const std::wstring& path, RemovalProgress* progress) {
  std::vector<ListedEntry> entries;
  if (const std::uint32_t error = directory.list(entries)) return RemovalFailure{path, error};
  for (const ListedEntry& entry : entries) {
    // Asked before each entry, at every depth, so an empty directory is removed without asking. A
    // cancellation names the directory being emptied, not the entry that was next.
    if (progress && !progress->keepGoing()) return RemovalFailure{path, errorCancelled};
    const std::wstring entryPath = joinedPath(path, entry.name);
    // Only a real directory is entered; a link to one is removed as the link it is, so nothing
    // outside the tree is ever reached.
    if (entry.directory && !entry.reparsePoint) {
      if (std::optional<RemovalFailure> failure =
              removeTree(remover, entryPath, DirectoryAccess::removal, std::nullopt, progress)) {
        return failure;
      }
    } else if (const std::uint32_t error = remover.removeEntry(entryPath, entry)) {
      // An entry that vanished since the listing is already what the removal wants, so the loop
      // goes on.
      if (error != errorFileNotFound) return RemovalFailure{entryPath, error};
    }
  }
  if (const std::uint32_t error = directory.removeAndClose()) return RemovalFailure{path, error};
  return std::nullopt;
}

std::optional<RemovalFailure> removeTree(TreeRemover& remover, const std::wstring& path,
                                         DirectoryAccess access,
                                         const std::optional<FileIdentity>& expected,
                                         RemovalProgress* progress) {
  std::uint32_t error = 0;
  const std::unique_ptr<OpenDirectory> directory = remover.openDirectory(path, access, error);
  if (!directory) {
    // Gone already (the setup removed it, or another cleanup got there first): nothing to do.
    if (error == errorFileNotFound || error == errorPathNotFound) return std::nullopt;
    return RemovalFailure{path, error};
  }
  // Something put in the run's place while it was not held is left alone, whatever it is.
  if (expected && directory->identity() != *expected) {
    return RemovalFailure{path, errorNotTheSameFile};
  }
  return removeOpenTree(remover, *directory, path, progress);
}

std::uint32_t removeEmptyDirectory(TreeRemover& remover, const std::wstring& path,
                                   const FileIdentity& expected) {
  std::uint32_t error = 0;
  const std::unique_ptr<OpenDirectory> directory =
      remover.openDirectory(path, DirectoryAccess::removal, error);
  // Unlike in removeTree, a missing directory is an error here.
  if (!directory) return error;
  if (directory->identity() != expected) return errorNotTheSameFile;
  std::vector<ListedEntry> entries;
  if ((error = directory->list(entries)) != 0) return error;
  if (!entries.empty()) return errorDirectoryNotEmpty;
  return directory->removeAndClose();
}

bool isTransientRemovalError(std::uint32_t errorCode) {
  return errorCode == errorSharingViolation || errorCode == errorAccessDenied ||
         errorCode == errorDirectoryNotEmpty;
}

std::vector<std::chrono::milliseconds> cleanupPauses() {
  using std::chrono::milliseconds;
  constexpr milliseconds total(10000);
  std::vector<milliseconds> pauses;
  milliseconds sum(0);
  // Pauses double from 100 ms and the last is cut to fit: 100, 200, 400, 800, 1600 and 3200 make
  // 6300, so the seventh is 3700 instead of 6400.
  for (milliseconds pause(100); sum < total; pause *= 2) {
    pauses.push_back(std::min(pause, total - sum));
    sum += pauses.back();
  }
  return pauses;
}

void ThreadSleeper::sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}
