// The package's choice of what a setup's end is: the setup alone, or the setup and every process
// it started, for setups that start another program and return.
#pragma once

#include "driver/launcher.h"

/// Starts through the starter it wraps, each program created through createProcessTreeAndWait
/// once told to wait for children; a start through the shell then waits for the program alone,
/// and its outcome says so (childWait notTracked, error 0). Untold, it passes every call on as
/// it is.
class ChildWaitingStarter final : public ProcessStarter {
 public:
  explicit ChildWaitingStarter(ProcessStarter& processes) : processes_(processes) {}

  /// Whether the starts that follow wait for the setup's children.
  void waitForChildren(bool on) { waitForChildren_ = on; }

  StartOutcome createProcessAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                    const std::wstring& currentDirectory) override;
  StartOutcome createProcessTreeAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                        const std::wstring& currentDirectory) override;
  StartOutcome shellExecuteAndWait(const std::wstring& file, const std::wstring& parameters,
                                   const std::wstring& directory) override;
  std::wstring installerProgram() const override;

 private:
  ProcessStarter& processes_;
  bool waitForChildren_ = false;
};
