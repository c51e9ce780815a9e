// The system's own words for its error numbers, as the user's screen shows them.
#pragma once

#include <cstdint>
#include <string>

class SystemErrors {
 public:
  virtual ~SystemErrors() = default;
  /// The system's message for code in the user's language, as tidySystemMessage leaves it, with
  /// path in place of its `%1`.
  virtual std::wstring describe(std::uint32_t code, const std::wstring& path) const = 0;
};

/// The message fit to stand inside a sentence: its trailing line ends, blanks and one final full
/// stop dropped, every `%1` replaced by path; "unknown error" when nothing is left.
std::wstring tidySystemMessage(std::wstring message, const std::wstring& path);
