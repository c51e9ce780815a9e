#include "driver/run_sequence.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "driver/child_waiting_starter.h"
#include "driver/run_directory.h"
#include "driver/unattended.h"
#include "payload/configuration.h"
#include "payload/extraction.h"
#include "payload/file_operations.h"
#include "payload/file_sizes.h"
#include "payload/package_options.h"
#include "payload/target_directory.h"
#include "payload/windows_paths.h"
#include "report/system_errors.h"

namespace fs = boost::filesystem;

namespace {

// A runtime may give an exception an empty text (std::bad_alloc among them): the box that ends
// the run still says something.
int reportUnexpectedError(MessageChannels& channels, const std::exception& error) {
  const char* text = error.what();
  return report(channels, message::unexpectedError,
                text != nullptr && *text != '\0' ? text : message::unexpectedErrorWithoutText);
}

// The bar's range: its position is the share of the payload written, in ten-thousandths.
constexpr unsigned progressRange = 10000;

// The progress window as the extraction drives it: opened once every name has passed, with the
// package's title as its caption when it has one. The extraction reports at its own pace (about
// every extractionReportIntervalMilliseconds, never once per file), and each report sets the
// line and the bar, lets the window paint when due and handles its input.
class WindowProgress final : public ExtractionProgress {
 public:
  WindowProgress(ProgressWindowFactory& windows, const PackageOptions& options, DeploymentLog& log)
      : windows_(windows), caption_(options.title), log_(log) {}

  void begin(unsigned count, std::uint64_t total) override {
    count_ = count;
    total_ = total;
    openWindow();
  }
  bool report(unsigned finished, std::uint64_t done) override {
    // After a failure the files written past it go again and the count falls back to the
    // failed file; the line stays at the highest file it named rather than seem to undo.
    const unsigned number = std::min(finished + 1, count_);
    if (number > number_) {
      number_ = number;
      window_->setStatusText(formatMessage(message::extractingFileStatus, number, count_));
    }
    // An empty payload leaves the bar empty: there is nothing to measure.
    const unsigned position =
        total_ == 0 ? 0
                    : static_cast<unsigned>(static_cast<long double>(std::min(done, total_)) *
                                            progressRange / static_cast<long double>(total_));
    if (position != position_) {
      position_ = position;
      window_->setPosition(position);
    }
    window_->keepResponsive();
    if (window_->pollCancel()) cancelAsked_ = true;
    return !cancelAsked_;
  }
  // Each file that stays, in table order.
  void fileFinished(unsigned /*number*/, const fs::path& destination) override {
    log_.fileExtracted(withoutExtendedPrefix(destination.wstring()));
  }

  /// The window, opened now unless it is open already (the reclaim of a killed run's files
  /// opens it before the extraction begins).
  ProgressWindow& openWindow() {
    if (!window_) {
      window_ = windows_.open(caption_);
      window_->setRange(progressRange);
    }
    return *window_;
  }

  /// Null until begin or openWindow.
  ProgressWindow* window() const { return window_.get(); }

  /// True once Cancel was asked for, at any report or now: a last look at the window's input,
  /// for a click or key that came while the last files were written.
  bool cancelAsked() {
    if (window_ && window_->pollCancel()) cancelAsked_ = true;
    return cancelAsked_;
  }

 private:
  ProgressWindowFactory& windows_;
  const std::wstring caption_;
  DeploymentLog& log_;
  std::unique_ptr<ProgressWindow> window_;
  unsigned count_ = 0;
  std::uint64_t total_ = 0;
  unsigned number_ = 0;  // the highest file the line has named; 0 before the first report
  unsigned position_ = 0;
  bool cancelAsked_ = false;
};

// The removal of a killed run's files as the window sees it: the window kept alive and its
// Cancel looked at as often as the extraction does, however large the tree.
class ReclaimProgress final : public RemovalProgress {
 public:
  explicit ReclaimProgress(ProgressWindow& window) : window_(window) {}
  bool keepGoing() override {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextLook_) return true;
    nextLook_ = now + std::chrono::milliseconds(extractionReportIntervalMilliseconds);
    window_.keepResponsive();
    return !window_.pollCancel();
  }

