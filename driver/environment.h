// Expansion of environment references (%NAME%) in the configured target directory.
#pragma once

#include <cstdint>
#include <string>

class EnvironmentExpander {
 public:
  virtual ~EnvironmentExpander() = default;
  /// Replaces every %NAME% reference by the variable's value. False, with the system error code,
  /// when the system reports a length of 0.
  virtual bool expand(const std::wstring& value, std::wstring& expanded,
                      std::uint32_t& errorCode) = 0;
};
