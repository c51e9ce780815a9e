// The deployment log a package made with a log path appends to: one UTF-8 line, stamped with the
// local time, its offset and the run's process ID, for the package itself, each file extracted,
// each message box, the setup's start and end, a cancel, a failed cleanup and the run's exit
// code, written by a thread of its own; with the channels and the process starter that write
// those lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/environment.h"
#include "driver/launcher.h"
#include "driver/run_directory.h"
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

/// The system clock with the user's time zone, and the process whose lines it stamps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
  /// The ID of the run's own process, which each line carries after the time: runs that share a
  /// log are told apart by it.
  virtual std::uint32_t processId() = 0;
};

/// How an append to the log ended.
enum class LogAppend {
  written,
  /// Another program held the lock (or the bytes at the end) for all the patience given;
  /// nothing was written.
  locked,
  failed,
};

/// A log file open for appending.
class LogFile {
 public:
  virtual ~LogFile() = default;
  /// Writes bytes, one whole line, at the file's end as one write that no other run's line gets
  /// into or overwrites, under a lock that every run takes. Waits at most patience for the lock
  /// (and for bytes another program locked), and tells in waited how long it did wait. The
  /// system error code when it failed.
  virtual LogAppend append(const std::string& bytes, std::chrono::milliseconds patience,
                           std::chrono::milliseconds& waited, std::uint32_t& errorCode) = 0;
  /// The path by which the system reaches the open file, every link on the way resolved
  /// (GetFinalPathNameByHandleW's normalised path with its drive, which starts `\\?\` or
  /// `\\?\UNC\`). False, with the system error code, when the system does not tell.
  virtual bool finalPath(std::wstring& path, std::uint32_t& errorCode) = 0;
  /// Removes the file when its open created it, as for a log refused after the open: a refused
  /// log leaves nothing behind, where a link took it least of all.
  virtual void removeIfCreated() = 0;
};

/// Why a log file was not opened.
struct LogRefusal {
  enum class Reason { openFailed, reparsePoint, hardLinked, reachedElsewhere, extractedThere };
  Reason reason = Reason::openFailed;
  /// The system error code (Reason::openFailed).
  std::uint32_t errorCode = 0;
  /// The file's number of hard links (Reason::hardLinked).
  std::uint32_t links = 0;
  /// Where the file opened really is (Reason::reachedElsewhere).
  std::wstring finalPath{};
};

/// Opens log files.
class LogFiles {
 public:
  virtual ~LogFiles() = default;
  /// Opens the file at path for appending, created when missing, without following a link: what
  /// stands there is refused when it is a reparse point (a symbolic link, a junction) or a file
  /// with more than one hard link, so a planted link never takes the lines elsewhere. Others may
  /// read, write, rename and delete the file while it is open. Null, with the reason, when it is
  /// not opened.
  virtual std::unique_ptr<LogFile> open(const std::wstring& path, LogRefusal& refusal) = 0;
  /// The path as the system opens it: made full against the current directory, each `/` a `\`,
  /// `.` and `..` resolved, and each short (8.3) name of what exists on the way in its long form.
  virtual std::wstring fullPath(const std::wstring& path) = 0;
};

/// True when the final path of an open file (LogFile::finalPath) names the file at fullPath
/// (LogFiles::fullPath): the same name to Windows once the `\\?\` or `\\?\UNC\` prefix is
/// read as a person reads it. False when a link or junction in some folder above took the open
/// elsewhere.
bool finalPathNames(const std::wstring& finalPath, const std::wstring& fullPath);

/// How long a run waits in all for the log's lock, held by another program, before it gives the
/// log up: the sum over every line, not for each.
inline constexpr std::chrono::milliseconds logLockBudget{2000};

/// The timestamp that starts each line: ISO 8601 local time with milliseconds and the offset,
/// `2026-12-19T03:04:05.123+01:00` (`+00:00` at UTC).
std::string formatLogTimestamp(const LocalTime& time);