 private:
  ProgressWindow& window_;
  std::chrono::steady_clock::time_point nextLook_{};
};

// Removes what killed runs left, with the window up and its status line saying so, since a
// large tree takes a while; false when the user cancelled meanwhile. Records of live runs and
// of paths that can be no run's own cost no file call, and open no window.
bool reclaimWithWindow(RunDirectoryServices& services, const RunRecordsSurvey& survey,
                       WindowProgress& progress) {
  if (survey.abandoned.empty()) return true;
  ProgressWindow& window = progress.openWindow();
  window.setStatusText(message::reclaimingStatus);
  ReclaimProgress reclaim(window);
  return reclaimAbandonedRuns(services, survey.abandoned, &reclaim) && !window.pollCancel();
}

// The files and folders an extraction of files into target (a full path) makes, or, without
// files, everything below target, as a test of a full path: a log there would stand in the way
// of the package's own file, or of the removal of the run's own directory.
DeploymentLog::ExtractionWrites extractionWritesBelow(const std::wstring& target,
                                                      const SfxConfiguration* configuration) {
  return [&target, configuration](const std::wstring& fullPath) {
    const std::wstring folder = withoutExtendedPrefix(target);
    const std::wstring path = withoutExtendedPrefix(fullPath);
    if (!isAncestorPath(folder, path)) return false;
    if (!configuration) return true;
    const auto writes = [&](const std::wstring& name) {
      const std::wstring written = folder + L"\\" + name;
      return sameToWindows(written, path) || isAncestorPath(path, written);
    };
    for (const auto& entry : configuration->files)
      if (writes(entry.second)) return true;
    for (const FileAlias& alias : configuration->aliases)
      if (writes(alias.name)) return true;
    return false;
  };
}

// With the sizes known, a payload that does not fit the free space of the target's volume is
// refused before anything is written there. False after the report.
bool payloadFits(Platform& platform, const std::optional<FileSizes>& sizes,
                 const FileAliases& aliases, const std::wstring& target, int& exitCode) {
  if (!sizes) return true;
  const std::uint64_t needed = totalSize(*sizes, aliases);
  const std::optional<std::uint64_t> free = platform.directories.freeSpace(target);
  if (!free || needed <= *free) return true;
  exitCode =
      report(platform.channels, message::notEnoughSpace, target,
             formatByteSize(needed, /*roundUp=*/true), formatByteSize(*free, /*roundUp=*/false));
  return false;
}

// Extract mode's directory, the user's own: used as it is, created with its parents when
// missing. A link in its place would have the run write outside the directory named, so it is
// refused like any other non-directory. False after a report.
bool prepareExtractDirectory(Platform& platform, const std::wstring& targetDirectory,
                             const std::wstring& extendedPath, int& exitCode) {
  const EntryKind targetKind = entryKindOf(fs::path(extendedPath));
  if (targetKind != EntryKind::none) {
    if (targetKind == EntryKind::directory) return true;
    exitCode = report(platform.channels, message::targetNotDirectory, targetDirectory);
    return false;
  }
  std::vector<std::wstring> created;
  if (const std::optional<CreationFailure> failure =
          createDirectories(platform.directories, extendedPath, /*runsOwn=*/false, created)) {
    const std::wstring shown = withoutExtendedPrefix(failure->path);
    exitCode = report(platform.channels, message::directoryNotCreated, shown, failure->errorCode,
                      platform.systemErrors.describe(failure->errorCode, shown));
    return false;
  }
  return true;
}

