#include "driver/deployment_log.h"

#include <cstdio>
#include <cstdlib>

#include "report/utf8.h"

namespace {

// The text with each line break (CR LF, CR or LF) replaced by logLineBreak.
std::wstring oneLine(const std::wstring& text) {
  std::wstring line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' || text[i] == L'\n') {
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
  const int offset = std::abs(time.utcOffsetMinutes);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year,
                time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string formatLogLine(const LocalTime& time, const std::wstring& text) {
  return formatLogTimestamp(time) + " " + utf8OfUnits(oneLine(text)) + "\r\n";
}

void DeploymentLog::open(const std::wstring& configuredPath, EnvironmentExpander& environment,
                         LogFiles& files) {
  if (configuredPath.empty()) return;
  std::uint32_t errorCode = 0;
  if (!environment.expand(configuredPath, path_, errorCode)) {
    debugger_.debugOutput(formatMessage(message::logNotExpanded, configuredPath, errorCode));
    return;
  }
  LogRefusal refusal;
  file_ = files.open(path_, refusal);
  if (file_) return;
  switch (refusal.reason) {
    case LogRefusal::Reason::reparsePoint:
      debugger_.debugOutput(formatMessage(message::logIsReparsePoint, path_));
      break;
    case LogRefusal::Reason::hardLinked:
      debugger_.debugOutput(formatMessage(message::logIsHardLinked, path_, refusal.links));
      break;
    case LogRefusal::Reason::openFailed:
      debugger_.debugOutput(formatMessage(message::logNotOpened, path_, refusal.errorCode,
                                          errors_.describe(refusal.errorCode, path_)));
      break;
  }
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

void DeploymentLog::finished(int exitCode) {
  write(L"finished with exit code " + std::to_wstring(static_cast<std::uint32_t>(exitCode)));
}

void DeploymentLog::write(const std::wstring& text) {
  if (!file_) return;
  std::uint32_t errorCode = 0;
  if (file_->append(formatLogLine(clock_.now(), text), errorCode)) return;
  file_.reset();
  debugger_.debugOutput(
      formatMessage(message::logNotWritten, path_, errorCode, errors_.describe(errorCode, path_)));
}

void LoggingChannels::showBox(const std::wstring& text, const std::wstring& caption,
                              BoxStyle style) {
  log_.box(caption, text);
  channels_.showBox(text, caption, style);
}

void LoggingChannels::showNarrowBox(const std::string& text, const std::string& caption,
                                    BoxStyle style) {
  log_.box(ansi_.decode(caption), ansi_.decode(text));
  channels_.showNarrowBox(text, caption, style);
}

void LoggingChannels::debugOutput(const std::wstring& text) { channels_.debugOutput(text); }

namespace {

// Without a command line the program is started by its name alone, which is then the line.
std::wstring startedLine(const std::wstring* applicationName, const wchar_t* commandLine) {
  return commandLine != nullptr       ? std::wstring(commandLine)
         : applicationName != nullptr ? L"\"" + *applicationName + L"\""
                                      : std::wstring();
}

}  // namespace

StartOutcome LoggingProcessStarter::createProcessAndWait(const std::wstring* applicationName,
                                                         wchar_t* commandLine,
                                                         const std::wstring& currentDirectory) {
  log_.setupStarting(startedLine(applicationName, commandLine));
  const StartOutcome outcome =
      processes_.createProcessAndWait(applicationName, commandLine, currentDirectory);
  ended(outcome);
  return outcome;
}

StartOutcome LoggingProcessStarter::createProcessTreeAndWait(const std::wstring* applicationName,
                                                             wchar_t* commandLine,
                                                             const std::wstring& currentDirectory) {
  log_.setupStarting(startedLine(applicationName, commandLine));
  const StartOutcome outcome =
      processes_.createProcessTreeAndWait(applicationName, commandLine, currentDirectory);
  ended(outcome);
  return outcome;
}

StartOutcome LoggingProcessStarter::shellExecuteAndWait(const std::wstring& file,
                                                        const std::wstring& parameters,
                                                        const std::wstring& directory) {
  log_.setupStarting(L"\"" + file + L"\"" + (parameters.empty() ? L"" : L" " + parameters));
  const StartOutcome outcome = processes_.shellExecuteAndWait(file, parameters, directory);
  ended(outcome);
  return outcome;
}

void LoggingProcessStarter::ended(const StartOutcome& outcome) {
  if (!outcome.started) return;
  if (outcome.childWait == ChildWait::notTracked) log_.childrenNotWaited(outcome.childWaitError);
  // A setup whose end was not seen has no code: its box says so.
  if (!outcome.waitFailed) log_.setupExited(outcome.exitCode);
}

std::wstring LoggingProcessStarter::installerProgram() const {
  return processes_.installerProgram();
}