/// One line of the log: the timestamp, a blank, the process ID in brackets, a blank, the text, CR
/// LF
/// (`2026-12-19T03:04:05.123+01:00 [4711] extracted C:\...`); UTF-8 without a byte-order mark
/// (a lone surrogate becomes U+FFFD). Each line break inside the text (CR LF, CR or LF) becomes
/// logLineBreak, so a text of many lines stays one line.
std::string formatLogLine(const LocalTime& time, std::uint32_t processId, const std::wstring& text);

/// What stands in a log line for a line break of its text.
inline constexpr const wchar_t* logLineBreak = L" | ";

/// The run's log. Each line is stamped when it is told and queued; a writer thread of the log's
/// own appends the lines in order, so no call here waits for the file. Lines told before the log
/// is opened are kept and written first. Nothing is written after the file failed once, or after
/// its lock was held by another program for the whole logLockBudget. Every failure is told once
/// on the debugger channel, from the thread that tells the lines, and changes nothing else of
/// the run.
class DeploymentLog {
 public:
  /// A log that logs nothing until it is given a path.
  DeploymentLog(Clock& clock, MessageChannels& debugger, const SystemErrors& errors,
                EnvironmentExpander& environment, LogFiles& files, DirectoryCreator& directories,
                std::chrono::milliseconds lockBudget = logLockBudget);
  /// Drains as drain() does.
  ~DeploymentLog();
  DeploymentLog(const DeploymentLog&) = delete;
  DeploymentLog& operator=(const DeploymentLog&) = delete;

  /// The package's path, its %NAME% references still to expand; from now on lines are kept for
  /// the log. An empty path logs nothing.
  void configure(const std::wstring& configuredPath);

  /// A test of full paths (LogFiles::fullPath) for the files and folders an extraction is about
  /// to write: a log there is refused, so the file the package carries stays whole.
  using ExtractionWrites = std::function<bool(const std::wstring& fullPath)>;

  /// Expands the path and opens the log, then hands the kept lines to the writer; the first
  /// call only. The log's missing folders are made as the target's are, and never removed. A run
  /// calls it once its directories exist, so that the log takes no name that the run is about to
  /// make, and at its end.
  void open(const ExtractionWrites& extractionWrites = {});

  /// `package PATH (NAME VERSION) arguments: TEXT`, a run's first line: the package's full path,
  /// the product its version information names (the parentheses only with a name or a version),
  /// and the person's argument text as typed.
  void package(const std::wstring& path, const PackageProduct& product,
               const std::wstring& argumentText);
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
  /// `cancelled by the user`, once a Cancel (the button, Escape or the close box) stopped the run.
  void cancelled();
  /// `cleanup failed at PATH (error N - TEXT)`: the run's directory was not removed, PATH what
  /// blocked it.
  void cleanupFailed(const std::wstring& path, std::uint32_t errorCode);
  /// `finished with exit code N`, N as the process's unsigned 32-bit exit code.
  void finished(int exitCode);

  /// Waits until the writer has written every line told (at most the lock budget and the
  /// writes themselves) and ends it; a failure it met is told now. Lines told later are not
  /// written.
  void drain();

 private:
  enum class State { unopened, open, closed };

  void write(const std::wstring& text);
  void refuse(const LogRefusal& refusal);
  // Makes the log's missing folders; false after telling the debugger of one not made.
  bool createFolders();
  void writeLines();
  // Tells the debugger of the writer's failure, once; on the thread that tells the lines.
  void tellTrouble();

  std::wstring configuredPath_;
  Clock& clock_;
  MessageChannels& debugger_;
  const SystemErrors& errors_;
  EnvironmentExpander& environment_;
  LogFiles& files_;
  DirectoryCreator& directories_;
  const std::chrono::milliseconds lockBudget_;
  const std::uint32_t processId_;
  std::wstring path_;
  State state_ = State::closed;
  std::vector<std::string> kept_;  // lines told before the open

  // Shared with the writer.
  std::mutex lock_;
  std::condition_variable queued_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::optional<std::wstring> trouble_;

  std::unique_ptr<LogFile> file_;  // the writer's own once it runs
  std::thread writer_;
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
  // Logs the command line, starts, and logs the end.
  template <typename Start>
  StartOutcome logged(const std::wstring& line, Start start);
  void ended(const StartOutcome& outcome);

  ProcessStarter& processes_;
  DeploymentLog& log_;
};
