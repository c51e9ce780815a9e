// The records of runs under way, as values of a registry key: one value a directory.
#pragma once

#include "driver/run_directory.h"

/// Keeps the records under Software\sfx-stub\Runs of HKEY_CURRENT_USER, or of
/// HKEY_LOCAL_MACHINE for an elevated process: a record makes a later run remove what it names,
/// so an elevated run takes records only from where programs without elevation cannot write.
class Win32RunRecords final : public RunRecords {
 public:
  explicit Win32RunRecords(bool elevated) : elevated_(elevated) {}
  std::vector<std::pair<std::wstring, std::wstring>> list() override;
  bool add(const std::wstring& directory, const std::wstring& text) override;
  void remove(const std::wstring& directory) override;
  std::optional<ProcessStamp> currentProcess() override;
  bool processRuns(const ProcessStamp& process) override;

 private:
  bool elevated_;
};
