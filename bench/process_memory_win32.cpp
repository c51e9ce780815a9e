#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include "bench/process_memory.h"

namespace {

PROCESS_MEMORY_COUNTERS counters() {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  return memory;
}

}  // namespace

std::size_t residentBytes() { return counters().WorkingSetSize; }

std::size_t peakResidentBytes() { return counters().PeakWorkingSetSize; }

bool resetPeakResident() { return false; }
