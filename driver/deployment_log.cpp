/*
 * Turns the events of a run into stamped lines and appends them to a file on a second thread. The
 * event methods build their text and pass it to write, which drops it, keeps it or queues it
 * depending on the state; writeLines takes the queue in batches and appends. A log goes through
 * configure, open and drain in that order, and a failed open leaves it closed. The queue, the stop
 * flag and the trouble text are shared under one mutex, and the writer's failures travel back as
 * text for the telling thread to report. The wrappers at the end log boxes and process starts
 * before passing them on.
 */
#include "driver/deployment_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

#include "payload/windows_paths.h"
#include "payload/worker_thread.h"
#include "report/utf8.h"

namespace {

// The text with each line break (CR LF, CR or LF) replaced by logLineBreak.
std::wstring oneLine(const std::wstring& text) {
  std::wstring line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') {
      // Skips the LF of a pair, so "a\r\nb" gives one separator, while "\n\r" or "\n\n" gives two.
      if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      line += logLineBreak;
    } else {
      line.push_back(text[i]);
    }
  }
  return line;
}

}  // namespace

std::string formatLogTimestamp(const LocalTime& time) {
  // The sign is printed on its own from the original value, because the hours alone would lose it:
  // -30 gives 0 hours and 30 minutes, written "-00:30", and -90 gives "-01:30".
  const int offset = std::abs(time.utcOffsetMinutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year,
                time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string formatLogLine(const LocalTime& time, std::uint32_t processId,
                          const std::wstring& text) {
  // Breaks are replaced before the ending is added, so the only CR LF in a line is the one that
  // ends it.
  return formatLogTimestamp(time) + " [" + std::to_string(processId) + "] " +
         utf8OfUnits(oneLine(text)) + "\r\n";
}

bool finalPathNames(const std::wstring& finalPath, const std::wstring& fullPath) {
  return sameToWindows(withoutExtendedPrefix(finalPath), withoutExtendedPrefix(fullPath));
}

DeploymentLog::DeploymentLog(Clock& clock, MessageChannels& debugger, const SystemErrors& errors,
                             EnvironmentExpander& environment, LogFiles& files,
                             DirectoryCreator& directories, std::chrono::milliseconds lockBudget)
    : clock_(clock),
      debugger_(debugger),
      errors_(errors),
      environment_(environment),
      files_(files),
      directories_(directories),
      lockBudget_(lockBudget),
      processId_(clock.processId()) {}

DeploymentLog::~DeploymentLog() { drain(); }

void DeploymentLog::configure(const std::wstring& configuredPath) {
  configuredPath_ = configuredPath;
  // Only an unopened log keeps lines, so this has to run before the first line that should be
  // logged.
  state_ = configuredPath.empty() ? State::closed : State::unopened;
}

void DeploymentLog::open(const ExtractionWrites& extractionWrites) {
  if (state_ != State::unopened) return;
  // Closed until everything below has succeeded: each early return then leaves a log that drops
  // its lines, and a second call does nothing.
  state_ = State::closed;
  std::vector<std::string> kept;
  // Taken out of the member at once, so the kept lines are freed on every refusal and reach the
  // queue only if the open succeeds.
  kept.swap(kept_);
  std::uint32_t errorCode = 0;
  if (!environment_.expand(configuredPath_, path_, errorCode)) {
    debugger_.debugOutput(formatMessage(message::logNotExpanded, configuredPath_, errorCode));
    return;
  }
  // Opening first would make the name, which a file the package carries must then displace.
  if (extractionWrites && extractionWrites(files_.fullPath(path_))) {
    refuse({LogRefusal::Reason::extractedThere});
    return;
  }
  LogRefusal refusal;
  std::unique_ptr<LogFile> file = files_.open(path_, refusal);
  // A folder on the way is missing: it is made, and the open tried once more.
  if (!file && refusal.reason == LogRefusal::Reason::openFailed &&
      refusal.errorCode == errorPathNotFound) {
    if (!createFolders()) return;
    // The second try overwrites the refusal, so what is told below is the reason that still holds
    // after the folders were made.
    file = files_.open(path_, refusal);
  }
  if (!file) {
    refuse(refusal);
    return;
  }
  // The last name is opened itself, never followed; a link in a folder above it is followed by
  // the system all the same, which the path it reached the file by tells.
  std::wstring finalPath;
  if (!file->finalPath(finalPath, errorCode)) {
    file->removeIfCreated();
    refuse({LogRefusal::Reason::openFailed, errorCode});
    return;
  }
  if (!finalPathNames(finalPath, files_.fullPath(path_))) {
    file->removeIfCreated();
    refuse({LogRefusal::Reason::reachedElsewhere, 0, 0, withoutExtendedPrefix(finalPath)});
    return;
  }
  file_ = std::move(file);
  // No lock is needed, as the writer does not exist yet. The file and the kept lines must both be
  // in place before it starts, since it uses them straight away and the kept lines have to come
  // first.
  queue_.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  try {
    writer_ = startWorkerThread([this] { writeLines(); });
  } catch (const std::system_error& error) {
    // With no thread to write them, the file is let go and the lines are dropped; the state is
    // still closed, so later lines are dropped too.
    file_.reset();
    queue_.clear();
    const auto code = static_cast<std::uint32_t>(error.code().value());
    debugger_.debugOutput(
        formatMessage(message::logNotWritten, path_, code, errors_.describe(code, path_)));
    return;
  }
  state_ = State::open;
}

bool DeploymentLog::createFolders() {
  // Works on the full path, so a relative log path also yields the folder it really lies in.
  const std::wstring folder = parentDirectoryOf(files_.fullPath(path_));
  // A path of no folder fails as the open said.
  if (folder.empty()) return true;
  std::vector<std::wstring> created;
  const std::optional<CreationFailure> failure = createDirectories(
      directories_, directories_.extendedPath(folder), /*runsOwn=*/false, created);
  // Another run that logs there may have made the last folder a moment ago. The folders stay:
  // other runs log there too.
  if (!failure ||
      (failure->errorCode == errorAlreadyExists && directories_.isDirectory(failure->path))) {
    return true;
  }
  const std::wstring shown = withoutExtendedPrefix(failure->path);
  debugger_.debugOutput(formatMessage(message::logFolderNotCreated, path_, shown,
                                      failure->errorCode,
                                      errors_.describe(failure->errorCode, shown)));
  return false;
}

// Only tells the reason; open has already set the state to closed before it calls this.
void DeploymentLog::refuse(const LogRefusal& refusal) {
  switch (refusal.reason) {
    case LogRefusal::Reason::reparsePoint:
      debugger_.debugOutput(formatMessage(message::logIsReparsePoint, path_));
      break;
    case LogRefusal::Reason::hardLinked:
      debugger_.debugOutput(formatMessage(message::logIsHardLinked, path_, refusal.links));
      break;
    case LogRefusal::Reason::reachedElsewhere:
      debugger_.debugOutput(formatMessage(message::logReachedElsewhere, path_, refusal.finalPath));
      break;
    case LogRefusal::Reason::extractedThere:
      debugger_.debugOutput(formatMessage(message::logExtractedThere, path_));
      break;
    case LogRefusal::Reason::openFailed:
      debugger_.debugOutput(formatMessage(message::logNotOpened, path_, refusal.errorCode,
                                          errors_.describe(refusal.errorCode, path_)));
      break;
  }
}

void DeploymentLog::package(const std::wstring& path, const PackageProduct& product,
                            const std::wstring& argumentText) {
  std::wstring named = product.name;
  // Name "Foo" and version "1.2" give "(Foo 1.2)", a version alone gives "(1.2)", and neither
  // gives no parentheses at all.
  if (!product.version.empty()) named += (named.empty() ? L"" : L" ") + product.version;
  write(L"package " + path + (named.empty() ? L"" : L" (" + named + L")") + L" arguments:" +
        (argumentText.empty() ? L"" : L" " + argumentText));
}

void DeploymentLog::fileExtracted(const std::wstring& path) { write(L"extracted " + path); }

void DeploymentLog::box(const std::wstring& caption, const std::wstring& text) {
  write(L"box [" + caption + L"] " + text);
}

void DeploymentLog::quietSwitch(const std::wstring& quietSwitch) {
  write(L"unattended by the quiet switch " + quietSwitch);
}

void DeploymentLog::setupStarting(const std::wstring& commandLine) {
  write(L"starting " + commandLine);
}

void DeploymentLog::childrenNotWaited(std::uint32_t errorCode) {
  if (errorCode == 0) {
    write(
        L"the setup was started through the shell, in no job: only the setup is waited for, not "
        L"the processes it starts");
  } else {
    write(L"the setup's processes could not be put in a job (error " + std::to_wstring(errorCode) +
          L" - " + errors_.describe(errorCode, L"") +
          L"): only the setup is waited for, not the processes it starts");
  }
}

void DeploymentLog::setupExited(std::uint32_t exitCode) {
  write(L"setup exited with code " + std::to_wstring(exitCode));
}

void DeploymentLog::cancelled() { write(L"cancelled by the user"); }

void DeploymentLog::cleanupFailed(const std::wstring& path, std::uint32_t errorCode) {
  write(L"cleanup failed at " + path + L" (error " + std::to_wstring(errorCode) + L" - " +
        errors_.describe(errorCode, path) + L")");
}

void DeploymentLog::finished(int exitCode) {
  // The cast shows a negative code as Windows does: -1 is logged as 4294967295.
  write(L"finished with exit code " + std::to_wstring(static_cast<std::uint32_t>(exitCode)));
}

// Stamps the line on the calling thread, so it carries the time of the event and not of the disk
// write. The state and the kept lines are used without the lock, which holds only as long as one
// thread tells all the lines.
void DeploymentLog::write(const std::wstring& text) {
  if (state_ == State::closed) return;
  std::string line = formatLogLine(clock_.now(), processId_, text);
  if (state_ == State::unopened) {
    kept_.push_back(std::move(line));
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(line));
  }
  queued_.notify_one();
  // A failure the writer met with an earlier line is reported here, at the next line told, or else
  // by drain.
  tellTrouble();
}

void DeploymentLog::drain() {
  // There is no thread when the log never opened or was already drained, which makes a second
  // call, such as the destructor's, harmless.
  if (!writer_.joinable()) return;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, so the writer cannot test its condition, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  queued_.notify_one();
  writer_.join();
  state_ = State::closed;
  // Comes after the join, because the writer may still fail on its very last lines.
  tellTrouble();
}

void DeploymentLog::tellTrouble() {
  std::optional<std::wstring> text;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    // The swap empties the shared text, so each failure is told once; the debugger is called after
    // the lock is released and never holds up the writer.
    text.swap(trouble_);
  }
  if (text) debugger_.debugOutput(*text);
}

