// The table behind upperCaseOf (payload/windows_paths.h), generated from the Unicode Character
// Database by scripts/generate-upper-case-table.
#pragma once

#include <cstdint>

/// For each high byte of a code unit, the block of upperCaseDeltas that holds its low bytes.
extern const std::uint8_t upperCaseBlocks[256];
/// For each block and low byte, the difference modulo 2^16 from the code unit to its upper case.
extern const std::uint16_t upperCaseDeltas[][256];
