#include "driver/run_directory.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>

#include "driver/launcher.h"
#include "payload/windows_paths.h"
#include "report/messages.h"
#include "report/system_errors.h"

namespace {

std::unique_ptr<RunDirectory> reportNotCreated(MessageChannels& channels,
                                               const SystemErrors& errors,
                                               const CreationFailure& failure, int& exitCode) {
  const std::wstring shown = withoutExtendedPrefix(failure.path);
  exitCode = report(channels, message::directoryNotCreated, shown, failure.errorCode,
                    errors.describe(failure.errorCode, shown));
  return nullptr;
}

// Holds the directory the run made, from now until its cleanup, and keeps its identity, so that
// the cleanup removes this directory and no other put in its place.
void holdRunDirectory(TreeRemover& remover, RunDirectory& directory) {
  std::uint32_t errorCode = 0;
  directory.hold =
      remover.openDirectory(directory.extendedPath, DirectoryAccess::hold, errorCode);
  if (directory.hold) directory.identity = directory.hold->identity();
}

}  // namespace

std::wstring numberedDirectoryName(const std::wstring& targetDirectory, unsigned number) {
  // "C:\Temp\pkg\" becomes "C:\Temp\pkg (2)"; a drive's root such as "C:\" keeps its separator.
  std::size_t end = targetDirectory.size();
  while (end > 0 && isPathSeparator(targetDirectory[end - 1])) --end;
  if (end == 0) {
    end = targetDirectory.size();
  } else if (targetDirectory[end - 1] == L':' && end < targetDirectory.size()) {
    ++end;
  }
  return targetDirectory.substr(0, end) + L" (" + std::to_wstring(number) + L")";
}

std::optional<std::size_t> targetLengthLimit(const std::wstring& targetDirectory,
                                             const std::wstring& launchFile) {
  const std::size_t numberedGrowth =
      numberedDirectoryName(targetDirectory, lastRunDirectoryNumber).size() -
      targetDirectory.size();
  std::size_t limit = longestCurrentDirectory - std::min(longestCurrentDirectory, numberedGrowth);
  if (!isWindowsAbsolute(launchFile)) {
    const std::size_t launchGrowth = numberedGrowth + 1 + launchFile.size();
    limit = std::min(limit, longestLaunchPath - std::min(longestLaunchPath, launchGrowth));
  }
  if (targetDirectory.size() <= limit) return std::nullopt;
  return limit;
}

std::wstring formatRunRecord(const RunRecordText& record) {
  // Windows names hold no line feed, so one separates the fields.
  std::wstring text = record.process;
  for (const std::wstring& parent : record.createdParents) text += L"\n" + parent;
  return text;
}

RunRecordText parseRunRecord(const std::wstring& text) {
  RunRecordText record;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(L'\n', start), text.size());
    const std::wstring field = text.substr(start, end - start);
    if (first) {
      record.process = field;
      first = false;
    } else if (!field.empty()) {
      record.createdParents.push_back(field);
    }
    start = end + 1;
  }
  return record;
}

std::optional<CreationFailure> createDirectories(DirectoryCreator& directories,
                                                 const std::wstring& extendedPath, bool runsOwn,
                                                 std::vector<std::wstring>& created) {
  std::vector<std::wstring> missing;
  for (std::wstring parent = parentDirectoryOf(extendedPath);
       !parent.empty() && !directories.isDirectory(parent); parent = parentDirectoryOf(parent)) {
    missing.push_back(parent);
  }
  for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
    const DirectoryCreation creation = directories.createDirectory(*parent, /*runsOwn=*/false);
    if (creation.created) {
      created.push_back(*parent);
    } else if (creation.errorCode != errorAlreadyExists || !directories.isDirectory(*parent)) {
      // A directory made a moment ago by a second run on the same path is as good as made.
      return CreationFailure{*parent, creation.errorCode};
    }
  }
  const DirectoryCreation creation = directories.createDirectory(extendedPath, runsOwn);
  if (!creation.created) return CreationFailure{extendedPath, creation.errorCode};
  return std::nullopt;
}

void removeCreatedParents(TreeRemover& remover, const std::vector<std::wstring>& created) {
  for (auto parent = created.rbegin(); parent != created.rend(); ++parent) {
    if (remover.removeEmptyDirectory(*parent) != 0) return;
  }
}

