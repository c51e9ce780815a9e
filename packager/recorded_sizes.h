// The SFXSIZES resource read back: judged by the stub's own rules and against the sizes the
// package's streams inflate to, for list to show and verify to check.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packager/package_reader.h"
#include "payload/file_sizes.h"

/// What the stub makes of a package's SFXSIZES, with every fault verify reports of it.
struct RecordedSizes {
  enum class State {
    none,         // no resource: the stub measures by compressed bytes
    ok,           // a record per file in table order, each its stream's inflated size
    ignored,      // not a record per file in table order: the stub ignores it
    overflowing,  // the sizes add up past 64 bits: the stub finds no room for them
    mismatched,   // a recorded size is not its stream's: the stub measures space and progress by it
  };
  State state = State::none;
  /// The sizes as the stub takes them, when it takes them.
  std::optional<FileSizes> sizes;
  std::vector<PackageFault> faults;
};

/// The name of a state as list --json shows it: "none", "ok", "ignored", "overflowing",
/// "mismatched".
const char* recordedSizesStateName(RecordedSizes::State state);

/// Judges the package's SFXSIZES by parseFileSizes, the stub's reader, and each recorded size
/// against inflated, the inflated size of each file of the table by ID whose stream inflates
/// (files whose stream is missing or damaged are faults of their own and not compared).
RecordedSizes judgeRecordedSizes(const ResourceFinder& package,
                                 const std::map<std::uint32_t, std::wstring>& files,
                                 const std::map<std::uint32_t, std::uint64_t>& inflated);