// Reports the entry at which the extraction stopped; the exit code that follows.
int reportExtractionFailure(Platform& platform, const TableExtraction& extraction) {
  const std::wstring shown = withoutExtendedPrefix(extraction.destination.wstring());
  switch (extraction.outcome) {
    case TableExtraction::Outcome::writeFailed: {
      const auto code = static_cast<std::uint32_t>(extraction.error.value());
      return report(platform.channels, message::extractWriteFailed, shown, extraction.resourceId,
                    code,
                    platform.systemErrors.describe(
                        code, withoutExtendedPrefix(extraction.failedPath.wstring())));
    }
    case TableExtraction::Outcome::damaged:
      return report(platform.channels, message::extractDamaged, shown, extraction.resourceId,
                    extraction.damage);
    default:
      return report(platform.channels, message::extractFailed, shown, extraction.resourceId);
  }
}

// How the steps inside the run's directory ended: the exit code, whether it is a failure's,
// which a failed cleanup does not replace, and whether the user cancelled.
struct Ending {
  int exitCode;
  bool failed;
  bool cancelled = false;
};

// Extracts the table below the target directory, a directory on disk whose path file calls take
// as extendedPath, with the window open; then reports (extract mode) or starts the setup.
Ending extractAndFinish(Platform& platform, WindowProgress& progress,
                        const CommandLineChoice& choice, const PackageOptions& options,
                        const SfxConfiguration& configuration,
                        const std::optional<FileSizes>& sizes, const std::wstring& extendedPath,
                        const std::wstring& argumentText) {
  MessageChannels& channels = platform.channels;
  const TableExtraction extraction = extractFileTable(
      platform.resources, channels, fs::path(extendedPath), configuration.files, progress,
      sizes ? &*sizes : nullptr,
      extractionThreadCount(options.threads, std::thread::hardware_concurrency(),
                            configuration.files.size() + configuration.aliases.size()),
      configuration.aliases);
  if (extraction.outcome != TableExtraction::Outcome::complete &&
      extraction.outcome != TableExtraction::Outcome::cancelled) {
    // The box comes over the window, whose line stays at the highest file it named.
    if (progress.window()) progress.window()->paintPending();
    return {reportExtractionFailure(platform, extraction), true};
  }
  // A Cancel that came at any moment up to here stops the run, the last files' time included: a
  // setup is never started after the user cancelled. In extract mode every file then stays,
  // complete as it is, and no box says they were extracted.
  const bool cancelled =
      extraction.outcome == TableExtraction::Outcome::cancelled || progress.cancelAsked();
  ProgressWindow& window = *progress.window();
  window.setStatusText(cancelled ? message::cancelledStatus : message::extractionCompleteStatus);
  window.close();

  if (choice.extractMode) {
    if (cancelled) return {exitCancelled, false, true};
    return {report(channels, message::extractedTo, configuration.targetDirectory), false};
  }
  // A cancelled installation is not started from half its files; what was extracted goes.
  if (cancelled) return {exitCancelled, false, true};
  // The package's own arguments name places as the target does (%Temp%, %SFX_PACKAGE_DIR%); the
  // person's argument text is theirs and goes as typed.
  std::wstring bakedArguments;
  std::uint32_t errorCode = 0;
  if (!options.setupArguments.empty() &&
      !platform.environment.expand(options.setupArguments, bakedArguments, errorCode)) {
    return {report(channels, message::setupArgumentsNotExpanded, options.setupArguments, errorCode),
            true};
  }
  // The setup's code is the package's outcome: deployment tools read it (3010 asks for a
  // restart).
  const std::optional<std::uint32_t> setupCode =
      runInnerSetup(platform.processes, channels, platform.systemErrors, configuration,
                    fs::path(configuration.targetDirectory), bakedArguments, argumentText);
  if (!setupCode) return {message::launchFailed.exitCode, true};
  return {static_cast<int>(*setupCode), false};
}

