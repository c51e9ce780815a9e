#include "driver/launcher.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <optional>
#include <thread>

#include "driver/command_line.h"
#include "payload/windows_paths.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

namespace {

bool endsWithIgnoringCase(const std::wstring& text, const std::wstring& suffix) {
  if (text.size() < suffix.size()) return false;
  const std::size_t start = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (upperCaseOf(text[start + i]) != upperCaseOf(suffix[i])) return false;
  }
  return true;
}

// The Windows Installer's command line: its quoted path, the option, then the launch command
// line (the quoted package path and the argument text), or the quoted package path alone.
std::vector<wchar_t> installerCommandLine(const std::wstring& installer, const wchar_t* option,
                                          const fs::path& launchPath,
                                          const std::optional<std::vector<wchar_t>>& launchLine) {
  std::wstring text = L"\"" + installer + L"\" " + option + L" ";
  text += launchLine ? std::wstring(launchLine->data()) : L"\"" + launchPath.wstring() + L"\"";
  std::vector<wchar_t> buffer(text.begin(), text.end());
  buffer.push_back(L'\0');
  return buffer;
}

}  // namespace

void ThreadSleeper::sleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

const wchar_t* installerOptionOf(const fs::path& launchPath) {
  const std::wstring path = launchPath.wstring();
  if (endsWithIgnoringCase(path, L".msi")) return L"/i";
  if (endsWithIgnoringCase(path, L".msp")) return L"/p";
  return nullptr;
}

bool isTransientCleanupError(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  // Windows reports a sharing violation and denied access as permission_denied; POSIX reports a
  // file that may not be deleted as operation_not_permitted.
  return error == errc::permission_denied || error == errc::operation_not_permitted ||
         error == errc::directory_not_empty;
}

std::vector<std::chrono::milliseconds> cleanupPauses() {
  using std::chrono::milliseconds;
  constexpr milliseconds total(10000);
  std::vector<milliseconds> pauses;
  milliseconds sum(0);
  for (milliseconds pause(100); sum < total; pause *= 2) {
    pauses.push_back(std::min(pause, total - sum));
    sum += pauses.back();
  }
  return pauses;
}

fs::path launchPathOf(const std::wstring& launchFile, const fs::path& targetPath) {
  if (isWindowsAbsolute(launchFile)) return fs::path(launchFile);
  return targetPath / launchFile;
}

int reportCleanupFailure(MessageChannels& channels, const fs::filesystem_error& error) {
  return report(channels, message::cleanupFailed, error.path1(), error.code(), error.what());
}

int removeTargetDirectory(MessageChannels& channels, Sleeper& sleeper, const fs::path& targetPath) {
  // A virus scanner holds a new file open for a moment, and a setup may leave a helper running
  // for a few seconds: what fails now may well succeed a little later.
  const std::vector<std::chrono::milliseconds> pauses = cleanupPauses();
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      if (fs::exists(targetPath)) fs::remove_all(targetPath);
      // Not dead: remove_all may return while the directory still stands, as on Windows when
      // another program holds it open and it is only marked for deletion. Looking again, and
      // removing it once more, turns that into an error the retries wait out, so success is
      // reported only once the directory is gone.
      if (fs::exists(targetPath)) fs::remove(targetPath);
      return exitCompleted;
    } catch (const fs::filesystem_error& error) {
      if (attempt == pauses.size() || !isTransientCleanupError(error.code())) {
        return reportCleanupFailure(channels, error);
      }
    }
    sleeper.sleepFor(pauses[attempt]);
  }
}

int runInnerSetup(ProcessStarter& processes, Sleeper& sleeper, MessageChannels& channels,
                  const SfxConfiguration& configuration, const fs::path& targetPath,
                  const std::wstring& argumentText) {
  const fs::path launchPath = launchPathOf(configuration.launchFile, targetPath);
  const std::wstring& currentDirectory = configuration.targetDirectory;
  // An installer database or patch is no program: the Windows Installer opens it. The shell's
  // association would drop the arguments, or hand the file to a program already running.
  const wchar_t* const installerOption = installerOptionOf(launchPath);
  const fs::path startedProgram =
      installerOption ? fs::path(processes.installerProgram()) : launchPath;

  StartOutcome outcome{};
  {
    // The buffer is the process-creation call's to write into, and goes as soon as it returns.
    std::optional<std::vector<wchar_t>> commandLine =
        buildLaunchCommandLine(launchPath, argumentText);
    const std::wstring applicationName = launchPath.wstring();
    if (installerOption) {
      std::vector<wchar_t> installerLine =
          installerCommandLine(startedProgram.wstring(), installerOption, launchPath, commandLine);
      outcome = processes.createProcessAndWait(nullptr, installerLine.data(), currentDirectory);
    } else {
      outcome = commandLine
                    ? processes.createProcessAndWait(nullptr, commandLine->data(), currentDirectory)
                    : processes.createProcessAndWait(&applicationName, nullptr, currentDirectory);
    }
  }
  // A program whose manifest requires elevation cannot be created from this unelevated
  // process; the shell can start it once the user consents.
  if (!installerOption && !outcome.started && outcome.errorCode == errorElevationRequired) {
    outcome = processes.shellExecuteAndWait(launchPath.wstring(), argumentText, currentDirectory);
  }
  if (!outcome.started) {
    return report(channels, message::launchFailed, startedProgram, outcome.errorCode);
  }
  // The setup's code is the package's outcome: deployment tools read it (3010 asks for a
  // restart). A failed cleanup is reported, and its 4 stands instead.
  const int cleanupCode = removeTargetDirectory(channels, sleeper, targetPath);
  return cleanupCode == exitCompleted ? static_cast<int>(outcome.exitCode) : cleanupCode;
}