// The writer: takes what is queued at once, and appends it line by line, in order. The lock's
// waits add up against the budget over the whole run, so a lock another program never lets go
// costs the run the budget once, not once per line.
void DeploymentLog::writeLines() {
  std::chrono::milliseconds waitedInAll{0};
  for (;;) {
    std::deque<std::string> lines;
    {
      std::unique_lock<std::mutex> guard(lock_);
      queued_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      // Stops only when nothing is queued, so lines queued before the stop request are still
      // written.
      if (queue_.empty()) return;
      // The whole batch is taken in one swap, so the lock is free during the file writes and
      // tellers can go on queueing.
      lines.swap(queue_);
    }
    for (const std::string& line : lines) {
      // After a failure the file is gone: the rest of the batch is dropped, and later batches are
      // still taken and discarded, so the queue does not grow and the stop is still seen.
      if (!file_) break;
      std::chrono::milliseconds waited{0};
      std::uint32_t errorCode = 0;
      LogAppend outcome = LogAppend::failed;
      try {
        outcome =
            file_->append(line, std::max(lockBudget_ - waitedInAll, std::chrono::milliseconds(0)),
                          waited, errorCode);
      } catch (const std::bad_alloc&) {
        errorCode = 14;  // ERROR_OUTOFMEMORY
      }
      waitedInAll += waited;
      if (outcome == LogAppend::written) continue;
      file_.reset();
      std::wstring text = outcome == LogAppend::locked
                              ? formatMessage(message::logLockedByOther, path_,
                                              static_cast<long long>(waitedInAll.count()))
                              : formatMessage(message::logNotWritten, path_, errorCode,
                                              errors_.describe(errorCode, path_));
      const std::lock_guard<std::mutex> guard(lock_);
      trouble_ = std::move(text);
    }
  }
}

