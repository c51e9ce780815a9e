#include "driver/launcher.h"

#include <boost/filesystem/operations.hpp>
#include <optional>

#include "driver/command_line.h"
#include "payload/windows_paths.h"
#include "ui/messages.h"

namespace fs = boost::filesystem;

fs::path launchPathOf(const std::wstring& launchFile, const fs::path& targetPath) {
  if (isWindowsAbsolute(launchFile)) return fs::path(launchFile);
  return targetPath / launchFile;
}

int reportCleanupFailure(MessageChannels& channels, const fs::filesystem_error& error) {
  return report(channels, message::cleanupFailed, error.path1(), error.code(), error.what());
}

int removeTargetDirectory(MessageChannels& channels, const fs::path& targetPath) {
  try {
    if (fs::exists(targetPath)) fs::remove_all(targetPath);
    if (fs::exists(targetPath)) fs::remove(targetPath);
  } catch (const fs::filesystem_error& error) {
    return reportCleanupFailure(channels, error);
  }
  return exitCompleted;
}

int runInnerSetup(ProcessStarter& processes, MessageChannels& channels,
                  const SfxConfiguration& configuration, const fs::path& targetPath,
                  const std::wstring& argumentText) {
  const fs::path launchPath = launchPathOf(configuration.launchFile, targetPath);
  const std::wstring& currentDirectory = configuration.targetDirectory;

  StartOutcome outcome{};
  {
    // The buffer is the process-creation call's to write into, and goes as soon as it returns.
    std::optional<std::vector<wchar_t>> commandLine =
        buildLaunchCommandLine(launchPath, argumentText);
    const std::wstring applicationName = launchPath.wstring();
    outcome = commandLine
                  ? processes.createProcessAndWait(nullptr, commandLine->data(), currentDirectory)
                  : processes.createProcessAndWait(&applicationName, nullptr, currentDirectory);
  }
  // A program whose manifest requires elevation cannot be created from this unelevated
  // process; the shell can start it once the user consents.
  if (!outcome.started && outcome.errorCode == errorElevationRequired) {
    outcome = processes.shellExecuteAndWait(launchPath.wstring(), argumentText, currentDirectory);
  }
  if (!outcome.started) {
    return report(channels, message::launchFailed, launchPath, outcome.errorCode);
  }
  return removeTargetDirectory(channels, targetPath);
}
