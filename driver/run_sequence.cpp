#include "driver/run_sequence.h"

#include <boost/filesystem/operations.hpp>
#include <exception>

#include "driver/run_directory.h"
#include "driver/unattended.h"
#include "payload/configuration.h"
#include "payload/extraction.h"
#include "payload/package_options.h"

namespace fs = boost::filesystem;

namespace {

// The progress window as the extraction drives it: opened once every name has passed, the bar
// and the line set before each file, and the window kept live while a file is written.
class WindowProgress final : public ExtractionProgress {
 public:
  explicit WindowProgress(ProgressWindowFactory& windows) : windows_(windows) {}

  void begin(unsigned count) override {
    count_ = count;
    window_ = windows_.open();
    window_->setRange(count);
  }
  bool beforeFile(unsigned number) override {
    if (window_->pollCancel()) return false;
    window_->setPosition(number);
    window_->setStatusText(formatMessage(message::extractingFileStatus, number, count_));
    return true;
  }
  void whileWriting() override { window_->keepResponsive(); }

  /// Null until begin.
  ProgressWindow* window() const { return window_.get(); }

 private:
  ProgressWindowFactory& windows_;
  std::unique_ptr<ProgressWindow> window_;
  unsigned count_ = 0;
};

// Extract mode's directory, the user's own: used as it is, created when missing. A link in its
// place would have the run write outside the directory named, so it is refused like any other
// non-directory. False after a report.
bool prepareExtractDirectory(MessageChannels& channels, const std::wstring& targetDirectory,
                             int& exitCode) {
  const fs::path targetPath(targetDirectory);
  const fs::file_status targetStatus = fs::symlink_status(targetPath);
  if (fs::exists(targetStatus)) {
    if (!fs::is_directory(targetStatus)) {
      exitCode = report(channels, message::targetNotDirectory, targetDirectory);
      return false;
    }
  } else {
    fs::create_directory(targetPath);
  }
  return true;
}

// The target directory in use, ready on disk: the command line's in extract mode; else a
// directory the run creates itself at the configured place, environment references expanded.
// False after a report.
bool settleTargetDirectory(Platform& platform, const CommandLineChoice& choice,
                           std::wstring& targetDirectory, int& exitCode) {
  if (choice.extractMode) {
    targetDirectory = choice.extractDirectory;
    return prepareExtractDirectory(platform.channels, targetDirectory, exitCode);
  }
  std::wstring expanded;
  std::uint32_t errorCode = 0;
  if (!platform.environment.expand(targetDirectory, expanded, errorCode)) {
    exitCode = report(platform.channels, message::targetNotExpanded, targetDirectory, errorCode);
    return false;
  }
  targetDirectory = expanded;
  return createRunDirectory(platform.directories, platform.channels, targetDirectory, exitCode);
}

// Steps after the common-controls initialisation; everything here runs under the last-resort
// handler, so the progress window is gone before an unexpected error is shown. The help goes
// to helpChannels, the platform's own: a person asked for it.
int runSteps(Platform& platform, MessageChannels& helpChannels, const std::wstring& argumentText) {
  MessageChannels& channels = platform.channels;

  const CommandLineChoice choice = parseCommandLine(helpChannels, argumentText);
  if (choice.helpShown) return exitCompleted;

  SfxConfiguration configuration;
  if (!loadConfiguration(platform.resources, channels, configuration.files,
                         configuration.targetDirectory, configuration.launchFile)) {
    return report(channels, message::notConfigured);
  }
  if (configuration.targetDirectory.empty()) return report(channels, message::noTargetDirectory);

  int exitCode = exitCompleted;
  if (!settleTargetDirectory(platform, choice, configuration.targetDirectory, exitCode)) {
    return exitCode;
  }

  const fs::path targetPath(configuration.targetDirectory);

  // The window goes with this object, so it stays behind a failure's box until the run ends.
  WindowProgress progress(platform.progressWindows);
  const TableExtraction extraction =
      extractFileTable(platform.resources, channels, targetPath, configuration.files, progress);
  if (extraction.outcome == TableExtraction::Outcome::refusedName ||
      extraction.outcome == TableExtraction::Outcome::missingResource) {
    // A refused table wrote nothing, and the directory the run made for it goes again; extract
    // mode's directory is the user's.
    if (extraction.outcome == TableExtraction::Outcome::refusedName && !choice.extractMode) {
      boost::system::error_code notRemoved;  // a directory not empty stays as it is
      fs::remove(targetPath, notRemoved);
    }
    // The box comes over the window, which shows the failed file's line behind it.
    if (progress.window()) progress.window()->paintPending();
    return report(channels, message::extractFailed, extraction.destination.wstring(),
                  extraction.resourceId);
  }
  const bool cancelled = extraction.outcome == TableExtraction::Outcome::cancelled;
  ProgressWindow& window = *progress.window();
  window.setStatusText(cancelled ? message::cancelledStatus : message::extractionCompleteStatus);
  window.close();

  if (choice.extractMode) {
    if (cancelled) return exitCancelled;
    return report(channels, message::extractedTo, configuration.targetDirectory);
  }
  // A cancelled installation is not started from half its files; what was extracted goes.
  if (cancelled) {
    const int cleanupCode = removeTargetDirectory(channels, platform.sleeper, targetPath);
    return cleanupCode == exitCompleted ? exitCancelled : cleanupCode;
  }
  return runInnerSetup(platform.processes, platform.sleeper, channels, configuration, targetPath,
                       argumentText);
}

}  // namespace

int runStub(Platform& platform, const std::wstring& argumentText) {
  // A package made for unattended deployment runs the same steps on a platform that shows
  // nothing, its texts sent to the debugger; the last-resort report goes the same way.
  DebuggerOnlyChannels debuggerOnlyChannels(platform.channels, platform.ansi);
  DebuggerOnlyProgressWindows debuggerOnlyWindows(platform.channels);
  Platform unattended{platform.resources,   debuggerOnlyChannels, platform.environment,
                      platform.ansi,        debuggerOnlyWindows,  platform.processes,
                      platform.directories, platform.sleeper};
  Platform* run = &platform;
  try {
    if (loadPackageOptions(platform.resources).unattended) run = &unattended;
    return runSteps(*run, platform.channels, argumentText);
  } catch (const std::exception& error) {
    // A runtime may give an exception an empty text (std::bad_alloc among them): the box that
    // ends the run still says something.
    const char* text = error.what();
    return report(run->channels, message::unexpectedError,
                  text != nullptr && *text != '\0' ? text : message::unexpectedErrorWithoutText);
  }
}
