// Narrow texts (the help, an exception's message) are in the ANSI code page; a channel that
// carries only wide text decodes them through this.
#pragma once

#include <string>

/// Conversion of narrow text in the ANSI code page to UTF-16.
class AnsiDecoder {
 public:
  virtual ~AnsiDecoder() = default;
  /// The wide characters of bytes, without a terminator; empty when the system yields none.
  virtual std::wstring decode(const std::string& bytes) const = 0;
};
