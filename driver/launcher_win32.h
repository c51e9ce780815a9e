// Process start and wait with CreateProcessW (in a job object, to wait for what it starts too),
// ShellExecuteExW, WaitForSingleObject and GetExitCodeProcess.
#pragma once

#include "driver/launcher.h"

class Win32ProcessStarter final : public ProcessStarter {
 public:
  StartOutcome createProcessAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                    const std::wstring& currentDirectory) override;
  StartOutcome createProcessTreeAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                        const std::wstring& currentDirectory) override;
  StartOutcome shellExecuteAndWait(const std::wstring& file, const std::wstring& parameters,
                                   const std::wstring& directory) override;
  std::wstring installerProgram() const override;
};