// Normal mode: the run's own directory is made (what killed runs left reclaimed first), the
// table extracted into it and the setup started from there; then, however that ended, the
// directory goes again.
int runNormalMode(Platform& platform, DeploymentLog& log, const PackageOptions& options,
                  SfxConfiguration& configuration, const std::optional<FileSizes>& sizes,
                  const CommandLineChoice& choice, const std::wstring& argumentText) {
  MessageChannels& channels = platform.channels;
  // A component Windows cannot make (CON, a trailing dot) would fail only once the parents
  // before it were made, with a text that names neither: refused first, naming it.
  if (const std::optional<std::wstring> component =
          unmakableTargetComponent(configuration.targetDirectory))
    return report(channels, message::targetNotMakable, configuration.targetDirectory, *component);
  std::wstring expanded;
  std::uint32_t errorCode = 0;
  if (!platform.environment.expand(configuration.targetDirectory, expanded, errorCode)) {
    return report(channels, message::targetNotExpanded, configuration.targetDirectory, errorCode);
  }
  // Windows leaves a reference to a variable it does not define as it is, so %NOSUCHVAR%\App
  // reaches here relative: the run would make it below whatever its current directory is.
  if (!isWindowsAbsolute(expanded))
    return report(channels, message::targetNotAbsolute, expanded, relativeTargetFault);
  // A directory or launch path past what CreateProcessW takes would extract everything and then
  // fail to start: refused before anything is written.
  if (const std::optional<std::size_t> limit =
          targetLengthLimit(expanded, configuration.launchFile)) {
    return report(channels, message::targetTooLong, expanded,
                  static_cast<unsigned>(expanded.size()), static_cast<unsigned>(*limit));
  }

  // The window goes with this object, so it stays behind a failure's box until the run's end
  // is reported.
  WindowProgress progress(platform.progressWindows, options, log);
  RunDirectoryServices services{platform.directories, platform.remover, platform.records,
                                platform.sleeper};
  const RunRecordsSurvey survey = surveyRunRecords(services);
  if (!reclaimWithWindow(services, survey, progress)) {
    log.cancelled();
    progress.window()->setStatusText(message::cancelledStatus);
    progress.window()->close();
    return exitCancelled;
  }
  int exitCode = exitCompleted;
  if (!payloadFits(platform, sizes, configuration.aliases, expanded, exitCode)) return exitCode;
  const std::unique_ptr<RunDirectory> directory = createRunDirectory(
      services, channels, platform.systemErrors, expanded, survey.live, exitCode);
  if (!directory) return exitCode;
  configuration.targetDirectory = directory->path;
  // The whole directory goes at the run's end.
  log.open(extractionWritesBelow(directory->extendedPath, nullptr));

  Ending ending{exitCompleted, true};
  try {
    ending = extractAndFinish(platform, progress, choice, options, configuration, sizes,
                              directory->extendedPath, argumentText);
  } catch (const std::exception& error) {
    ending = {reportUnexpectedError(channels, error), true};
  }
  if (ending.cancelled) log.cancelled();
  if (const std::optional<RemovalFailure> failure = removeRunDirectory(services, *directory)) {
    // Logged before its box, which may stand until somebody answers it.
    log.cleanupFailed(withoutExtendedPrefix(failure->path), failure->errorCode);
    const int cleanupCode = reportCleanupFailure(channels, platform.systemErrors, *failure);
    if (!ending.failed) return cleanupCode;
  }
  return ending.exitCode;
}

// Steps after the common-controls initialisation; everything here runs under the last-resort
// handler, so the progress window is gone before an unexpected error is shown. The help goes
// to helpChannels, the platform's own: a person asked for it.
int runSteps(Platform& platform, DeploymentLog& log, MessageChannels& helpChannels,
             const PackageOptions& options, const std::wstring& argumentText) {
  MessageChannels& channels = platform.channels;

  const CommandLineChoice choice = parseCommandLine(helpChannels, argumentText);
  if (choice.helpShown) return exitCompleted;

  SfxConfiguration configuration;
  if (!loadConfiguration(platform.resources, channels, configuration.files,
                         configuration.targetDirectory, configuration.launchFile)) {
    return report(channels, message::notConfigured);
  }
  if (configuration.targetDirectory.empty()) return report(channels, message::noTargetDirectory);

  const std::optional<FileSizes> sizes = loadFileSizes(platform.resources, configuration.files);
  // The further names of stored files; a resource that does not parse is a damaged package,
  // refused before anything is made, as a damaged configuration is.
  configuration.aliases = loadFileAliases(platform.resources, configuration.files);
  if (!choice.extractMode) {
    return runNormalMode(platform, log, options, configuration, sizes, choice, argumentText);
  }

  configuration.targetDirectory = choice.extractDirectory;
  const std::wstring extendedPath = platform.directories.extendedPath(choice.extractDirectory);
  int exitCode = exitCompleted;
  if (!payloadFits(platform, sizes, configuration.aliases, choice.extractDirectory, exitCode))
    return exitCode;
  if (!prepareExtractDirectory(platform, choice.extractDirectory, extendedPath, exitCode)) {
    return exitCode;
  }
  log.open(extractionWritesBelow(extendedPath, &configuration));
  WindowProgress progress(platform.progressWindows, options, log);
  const Ending ending = extractAndFinish(platform, progress, choice, options, configuration, sizes,
                                         extendedPath, argumentText);
  if (ending.cancelled) log.cancelled();
  return ending.exitCode;
}

}  // namespace

