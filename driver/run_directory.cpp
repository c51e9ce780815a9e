#include "driver/run_directory.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <cwchar>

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
  directory.hold = remover.openDirectory(directory.extendedPath, DirectoryAccess::hold, errorCode);
  if (directory.hold) directory.identity = directory.hold->identity();
}

// An identity as a record writes it: volume and file in hex, `VOLUME:FILE`.
std::wstring identityText(const FileIdentity& identity) {
  wchar_t text[40];
  std::swprintf(text, 40, L"%08llx:%016llx", static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.file));
  return text;
}

// Digits alone, in the base, at most the largest value: no sign, blank or prefix.
bool parseNumber(const std::wstring& digits, unsigned base, std::uint64_t largest,
                 std::uint64_t& value) {
  if (digits.empty() || digits.size() > 20) return false;
  value = 0;
  for (const wchar_t c : digits) {
    unsigned digit = 0;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if (base == 16 && c >= L'a' && c <= L'f') {
      digit = static_cast<unsigned>(c - L'a' + 10);
    } else {
      return false;
    }
    if (digit >= base || value > (largest - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

bool parseIdentity(const std::wstring& text, FileIdentity& identity) {
  const std::size_t colon = text.find(L':');
  return colon != std::wstring::npos &&
         parseNumber(text.substr(0, colon), 16, ~std::uint64_t{0}, identity.volume) &&
         parseNumber(text.substr(colon + 1), 16, ~std::uint64_t{0}, identity.file);
}

// The identity of the directory at path, opened as a hold: none when it cannot be read.
std::optional<FileIdentity> identityOfDirectory(TreeRemover& remover, const std::wstring& path) {
  std::uint32_t errorCode = 0;
  const std::unique_ptr<OpenDirectory> directory =
      remover.openDirectory(path, DirectoryAccess::hold, errorCode);
  if (!directory) return std::nullopt;
  return directory->identity();
}

// The created parents of a record that a reclaim may act on: above its directory, each a path
// that may be a run's own. Any other is no parent of this record's, whatever it says.
std::vector<RecordedDirectory> trustedParents(DirectoryCreator& directories,
                                              const RecordedRun& run) {
  std::vector<RecordedDirectory> parents;
  for (const RecordedDirectory& parent : run.record.createdParents) {
    if (isAncestorPath(parent.path, run.path) &&
        directories.mayBeRunsOwn(parent.path, createdParentMinimumDepth)) {
      parents.push_back(parent);
    }
  }
  return parents;
}

// A parent that a live run created and that stands above this run's directory too is this run's
// to remove as well once empty, whichever of the two ends last: each takes it as its own when it
// still has the identity that run recorded. Outermost first, before the parents made here, which
// all lie below it.
void shareLiveRunsParents(RunDirectoryServices& services, const std::vector<RecordedRun>& liveRuns,
                          RunDirectory& directory) {
  std::vector<RecordedDirectory> shared;
  for (const RecordedRun& run : liveRuns) {
    for (const RecordedDirectory& parent : trustedParents(services.directories, run)) {
      if (!isAncestorPath(parent.path, directory.extendedPath)) continue;
      const bool known = std::any_of(
          directory.createdParents.begin(), directory.createdParents.end(),
          [&](const RecordedDirectory& own) { return sameToWindows(own.path, parent.path); });
      const bool taken = std::any_of(shared.begin(), shared.end(), [&](const RecordedDirectory& s) {
        return sameToWindows(s.path, parent.path);
      });
      if (known || taken) continue;
      if (identityOfDirectory(services.remover, parent.path) == parent.identity)
        shared.push_back(parent);
    }
  }
  std::sort(shared.begin(), shared.end(),
            [](const RecordedDirectory& a, const RecordedDirectory& b) {
              return a.path.size() < b.path.size();
            });
  directory.createdParents.insert(directory.createdParents.begin(), shared.begin(), shared.end());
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
  std::wstring text = std::to_wstring(record.process.id) + L" " +
                      std::to_wstring(record.process.startTime >> 32) + L":" +
                      std::to_wstring(record.process.startTime & 0xFFFFFFFFu) + L"\n" +
                      identityText(record.identity);
  for (const RecordedDirectory& parent : record.createdParents) {
    text += L"\n" + identityText(parent.identity) + L" " + parent.path;
  }
  return text;
}

std::optional<RunRecordText> parseRunRecord(const std::wstring& text) {
  std::vector<std::wstring> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(L'\n', start);
    lines.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (lines.size() < 2) return std::nullopt;
  RunRecordText record;
  const std::wstring& process = lines[0];
  const std::size_t blank = process.find(L' ');
  const std::size_t colon = process.find(L':');
  std::uint64_t id = 0, high = 0, low = 0;
  if (blank == std::wstring::npos || colon == std::wstring::npos || colon < blank ||
      !parseNumber(process.substr(0, blank), 10, 0xFFFFFFFFu, id) ||
      !parseNumber(process.substr(blank + 1, colon - blank - 1), 10, 0xFFFFFFFFu, high) ||
      !parseNumber(process.substr(colon + 1), 10, 0xFFFFFFFFu, low)) {
    return std::nullopt;
  }
  record.process = {static_cast<std::uint32_t>(id), high << 32 | low};
  if (!parseIdentity(lines[1], record.identity)) return std::nullopt;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::size_t separator = lines[i].find(L' ');
    RecordedDirectory parent;
    if (separator == std::wstring::npos ||
        !parseIdentity(lines[i].substr(0, separator), parent.identity)) {
      return std::nullopt;
    }
    parent.path = lines[i].substr(separator + 1);
    if (parent.path.empty()) return std::nullopt;
    record.createdParents.push_back(std::move(parent));
  }
  // The fields read numbers in other spellings too (leading zeros, hex of any width): only the
  // writer's own text is a record.
  if (formatRunRecord(record) != text) return std::nullopt;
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

void removeCreatedParents(TreeRemover& remover, const std::vector<RecordedDirectory>& created) {
  for (auto parent = created.rbegin(); parent != created.rend(); ++parent) {
    if (removeEmptyDirectory(remover, parent->path, parent->identity) != 0) return;
  }
}

std::unique_ptr<RunDirectory> createRunDirectory(
    RunDirectoryServices& services, MessageChannels& channels, const SystemErrors& errors,
    const std::wstring& targetDirectory, const std::vector<RecordedRun>& liveRuns, int& exitCode) {
  DirectoryCreator& directories = services.directories;
  auto directory = std::make_unique<RunDirectory>();
  // Creation alone decides: a name at which anything stands, made a moment ago by a second copy
  // of the package included, is passed over, so no two runs ever share a directory. The parents
  // are made for the first name only; the numbered names share them.
  std::wstring attempted = targetDirectory;
  std::vector<std::wstring> madeParents;
  std::optional<CreationFailure> failure = createDirectories(
      directories, directories.extendedPath(attempted), /*runsOwn=*/true, madeParents);
  // Each parent made is known by its identity from now on, so that only it is ever removed.
  for (const std::wstring& parent : madeParents) {
    if (const std::optional<FileIdentity> identity = identityOfDirectory(services.remover, parent))
      directory->createdParents.push_back({parent, *identity});
  }
  if (failure && failure->errorCode == errorAlreadyExists &&
      failure->path == directories.extendedPath(targetDirectory) &&
      !directories.isDirectory(failure->path)) {
    // A file or a link to one stands at the configured path: it is not the run's to move.
    removeCreatedParents(services.remover, directory->createdParents);
    exitCode = report(channels, message::targetNotDirectory, targetDirectory);
    return nullptr;
  }
  for (unsigned number = 2;
       failure && failure->errorCode == errorAlreadyExists &&
       failure->path == directories.extendedPath(attempted) && number <= lastRunDirectoryNumber;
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
  shareLiveRunsParents(services, liveRuns, *directory);
  holdRunDirectory(services.remover, *directory);
  // Recorded before anything is written into it: a run killed from here on leaves a record that
  // the next run acts on. A run that cannot name itself or its directory records nothing, nor
  // one whose directory no reclaim would take for a run's by its path alone (a folder of a
  // drive's root alone), and removes the directory itself as always; a record that cannot be
  // written leaves the run as it was before. The known folders are the reclaim's to judge.
  const std::optional<ProcessStamp> process = services.records.currentProcess();
  if (process && directory->identity &&
      directories.mayBeRecorded(directory->extendedPath, runDirectoryMinimumDepth)) {
    directory->recorded = services.records.add(
        directory->extendedPath,
        formatRunRecord({*process, *directory->identity, directory->createdParents}));
  }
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
  return report(channels, message::cleanupFailed, boost::filesystem::path(shown), failure.errorCode,
                errors.describe(failure.errorCode, shown));
}

RunRecordsSurvey surveyRunRecords(RunDirectoryServices& services) {
  struct Listed {
    std::wstring path;
    std::optional<RunRecordText> record;
  };
  std::vector<Listed> listed;
  for (auto& [path, text] : services.records.list()) listed.push_back({path, parseRunRecord(text)});
  // Oldest first, and before them what does not parse, which goes at once.
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    if (!a.record || !b.record) return !a.record && b.record;
    return a.record->process.startTime < b.record->process.startTime;
  });
  if (listed.size() > recordsLookedAtPerStart) listed.resize(recordsLookedAtPerStart);

  RunRecordsSurvey survey;
  for (Listed& entry : listed) {
    // A record is an order to remove a directory: one that names no run's own directory by a
    // path that can only mean one place is dropped, and nothing is removed.
    if (!entry.record || !services.directories.mayBeRunsOwn(entry.path, runDirectoryMinimumDepth)) {
      services.records.remove(entry.path);
      continue;
    }
    RecordedRun run{std::move(entry.path), std::move(*entry.record)};
    (services.records.processRuns(run.record.process) ? survey.live : survey.abandoned)
        .push_back(std::move(run));
  }
  return survey;
}

bool reclaimAbandonedRuns(RunDirectoryServices& services, const std::vector<RecordedRun>& runs,
                          RemovalProgress* progress) {
  for (const RecordedRun& run : runs) {
    // Opened with no sharing at all: a run that still holds it, or a program still running in
    // it, keeps it for a later run to reclaim. What stands there must be the very directory the
    // run made: a directory made at the name since is somebody else's.
    const std::optional<RemovalFailure> failure =
        removeTree(services.remover, run.path, DirectoryAccess::exclusiveRemoval,
                   run.record.identity, progress);
    if (failure && failure->errorCode == errorCancelled) return false;
    if (!failure) {
      removeCreatedParents(services.remover, trustedParents(services.directories, run));
    } else if (isTransientRemovalError(failure->errorCode)) {
      continue;  // held, or something inside still in use: kept for a later run
    }
    // Gone, or never the run's (a link, a file, another directory): never removed, and its
    // record not kept.
    services.records.remove(run.path);
  }
  return true;
}
