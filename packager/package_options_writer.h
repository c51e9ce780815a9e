// Writes the SFXOPTIONS resource of a package in the text form the stub reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "payload/package_options.h"

/// One option as its line carries it.
struct OptionLine {
  std::string name;
  std::wstring value;  // UTF-16 code units
};

/// The lines of the options that differ from their defaults, in the order they are written.
std::vector<OptionLine> optionLines(const PackageOptions& options);

/// Why value cannot be written as an option's value, or none: the reader ends a line at CR, LF
/// or NUL, drops blanks and tabs around a value and skips an empty one, so such a value would
/// not read back as it was given.
std::optional<std::string> optionValueFault(const std::wstring& value);

/// Why token cannot be a quiet switch, or none: the switches share one line, split at blanks and
/// tabs, and the stub compares each with an argument as the Windows rules split it, which holds
/// no quote of its own.
std::optional<std::string> quietSwitchFault(const std::wstring& token);

/// The resource's bytes: UTF-16 little-endian without a byte-order mark, one `name=value` line
/// ended by CR LF per option of optionLines; empty when there is none. Throws
/// std::invalid_argument for a value with an optionValueFault or a quiet switch with a
/// quietSwitchFault.
std::string writePackageOptions(const PackageOptions& options);
