#include "driver/launcher.h"

#include <algorithm>
#include <optional>

#include "driver/command_line.h"
#include "payload/file_operations.h"
#include "payload/windows_paths.h"
#include "report/messages.h"
#include "report/system_errors.h"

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

const wchar_t* installerOptionOf(const fs::path& launchPath) {
  const std::wstring path = launchPath.wstring();
  if (endsWithIgnoringCase(path, L".msi")) return L"/i";
  if (endsWithIgnoringCase(path, L".msp")) return L"/p";
  return nullptr;
}

fs::path launchPathOf(const std::wstring& launchFile, const fs::path& targetPath) {
  if (isWindowsAbsolute(launchFile)) return fs::path(launchFile);
  return joinedPath(targetPath, fs::path(launchFile));
}

std::optional<std::uint32_t> runInnerSetup(ProcessStarter& processes, MessageChannels& channels,
                                           const SystemErrors& errors,
                                           const SfxConfiguration& configuration,
                                           const fs::path& targetPath,
                                           const std::wstring& bakedArguments,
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
        buildLaunchCommandLine(launchPath, bakedArguments, argumentText);
    if (installerOption)
      commandLine =
          installerCommandLine(startedProgram.wstring(), installerOption, launchPath, commandLine);
    const std::wstring applicationName = launchPath.wstring();
    if (commandLine && commandLine->size() > maxCommandLineUnits) {
      // The shell's elevated start gives the setup this same line (its quoted path and the
      // arguments), so no start of it could keep the whole line.
      outcome = {false, errorFilenameExceedsRange};
    } else {
      outcome = commandLine
                    ? processes.createProcessAndWait(nullptr, commandLine->data(), currentDirectory)
                    : processes.createProcessAndWait(&applicationName, nullptr, currentDirectory);
    }
  }
  // A program whose manifest requires elevation cannot be created from this unelevated
  // process; the shell can start it once the user consents.
  if (!installerOption && !outcome.started && outcome.errorCode == errorElevationRequired) {
    outcome = processes.shellExecuteAndWait(
        launchPath.wstring(), setupArgumentText(bakedArguments, argumentText), currentDirectory);
  }
  if (!outcome.started) {
    report(channels, message::launchFailed, startedProgram, outcome.errorCode,
           errors.describe(outcome.errorCode, startedProgram.wstring()));
    return std::nullopt;
  }
  // Without the setup's end there is no outcome to pass on, and 0 would read as success.
  if (outcome.waitFailed) {
    report(channels, message::waitFailed, startedProgram, outcome.errorCode,
           errors.describe(outcome.errorCode, startedProgram.wstring()));
    return std::nullopt;
  }
  return outcome.exitCode;
}