int runStub(Platform& platform, const std::wstring& argumentText) {
  // The log sees every box and every start on its way to the platform. Its own troubles go
  // straight to the debugger channel: they are no box of the run's.
  DeploymentLog log(platform.clock, platform.channels, platform.systemErrors, platform.environment,
                    platform.logFiles, platform.directories);
  LoggingChannels loggedChannels(platform.channels, platform.ansi, log);
  // Told what the setup's end is once the options are read.
  ChildWaitingStarter processes(platform.processes);
  LoggingProcessStarter loggedProcesses(processes, log);
  Platform attended{platform.resources,   loggedChannels,           platform.environment,
                    platform.ansi,        platform.progressWindows, loggedProcesses,
                    platform.directories, platform.remover,         platform.records,
                    platform.sleeper,     platform.systemErrors,    platform.logFiles,
                    platform.clock};
  // A package made for unattended deployment runs the same steps on a platform that shows
  // nothing, its texts sent to the debugger; the last-resort report goes the same way. Its boxes
  // are logged as boxes before they become debugger texts.
  DebuggerOnlyChannels debuggerOnlyChannels(platform.channels, platform.ansi);
  LoggingChannels loggedDebuggerOnlyChannels(debuggerOnlyChannels, platform.ansi, log);
  DebuggerOnlyProgressWindows debuggerOnlyWindows(platform.channels);
  Platform unattended{platform.resources,   loggedDebuggerOnlyChannels, platform.environment,
                      platform.ansi,        debuggerOnlyWindows,        loggedProcesses,
                      platform.directories, platform.remover,           platform.records,
                      platform.sleeper,     platform.systemErrors,      platform.logFiles,
                      platform.clock};
  Platform* run = &attended;
  int exitCode = exitUnexpectedError;
  try {
    // Set first, so that every expansion of the run and the setup itself see them.
    definePackageVariables(platform.environment);
    const PackageOptions options = loadPackageOptions(platform.resources);
    // A quiet switch among the person's arguments asks at run time for what --unattended asks
    // at packing; the setup still gets it, and is quiet too.
    const std::optional<std::wstring> quietSwitch =
        quietSwitchIn(options.quietSwitches, argumentText);
    if (options.unattended || quietSwitch) run = &unattended;
    processes.waitForChildren(options.waitForChildren);
    // Opened once the run's directories exist; the lines until then are kept.
    log.configure(options.logPath);
    // The version information is read only for a log that shows it.
    if (!options.logPath.empty()) {
      log.package(platform.environment.packagePath(), platform.environment.packageProduct(),
                  argumentText);
    }
    if (quietSwitch) log.quietSwitch(*quietSwitch);
    exitCode = runSteps(*run, log, loggedChannels, options, argumentText);
  } catch (const std::exception& error) {
    exitCode = reportUnexpectedError(run->channels, error);
  }
  log.finished(exitCode);
  // A run that ended before its directories opens the log now, with its lines kept so far.
  log.open();
  log.drain();
  return exitCode;
}
