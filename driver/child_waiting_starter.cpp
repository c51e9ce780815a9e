#include "driver/child_waiting_starter.h"

StartOutcome ChildWaitingStarter::createProcessAndWait(const std::wstring* applicationName,
                                                       wchar_t* commandLine,
                                                       const std::wstring& currentDirectory) {
  if (waitForChildren_)
    return processes_.createProcessTreeAndWait(applicationName, commandLine, currentDirectory);
  return processes_.createProcessAndWait(applicationName, commandLine, currentDirectory);
}

StartOutcome ChildWaitingStarter::createProcessTreeAndWait(const std::wstring* applicationName,
                                                           wchar_t* commandLine,
                                                           const std::wstring& currentDirectory) {
  return processes_.createProcessTreeAndWait(applicationName, commandLine, currentDirectory);
}

StartOutcome ChildWaitingStarter::shellExecuteAndWait(const std::wstring& file,
                                                      const std::wstring& parameters,
                                                      const std::wstring& directory) {
  StartOutcome outcome = processes_.shellExecuteAndWait(file, parameters, directory);
  // The shell hands back a process already running, elevated where this one is not: too late
  // for a job to hold what it starts, and out of this process's reach.
  if (waitForChildren_ && outcome.started) {
    outcome.childWait = ChildWait::notTracked;
    outcome.childWaitError = 0;
  }
  return outcome;
}

std::wstring ChildWaitingStarter::installerProgram() const { return processes_.installerProgram(); }
