// Normal mode's last phase: start the inner setup from the run's directory, wait for it, remove
// that directory with everything in it, and end with the setup's own exit code.
#pragma once

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/configuration.h"

class MessageChannels;

/// Whether a process started, the system error code when it did not, and the exit code it ended
/// with when it did (0 when the system handed back no process to ask).
struct StartOutcome {
  bool started;
  std::uint32_t errorCode;
  std::uint32_t exitCode = 0;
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
  /// Starts through the shell, which may ask the user to consent to elevation.
  virtual StartOutcome shellExecuteAndWait(const std::wstring& file, const std::wstring& parameters,
                                           const std::wstring& directory) = 0;
  /// The full path of the Windows Installer's program, msiexec.exe in the system directory.
  virtual std::wstring installerProgram() const = 0;
};

/// Lets time pass between the cleanup's attempts.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

/// Sleeps on the calling thread.
class ThreadSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds duration) override;
};

/// The system's error code for a program that requires elevation.
inline constexpr std::uint32_t errorElevationRequired = 740;

/// The Windows Installer's option for a launch path ending in .msi (/i, install) or .msp (/p,
/// apply a patch), without regard to case; null for any other file.
const wchar_t* installerOptionOf(const boost::filesystem::path& launchPath);

/// True for the errors that a file still held for a moment gives (a sharing violation, denied
/// access, a directory not yet empty), after which the cleanup tries again.
bool isTransientCleanupError(const boost::system::error_code& error);

/// The pauses before each further attempt of the cleanup: growing, 10 seconds in all.
std::vector<std::chrono::milliseconds> cleanupPauses();

/// launchFile when it is absolute by Windows rules (isWindowsAbsolute), else joined to the
/// target path.
boost::filesystem::path launchPathOf(const std::wstring& launchFile,
                                     const boost::filesystem::path& targetPath);

/// Shows the cleanup failure: the error's first path (quoted), its code (category:value) and
/// its description; returns the exit code that follows.
int reportCleanupFailure(MessageChannels& channels,
                         const boost::filesystem::filesystem_error& error);

/// Removes the target directory with everything in it, trying again after each of the
/// cleanupPauses while the failure is transient; the exit code (0, or 4 after a report of the
/// last failure).
int removeTargetDirectory(MessageChannels& channels, Sleeper& sleeper,
                          const boost::filesystem::path& targetPath);

/// Starts the inner setup (an .msi or .msp through msiexec.exe; through the shell when it
/// requires elevation), waits for it and removes the target directory; returns the exit code of
/// the run: the setup's own once it ran and the directory is gone, else 2 or 4.
int runInnerSetup(ProcessStarter& processes, Sleeper& sleeper, MessageChannels& channels,
                  const SfxConfiguration& configuration, const boost::filesystem::path& targetPath,
                  const std::wstring& argumentText);
