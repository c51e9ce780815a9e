// sfxpack's warnings: told on stderr and the work goes on, or with --strict an error that stops
// it before anything is written, for a release pipeline that wants no package a warning was
// given for.
#pragma once

#include <stdexcept>
#include <string>

/// A warning that --strict made an error; sfxpack exits with 2 for it, as for a usage error.
struct WarningAsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Where create's warnings go.
class Warnings {
 public:
  explicit Warnings(bool strict) : strict_(strict) {}
  /// Prints "sfxpack: warning: TEXT" on stderr, or with strict throws WarningAsError of it.
  void warn(const std::string& text) const;

 private:
  bool strict_;
};