void LoggingChannels::showBox(const std::wstring& text, const std::wstring& caption,
                              BoxStyle style) {
  // Logged first, so the stamp is the moment before the box is shown, however long the call below
  // takes. Note that the log takes the caption before the text.
  log_.box(caption, text);
  channels_.showBox(text, caption, style);
}

void LoggingChannels::showNarrowBox(const std::string& text, const std::string& caption,
                                    BoxStyle style) {
  log_.box(ansi_.decode(caption), ansi_.decode(text));
  // The original bytes go on unchanged; the decoding serves the log alone.
  channels_.showNarrowBox(text, caption, style);
}

void LoggingChannels::debugOutput(const std::wstring& text) { channels_.debugOutput(text); }

namespace {

// Without a command line the program is started by its name alone, which is then the line.
std::wstring startedLine(const std::wstring* applicationName, const wchar_t* commandLine) {
  // Copies the text, so the log does not depend on the writable buffer that is handed to the start
  // afterwards.
  return commandLine != nullptr       ? std::wstring(commandLine)
         : applicationName != nullptr ? L"\"" + *applicationName + L"\""
                                      : std::wstring();
}

}  // namespace

// Shared by the three ways to start: the line is written before the start, so an attempt that
// fails still leaves its trace, and the outcome goes back to the caller unchanged.
template <typename Start>
StartOutcome LoggingProcessStarter::logged(const std::wstring& line, Start start) {
  log_.setupStarting(line);
  const StartOutcome outcome = start();
  ended(outcome);
  return outcome;
}

