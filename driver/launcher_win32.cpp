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

}  // namespace

StartOutcome Win32ProcessStarter::createProcessAndWait(const std::wstring* applicationName,
                                                       wchar_t* commandLine,
                                                       const std::wstring& currentDirectory) {
  // No flags: the inner setup starts in the system's default window state with default handles.
  STARTUPINFOW startupInfo{};
  startupInfo.cb = sizeof(startupInfo);
  PROCESS_INFORMATION processInformation{};
  const BOOL created = CreateProcessW(
      /*lpApplicationName=*/applicationName ? applicationName->c_str() : nullptr,
      /*lpCommandLine=*/commandLine,
      /*lpProcessAttributes=*/nullptr,
      /*lpThreadAttributes=*/nullptr,
      /*bInheritHandles=*/TRUE,
      /*dwCreationFlags=*/0,
      /*lpEnvironment=*/nullptr,
      /*lpCurrentDirectory=*/currentDirectory.c_str(), &startupInfo, &processInformation);
  if (!created) return {false, GetLastError()};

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
