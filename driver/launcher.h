// Normal mode's last phase: start the inner setup from the run's directory and wait for it.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "payload/configuration.h"

class MessageChannels;
class SystemErrors;

/// Whether the processes a started program starts were waited for as well.
enum class ChildWait {
  notAsked,    // the start waited for the program alone, as asked
  waited,      // every process of the program's job had ended before the start returned
  notTracked,  // asked, but the program could not be put in a job: waited for alone
};

/// Whether a process started, the system error code when it did not, and the exit code it ended
/// with when it did (0 when the system handed back no process to ask). A started process whose
/// end could not be waited for, or whose exit code could not be read, has waitFailed and the
/// system error code in errorCode: it has no exit code to give. With childWait notTracked,
/// childWaitError is the system's reason (0 for a start through the shell, which puts the program
/// in no job).
struct StartOutcome {
  bool started;
  std::uint32_t errorCode;
  std::uint32_t exitCode = 0;
  bool waitFailed = false;
  ChildWait childWait = ChildWait::notAsked;
  std::uint32_t childWaitError = 0;
};

/// Starts programs and waits for them without a time-out, reads their exit codes and closes
/// their handles at once.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  /// CreateProcessW with inherited handles, the stub's environment and default start-up state.
  /// applicationName is used when commandLine is null, and the other way round.
  virtual StartOutcome createProcessAndWait(const std::wstring* applicationName,
                                            wchar_t* commandLine,
                                            const std::wstring& currentDirectory) = 0;
  /// As createProcessAndWait, the program started in a job object of its own (created suspended,
  /// assigned, resumed; within the stub's own job from Windows 8 on), and after its end waits
  /// until no process is left in that job. The exit code is the program's own. A process that
  /// left the job is not waited for. Where the job cannot be made or the program assigned to it,
  /// the program runs all the same and is waited for alone (childWait notTracked).
  virtual StartOutcome createProcessTreeAndWait(const std::wstring* applicationName,
                                                wchar_t* commandLine,
                                                const std::wstring& currentDirectory) = 0;
  /// Starts through the shell, which may ask the user to consent to elevation.
  virtual StartOutcome shellExecuteAndWait(const std::wstring& file, const std::wstring& parameters,
                                           const std::wstring& directory) = 0;
  /// The full path of the Windows Installer's program, msiexec.exe in the system directory.
  virtual std::wstring installerProgram() const = 0;
};

/// The system's error code for a program that requires elevation.
inline constexpr std::uint32_t errorElevationRequired = 740;

/// The longest command line CreateProcessW takes, in UTF-16 code units with its terminating NUL:
/// its documentation gives 32,767 characters "including the Unicode terminating null character".
/// Windows refuses a longer one, and Wine cuts it short without a word.
inline constexpr std::size_t maxCommandLineUnits = 32767;

/// The system's error code for a name or text past what the call takes
/// (ERROR_FILENAME_EXCED_RANGE), which a command line past maxCommandLineUnits is refused with.
inline constexpr std::uint32_t errorFilenameExceedsRange = 206;

/// The Windows Installer's option for a launch path ending in .msi (/i, install) or .msp (/p,
/// apply a patch), without regard to case; null for any other file.
const wchar_t* installerOptionOf(const boost::filesystem::path& launchPath);

/// launchFile when it is absolute by Windows rules (isWindowsAbsolute), else joined to the
/// target path.
boost::filesystem::path launchPathOf(const std::wstring& launchFile,
                                     const boost::filesystem::path& targetPath);

/// Starts the inner setup from the run's directory (an .msi or .msp through msiexec.exe;
/// through the shell when it requires elevation) with the package's own arguments
/// (bakedArguments, may be empty) before the argument text, and waits for it; returns the
/// setup's own exit code, or none after a report when it could not be started, waited for
/// or its exit code read. A command line past maxCommandLineUnits starts nothing: it is
/// reported as a start that failed with errorFilenameExceedsRange.
std::optional<std::uint32_t> runInnerSetup(ProcessStarter& processes, MessageChannels& channels,
                                           const SystemErrors& errors,
                                           const SfxConfiguration& configuration,
                                           const boost::filesystem::path& targetPath,
                                           const std::wstring& bakedArguments,
                                           const std::wstring& argumentText);