StartOutcome LoggingProcessStarter::createProcessAndWait(const std::wstring* applicationName,
                                                         wchar_t* commandLine,
                                                         const std::wstring& currentDirectory) {
  return logged(startedLine(applicationName, commandLine), [&] {
    return processes_.createProcessAndWait(applicationName, commandLine, currentDirectory);
  });
}

StartOutcome LoggingProcessStarter::createProcessTreeAndWait(const std::wstring* applicationName,
                                                             wchar_t* commandLine,
                                                             const std::wstring& currentDirectory) {
  return logged(startedLine(applicationName, commandLine), [&] {
    return processes_.createProcessTreeAndWait(applicationName, commandLine, currentDirectory);
  });
}

StartOutcome LoggingProcessStarter::shellExecuteAndWait(const std::wstring& file,
                                                        const std::wstring& parameters,
                                                        const std::wstring& directory) {
  // Joined for the log only, as in "C:\a.msi" /q with the file in quotes; the call itself gets
  // file and parameters separately.
  return logged(L"\"" + file + L"\"" + (parameters.empty() ? L"" : L" " + parameters),
                [&] { return processes_.shellExecuteAndWait(file, parameters, directory); });
}

void LoggingProcessStarter::ended(const StartOutcome& outcome) {
  // A failed attempt has no end to log, so its "starting" line stands alone, and a further attempt
  // adds one of its own.
  if (!outcome.started) return;
  if (outcome.childWait == ChildWait::notTracked) log_.childrenNotWaited(outcome.childWaitError);
  // A setup whose end was not seen has no code: its box says so.
  if (!outcome.waitFailed) log_.setupExited(outcome.exitCode);
}

std::wstring LoggingProcessStarter::installerProgram() const {
  return processes_.installerProgram();
}
