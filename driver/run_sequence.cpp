#include "driver/run_sequence.h"

#include <boost/filesystem/operations.hpp>
#include <exception>

#include "driver/run_directory.h"
#include "driver/unattended.h"
#include "payload/configuration.h"
#include "payload/extraction.h"
#include "payload/file_names.h"
#include "payload/package_options.h"

namespace fs = boost::filesystem;

namespace {

// Makes the directories of a name inside the target, one level at a time. A link in place of
// one of them is removed and a real directory made: following it would have the removal of an
// old file, and the new file, reach outside the target directory.
void makeParentDirectories(const fs::path& targetPath, const fs::path& relativePath) {
  fs::path directory = targetPath;
  for (const fs::path& component : relativePath.parent_path()) {
    directory /= component;
    const fs::file_status status = fs::symlink_status(directory);
    if (fs::is_symlink(status)) {
      fs::remove(directory);
    } else if (fs::is_directory(status)) {
      continue;
    }
    fs::create_directory(directory);
  }
}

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

  // The whole table is judged before the first file is written, so a bad table writes nothing:
  // an unsafe name, or two entries that would be one file or need one path as file and directory.
  const std::vector<RefusedName> refused = refusedNames(configuration.files);
  if (!refused.empty()) {
    const std::uint32_t resourceId = refused.front().id;
    return report(channels, message::extractFailed,
                  (targetPath / configuration.files.at(resourceId)).wstring(), resourceId);
  }

  const auto fileCount = static_cast<unsigned>(configuration.files.size());
  const std::unique_ptr<ProgressWindow> window = platform.progressWindows.open();
  window->setRange(fileCount);

  bool cancelled = false;
  unsigned number = 0;
  for (const auto& [resourceId, name] : configuration.files) {
    ++number;
    if (window->pollCancel()) {
      cancelled = true;
      break;
    }
    window->setPosition(number);
    window->setStatusText(formatMessage(message::extractingFileStatus, number, fileCount));

    const fs::path relativePath = relativePathOf(name);
    const fs::path filePath = targetPath / relativePath;
    makeParentDirectories(targetPath, relativePath);
    clearDestination(filePath);
    if (!extractFile(platform.resources, channels, resourceId, filePath)) {
      return report(channels, message::extractFailed, filePath.wstring(), resourceId);
    }
  }

  window->setStatusText(cancelled ? message::cancelledStatus : message::extractionCompleteStatus);
  window->close();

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
