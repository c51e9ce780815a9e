// The deployment log's Windows side: the log file, opened without following links and written a
// whole line at a time under a byte-range lock, and the clock in the user's time zone.
#pragma once

#include "driver/deployment_log.h"

class Win32LogFiles final : public LogFiles {
 public:
  std::unique_ptr<LogFile> open(const std::wstring& path, LogRefusal& refusal) override;
};

class Win32Clock final : public Clock {
 public:
  LocalTime now() override;
};
