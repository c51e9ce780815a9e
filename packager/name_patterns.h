// The patterns of create --exclude: shell-style patterns matched against the names files get in
// the package.
#pragma once

#include <string>
#include <vector>

/// One pattern: components separated by '/' or '\', each matched against one component of a
/// packaged name, '*' for any run of units within it and '?' for any one unit, or '**' for any
/// number of whole components, none included. Names compare as Windows compares them, without
/// regard to case. A pattern that matches the components of a directory above a name matches the
/// name too, so '.git' leaves out everything below it.
class NamePattern {
 public:
  /// Throws UsageError for an empty pattern or one with an empty component ("a//b", "/a").
  explicit NamePattern(const std::wstring& pattern);
  /// Whether the name (components separated by '\') or a directory above it matches.
  bool matches(const std::wstring& packagedName) const;
  const std::wstring& text() const { return text_; }

 private:
  std::wstring text_;
  std::vector<std::wstring> parts_;  // in upper case
};
