// The process's resident memory as the operating system counts it, for the benchmarks.
#pragma once

#include <cstddef>

/// Bytes resident now.
std::size_t residentBytes();

/// The most bytes resident since the last resetPeakResident (or since start).
std::size_t peakResidentBytes();

/// Starts a new peak from the current use, where the system allows it; false where it does not.
bool resetPeakResident();
