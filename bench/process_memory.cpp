#include "bench/process_memory.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes; 0 when it is missing.
std::size_t statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return std::stoul(line.substr(name.size() + 1)) * 1024;
    }
  }
  return 0;
}

}  // namespace

std::size_t residentBytes() { return statusField("VmRSS"); }

std::size_t peakResidentBytes() {
  // VmHWM can be reset; the resource usage's maximum cannot, so it serves only as a fallback.
  const std::size_t highWater = statusField("VmHWM");
  if (highWater != 0) return highWater;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

bool resetPeakResident() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.close();
  return static_cast<bool>(clearRefs);
}
