#include "driver/run_sequence.h"

#include <boost/filesystem/operations.hpp>
#include <exception>

#include "payload/configuration.h"
#include "payload/extraction.h"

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

// The target directory in use: the command line's in extract mode, unchanged; else the
// configured one with its environment references expanded. False after a report.
bool settleTargetDirectory(Platform& platform, const CommandLineChoice& choice,
                           std::wstring& targetDirectory, int& exitCode) {
  if (choice.extractMode) {
    targetDirectory = choice.extractDirectory;
    return true;
  }
  std::wstring expanded;
  std::uint32_t errorCode = 0;
  if (!platform.environment.expand(targetDirectory, expanded, errorCode)) {
    exitCode = report(platform.channels, message::targetNotExpanded, targetDirectory, errorCode);
    return false;
  }
  targetDirectory = expanded;
  return true;
}

// Steps after the common-controls initialisation; everything here runs under the last-resort
// handler, so the progress window is gone before an unexpected error is shown.
int runSteps(Platform& platform, const char* argumentText) {
  MessageChannels& channels = platform.channels;

  const CommandLineChoice choice = parseCommandLine(channels, argumentText);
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

  // A link in place of the target directory would have the run write, and later delete,
  // outside the directory the package names, so it is refused like any other non-directory.
  const fs::path targetPath(configuration.targetDirectory);
  const fs::file_status targetStatus = fs::symlink_status(targetPath);
  if (fs::exists(targetStatus)) {
    if (!fs::is_directory(targetStatus)) {
      return report(channels, message::targetNotDirectory, configuration.targetDirectory);
    }
  } else {
    fs::create_directory(targetPath);
  }

  // The window goes with this object, so it stays behind a failure's box until the run ends.
  WindowProgress progress(platform.progressWindows);
  const TableExtraction extraction =
      extractFileTable(platform.resources, channels, targetPath, configuration.files, progress);
  if (extraction.outcome == TableExtraction::Outcome::refusedName ||
      extraction.outcome == TableExtraction::Outcome::missingResource) {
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
    const int cleanupCode = removeTargetDirectory(channels, targetPath);
    return cleanupCode == exitCompleted ? exitCancelled : cleanupCode;
  }
  return runInnerSetup(platform.processes, channels, platform.ansi, configuration, targetPath,
                       argumentText);
}

}  // namespace

int runStub(Platform& platform, const char* argumentText) {
  try {
    return runSteps(platform, argumentText);
  } catch (const std::exception& error) {
    return report(platform.channels, message::unexpectedError, error.what());
  }
}
