#include "driver/launcher_win32.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

#include "payload/unique_handle_win32.h"

namespace {

// Waits for the started process to end and reads its exit code; a wait or read that fails is
// the outcome, with the system's error code, never an exit code of 0.
StartOutcome waitForEnd(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
    return {true, GetLastError(), 0, /*waitFailed=*/true};
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, &exitCode))
    return {true, GetLastError(), 0, /*waitFailed=*/true};
  return {true, 0, exitCode};
}

// A job of its own for the setup, its end reported to a completion port; none, with the system's
// reason, when it cannot be made. A process may leave it (CREATE_BREAKAWAY_FROM_JOB) and is then
// not waited for.
struct SetupJob {
  UniqueHandle job;
  UniqueHandle port;
  DWORD errorCode = 0;
};

SetupJob makeSetupJob() {
  SetupJob made;
  made.job.reset(CreateJobObjectW(nullptr, nullptr));
  if (!made.job) {
    made.errorCode = GetLastError();
    return made;
  }
  made.port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
  association.CompletionKey = made.job.get();
  association.CompletionPort = made.port.get();
  if (!made.port ||
      !SetInformationJobObject(made.job.get(), JobObjectAssociateCompletionPortInformation,
                               &association, sizeof(association))) {
    made.errorCode = GetLastError();
    made.job.reset();
    made.port.reset();
    return made;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  SetInformationJobObject(made.job.get(), JobObjectExtendedLimitInformation, &limits,
                          sizeof(limits));
  return made;
}

// Waits until the job's last process has ended: the port's message says so, and the count is
// looked at each second besides, so that a message the system did not send (or sent before the
// wait began) keeps no run waiting for ever. Where neither tells anything, the wait ends.
void waitUntilEmpty(const SetupJob& job) {
  bool portAnswers = true;
  for (;;) {
    if (portAnswers) {
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED overlapped = nullptr;
      if (GetQueuedCompletionStatus(job.port.get(), &message, &key, &overlapped, 1000)) {
        if (key == reinterpret_cast<ULONG_PTR>(job.job.get()) &&
            message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
          return;
      } else if (GetLastError() != WAIT_TIMEOUT) {
        portAnswers = false;
      }
    } else {
      Sleep(1000);
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    const bool counted =
        QueryInformationJobObject(job.job.get(), JobObjectBasicAccountingInformation, &accounting,
                                  sizeof(accounting), nullptr) != FALSE;
    if (counted && accounting.ActiveProcesses == 0) return;
    if (!counted && !portAnswers) return;
  }
}

// CreateProcessW with the stub's handles and environment, and these flags.
BOOL createProcess(const std::wstring* applicationName, wchar_t* commandLine,
                   const std::wstring& currentDirectory, DWORD flags,
                   PROCESS_INFORMATION& processInformation) {
  STARTUPINFOW startupInfo{};
  startupInfo.cb = sizeof(startupInfo);
  return CreateProcessW(
      /*lpApplicationName=*/applicationName ? applicationName->c_str() : nullptr,
      /*lpCommandLine=*/commandLine,
      /*lpProcessAttributes=*/nullptr,
      /*lpThreadAttributes=*/nullptr,
      /*bInheritHandles=*/TRUE,
      /*dwCreationFlags=*/flags,
      /*lpEnvironment=*/nullptr,
      /*lpCurrentDirectory=*/currentDirectory.c_str(), &startupInfo, &processInformation);
}

}  // namespace

StartOutcome Win32ProcessStarter::createProcessTreeAndWait(const std::wstring* applicationName,
                                                           wchar_t* commandLine,
                                                           const std::wstring& currentDirectory) {
  SetupJob job = makeSetupJob();
  // Suspended, so that nothing it starts runs before it is in the job.
  const bool suspended = static_cast<bool>(job.job);
  PROCESS_INFORMATION processInformation{};
  if (!createProcess(applicationName, commandLine, currentDirectory,
                     suspended ? CREATE_SUSPENDED : 0, processInformation)) {
    return {false, GetLastError()};
  }
  const UniqueHandle thread(processInformation.hThread);
  const UniqueHandle process(processInformation.hProcess);
  if (job.job && !AssignProcessToJobObject(job.job.get(), process.get())) {
    // Before Windows 8, a stub that runs in a job of its caller's cannot nest one.
    job.errorCode = GetLastError();
    job.job.reset();
  }
  if (suspended && ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    // A setup that never runs would be waited for forever.
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return {false, error};
  }

  StartOutcome outcome = waitForEnd(process.get());
  if (!job.job) {
    outcome.childWait = ChildWait::notTracked;
    outcome.childWaitError = job.errorCode;
    return outcome;
  }
  if (!outcome.waitFailed) waitUntilEmpty(job);
  outcome.childWait = ChildWait::waited;
  return outcome;
}

StartOutcome Win32ProcessStarter::createProcessAndWait(const std::wstring* applicationName,
                                                       wchar_t* commandLine,
                                                       const std::wstring& currentDirectory) {
  // No flags: the inner setup starts in the system's default window state with default handles.
  PROCESS_INFORMATION processInformation{};
  if (!createProcess(applicationName, commandLine, currentDirectory, 0, processInformation))
    return {false, GetLastError()};

  // Declared thread first so that the process handle is closed first, both as the wait ends.
  const UniqueHandle thread(processInformation.hThread);
  const UniqueHandle process(processInformation.hProcess);
  return waitForEnd(process.get());
}

StartOutcome Win32ProcessStarter::shellExecuteAndWait(const std::wstring& file,
                                                      const std::wstring& parameters,
                                                      const std::wstring& directory) {
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  // NOASYNC: the start, consent prompt included, is complete when the call returns. FLAG_NO_UI:
  // the shell shows no error box of its own, since the run reports the failure once, itself.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = nullptr;
  execute.lpFile = file.c_str();
  execute.lpParameters = parameters.c_str();
  execute.lpDirectory = directory.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute)) return {false, GetLastError()};

  // The shell hands back no process when it passed the start to a running program.
  const UniqueHandle process(execute.hProcess);
  if (!process) return {true, 0, 0};
  return waitForEnd(process.get());
}

std::wstring Win32ProcessStarter::installerProgram() const {
  // The system's own record of its directory, not a variable of the environment the stub was
  // started with, which its caller chose.
  std::wstring directory(MAX_PATH, L'\0');
  UINT length = GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
  if (length > directory.size()) {
    directory.resize(length);
    length = GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
  }
  directory.resize(length);
  return directory + L"\\msiexec.exe";
}
