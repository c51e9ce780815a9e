// The deployment log a package made with a log path appends to: one UTF-8 line, stamped with the
// local time and its offset, for each file extracted, each message box, the setup's start and
// the run's exit code; with the channels and the process starter that write those lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/environment.h"
#include "driver/launcher.h"
#include "report/ansi_decoder.h"
#include "report/messages.h"
#include "report/system_errors.h"

/// A moment as the user's clock shows it: the local date and time to the millisecond, and how far
/// that local time is ahead of UTC, in minutes (negative west of Greenwich).
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utcOffsetMinutes = 0;
};

/// The system clock with the user's time zone.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
};

/// A log file open for appending.
class LogFile {
 public:
  virtual ~LogFile() = default;
  /// Writes bytes, one whole line, at the file's end as one write that no other run's line gets
  /// into or overwrites. False, with the system error code, when it could not be written.
  virtual bool append(const std::string& bytes, std::uint32_t& errorCode) = 0;
};

/// Why a log file was not opened.
struct LogRefusal {
  enum class Reason { openFailed, reparsePoint, hardLinked };
  Reason reason = Reason::openFailed;
  /// The system error code (Reason::openFailed).
  std::uint32_t errorCode = 0;
  /// The file's number of hard links (Reason::hardLinked).
  std::uint32_t links = 0;
};

/// Opens log files.
class LogFiles {
 public:
  virtual ~LogFiles() = default;
  /// Opens the file at path for appending, created when missing, without following a link: what
  /// stands there is refused when it is a reparse point (a symbolic link, a junction) or a file
  /// with more than one hard link, so a planted link never takes the lines elsewhere. Null, with
  /// the reason, when it is not opened.
  virtual std::unique_ptr<LogFile> open(const std::wstring& path, LogRefusal& refusal) = 0;
};

/// The timestamp that starts each line: ISO 8601 local time with milliseconds and the offset,
/// `2026-12-19T03:04:05.123+01:00` (`+00:00` at UTC).
std::string formatLogTimestamp(const LocalTime& time);

/// One line of the log: the timestamp, a blank, the text, CR LF; UTF-8 without a byte-order mark
/// (a lone surrogate becomes U+FFFD). Each line break inside the text (CR LF, CR or LF) becomes
/// logLineBreak, so a text of many lines stays one line.
std::string formatLogLine(const LocalTime& time, const std::wstring& text);

/// What stands in a log line for a line break of its text.
inline constexpr const wchar_t* logLineBreak = L" | ";

/// The run's log: writes nothing until opened, and nothing after the file failed once. Every
/// failure is told once on the debugger channel and changes nothing else of the run.
class DeploymentLog {
 public:
  DeploymentLog(Clock& clock, MessageChannels& debugger, const SystemErrors& errors)
      : clock_(clock), debugger_(debugger), errors_(errors) {}

  /// Opens the log at the package's path, its %NAME% references expanded; nothing when the
  /// path is empty.
  void open(const std::wstring& configuredPath, EnvironmentExpander& environment, LogFiles& files);

  /// `extracted PATH`
  void fileExtracted(const std::wstring& path);
  /// `box [CAPTION] TEXT`, as an unattended run tells the debugger of a box.
  void box(const std::wstring& caption, const std::wstring& text);
  /// `unattended by the quiet switch SWITCH`, the package's spelling of the switch given.
  void quietSwitch(const std::wstring& quietSwitch);
  /// `starting COMMAND-LINE`, before each attempt to start the setup.
  void setupStarting(const std::wstring& commandLine);
  /// That the setup's own processes are not waited for, though the package asks for it: the
  /// system error code why, or 0 for a start through the shell.
  void childrenNotWaited(std::uint32_t errorCode);
  /// `setup exited with code N`, once the setup (or, waited for with its children, the last of
  /// them) has ended, before the cleanup: N is the setup's own code, unsigned.
  void setupExited(std::uint32_t exitCode);
  /// `finished with exit code N`, N as the process's unsigned 32-bit exit code.
  void finished(int exitCode);

 private:
  void write(const std::wstring& text);

  Clock& clock_;
  MessageChannels& debugger_;
  const SystemErrors& errors_;
  std::unique_ptr<LogFile> file_;
  std::wstring path_;
};

/// Writes each box to the log, then shows it through the channels it wraps; narrow boxes are
/// logged as the ANSI code page decodes them. Debugger texts pass unlogged.
class LoggingChannels final : public MessageChannels {
 public:
  LoggingChannels(MessageChannels& channels, const AnsiDecoder& ansi, DeploymentLog& log)
      : channels_(channels), ansi_(ansi), log_(log) {}
  void showBox(const std::wstring& text, const std::wstring& caption, BoxStyle style) override;
  void showNarrowBox(const std::string& text, const std::string& caption, BoxStyle style) override;
  void debugOutput(const std::wstring& text) override;

 private:
  MessageChannels& channels_;
  const AnsiDecoder& ansi_;
  DeploymentLog& log_;
};

/// Writes the command line of each start to the log, then starts through the starter it wraps;
/// after it, a setup whose child processes were to be waited for but could not be is logged as
/// such, and then the setup's exit code.
class LoggingProcessStarter final : public ProcessStarter {
 public:
  LoggingProcessStarter(ProcessStarter& processes, DeploymentLog& log)
      : processes_(processes), log_(log) {}
  StartOutcome createProcessAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                    const std::wstring& currentDirectory) override;
  StartOutcome createProcessTreeAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                        const std::wstring& currentDirectory) override;
  StartOutcome shellExecuteAndWait(const std::wstring& file, const std::wstring& parameters,
                                   const std::wstring& directory) override;
  std::wstring installerProgram() const override;

 private:
  void ended(const StartOutcome& outcome);

  ProcessStarter& processes_;
  DeploymentLog& log_;
};