std::unique_ptr<RunDirectory> createRunDirectory(RunDirectoryServices& services,
                                                 MessageChannels& channels,
                                                 const SystemErrors& errors,
                                                 const std::wstring& targetDirectory,
                                                 int& exitCode) {
  DirectoryCreator& directories = services.directories;
  auto directory = std::make_unique<RunDirectory>();
  // Creation alone decides: a name at which anything stands, made a moment ago by a second copy
  // of the package included, is passed over, so no two runs ever share a directory. The parents
  // are made for the first name only; the numbered names share them.
  std::wstring attempted = targetDirectory;
  std::optional<CreationFailure> failure = createDirectories(
      directories, directories.extendedPath(attempted), /*runsOwn=*/true,
      directory->createdParents);
  if (failure && failure->errorCode == errorAlreadyExists &&
      failure->path == directories.extendedPath(targetDirectory) &&
      !directories.isDirectory(failure->path)) {
    // A file or a link to one stands at the configured path: it is not the run's to move.
    exitCode = report(channels, message::targetNotDirectory, targetDirectory);
    return nullptr;
  }
  for (unsigned number = 2; failure && failure->errorCode == errorAlreadyExists &&
                            failure->path == directories.extendedPath(attempted) &&
                            number <= lastRunDirectoryNumber;
       ++number) {
    attempted = numberedDirectoryName(targetDirectory, number);
    const DirectoryCreation creation =
        directories.createDirectory(directories.extendedPath(attempted), /*runsOwn=*/true);
    failure.reset();
    if (!creation.created) {
      failure = CreationFailure{directories.extendedPath(attempted), creation.errorCode};
    }
  }
  if (failure) {
    // The parents made for a directory that could not be made go again.
    removeCreatedParents(services.remover, directory->createdParents);
    if (failure->errorCode == errorAlreadyExists &&
        failure->path == directories.extendedPath(attempted)) {
      exitCode = report(channels, message::targetNotCreated, targetDirectory, failure->errorCode,
                        errors.describe(failure->errorCode, targetDirectory));
      return nullptr;
    }
    return reportNotCreated(channels, errors, *failure, exitCode);
  }
  directory->path = attempted;
  directory->extendedPath = directories.extendedPath(attempted);
  holdRunDirectory(services.remover, *directory);
  // Recorded before anything is written into it: a run killed from here on leaves a record that
  // the next run acts on. A record that cannot be written leaves the run as it was before.
  directory->recorded = services.records.add(
      directory->extendedPath,
      formatRunRecord({services.records.currentProcess(), directory->createdParents}));
  return directory;
}

std::optional<RemovalFailure> removeRunDirectory(RunDirectoryServices& services,
                                                 RunDirectory& directory) {
  // The hold keeps out delete access, the cleanup's own included: it goes first, and the
  // identity taken at the creation tells whether what stands there now is still the run's.
  directory.hold.reset();
  // A virus scanner holds a new file open for a moment, and a setup may leave a helper running
  // for a few seconds: what fails now may well succeed a little later.
  const std::vector<std::chrono::milliseconds> pauses = cleanupPauses();
  std::optional<RemovalFailure> failure;
  for (std::size_t attempt = 0;; ++attempt) {
    failure = removeTree(services.remover, directory.extendedPath, DirectoryAccess::removal,
                         directory.identity);
    if (!failure || attempt == pauses.size() || !isTransientRemovalError(failure->errorCode)) {
      break;
    }
    services.sleeper.sleepFor(pauses[attempt]);
  }
  if (failure) return failure;
  removeCreatedParents(services.remover, directory.createdParents);
  if (directory.recorded) services.records.remove(directory.extendedPath);
  return std::nullopt;
}

int reportCleanupFailure(MessageChannels& channels, const SystemErrors& errors,
                         const RemovalFailure& failure) {
  const std::wstring shown = withoutExtendedPrefix(failure.path);
  return report(channels, message::cleanupFailed, boost::filesystem::path(shown),
                failure.errorCode, errors.describe(failure.errorCode, shown));
}

void reclaimAbandonedRuns(RunDirectoryServices& services) {
  for (const auto& [path, text] : services.records.list()) {
    const RunRecordText record = parseRunRecord(text);
    if (services.records.processRuns(record.process)) continue;
    // Opened with no sharing at all: a run that still holds it, or a program still running in
    // it, keeps it for a later run to reclaim.
    const std::optional<RemovalFailure> failure =
        removeTree(services.remover, path, DirectoryAccess::exclusiveRemoval, std::nullopt);
    if (!failure) {
      removeCreatedParents(services.remover, record.createdParents);
      services.records.remove(path);
    } else if (failure->path == path && (failure->errorCode == errorReparsePoint ||
                                         failure->errorCode == errorNotADirectory)) {
      // No directory of a run stands there (a link, a file): it is never removed, and nor is
      // its record kept.
      services.records.remove(path);
    }
    // Anything else (held, or something inside still in use) stays recorded for a later run.
  }
}
