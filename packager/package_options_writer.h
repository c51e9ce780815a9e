// Writes the SFXOPTIONS resource of a package in the text form the stub reads.
#pragma once

#include <string>

#include "payload/package_options.h"

/// The resource's bytes: UTF-16 little-endian without a byte-order mark, one `name=value` line
/// ended by CR LF per option that differs from its default; empty when none does.
std::string writePackageOptions(const PackageOptions& options);
