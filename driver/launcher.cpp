#include "driver/launcher.h"

#include <boost/filesystem/operations.hpp>
#include <optional>

#include "driver/command_line.h"
#include "ui/messages.h"

namespace fs = boost::filesystem;

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Characters of a drive letter or a device name before its colon (C:, PRN:, COM1:, CONIN$:).
bool isDeviceNameChar(wchar_t c) {
  return isAsciiLetter(c) || (c >= L'0' && c <= L'9') || c == L'$';
}

// Where the root name of a Windows path ends and whether a root directory follows it, as the
// filesystem library splits a path on Windows. The host's library would see one plain name.
struct WindowsRoot {
  std::size_t nameSize = 0;
  bool hasDirectory = false;
};

WindowsRoot windowsRootOf(const std::wstring& path) {
  const std::size_t size = path.size();
  std::size_t pos = 0;
  if (size >= 1 && isSeparator(path[0])) {
    const bool twoSeparators = size >= 2 && isSeparator(path[1]);
    const bool localDevicePrefix =  // \\?\ and \\.\ (Win32 device and long-path prefixes)
        twoSeparators && size >= 4 && (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3]);
    const bool ntPrefix =  // \??\ (the object manager's prefix)
        !twoSeparators && size >= 4 && path[1] == L'?' && path[2] == L'?' && isSeparator(path[3]);
    if (localDevicePrefix || ntPrefix) {
      pos = 4;
    } else if (twoSeparators && size > 2 && !isSeparator(path[2])) {
      // \\server: the root name runs to the next separator.
      pos = 2;
      while (pos < size && !isSeparator(path[pos])) ++pos;
      return {pos, pos < size};
    } else {
      // \\ alone is a root name without a directory; \x and \\\x are a root directory only.
      const bool separatorPair = twoSeparators && size == 2;
      return {separatorPair ? 2u : 0u, !separatorPair};
    }
  }
  // A drive or device name with its colon, alone or after a prefix.
  if (size - pos >= 2 && isAsciiLetter(path[pos])) {
    std::size_t i = pos + 1;
    while (i < size && isDeviceNameChar(path[i])) ++i;
    if (i < size && path[i] == L':') {
      const std::size_t nameEnd = i + 1;
      return {nameEnd, nameEnd < size && isSeparator(path[nameEnd])};
    }
  }
  if (pos == 0) return {};
  // After a prefix without a drive: the root name runs to the next separator (\\?\UNC\...).
  while (pos < size && !isSeparator(path[pos])) ++pos;
  return {pos, pos < size};
}

}  // namespace

bool isWindowsAbsolute(const std::wstring& path) {
  const WindowsRoot root = windowsRootOf(path);
  return root.nameSize > 0 && root.hasDirectory;
}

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
