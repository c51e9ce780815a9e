// Normal mode's last phase: start the inner setup from the target directory, wait for it, and
// remove the target directory with everything in it.
#pragma once

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/configuration.h"

class MessageChannels;

/// Whether a process started, and the system error code when it did not.
struct StartOutcome {
  bool started;
  std::uint32_t errorCode;
};

/// Starts programs and waits for them without a time-out, closing their handles at once.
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
};

/// The system's error code for a program that requires elevation.
inline constexpr std::uint32_t errorElevationRequired = 740;

/// True for a path that Windows sees with both a root name and a root directory (C:\x,
/// \\server\share\x, \\?\C:\x), judged by Windows rules on every platform.
bool isWindowsAbsolute(const std::wstring& path);

/// launchFile when it is absolute, else joined to the target path.
boost::filesystem::path launchPathOf(const std::wstring& launchFile,
                                     const boost::filesystem::path& targetPath);

/// Shows the cleanup failure: the error's first path (quoted), its code (category:value) and
/// its description; returns the exit code that follows.
int reportCleanupFailure(MessageChannels& channels,
                         const boost::filesystem::filesystem_error& error);

/// Removes the target directory with everything in it; the exit code (0, or 4 after a report).
int removeTargetDirectory(MessageChannels& channels, const boost::filesystem::path& targetPath);

/// Starts the inner setup (through the shell when it requires elevation), waits for it and
/// removes the target directory; returns the exit code of the run (0, 2 or 4).
int runInnerSetup(ProcessStarter& processes, MessageChannels& channels,
                  const SfxConfiguration& configuration, const boost::filesystem::path& targetPath,
                  const std::wstring& argumentText);
