// Writes the configuration archive a package carries, in the byte layout the stub reads.
#pragma once

#include <string>

#include "payload/configuration.h"

/// The archive's bytes (not yet compressed): library version 8, 32-bit little-endian widths.
/// Throws std::length_error for a configuration the stub's reader would refuse for its size.
std::string writeConfiguration(const SfxConfiguration& configuration);
