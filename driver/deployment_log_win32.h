// The deployment log's Windows side: the log file, opened without following links and written a
// whole line at a time under a byte-range lock waited for with a patience, and the clock in the
// user's time zone with the process's ID.
#pragma once

#include "driver/deployment_log.h"

class Win32LogFiles final : public LogFiles {
 public:
  std::unique_ptr<LogFile> open(const std::wstring& path, LogRefusal& refusal) override;
  std::wstring fullPath(const std::wstring& path) override;
};

class Win32Clock final : public Clock {
 public:
  LocalTime now() override;
  std::uint32_t processId() override;
};
