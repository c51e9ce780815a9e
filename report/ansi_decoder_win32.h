// The system's conversion of narrow text from the ANSI code page.
#pragma once

#include <string>

#include "report/ansi_decoder.h"

/// Converts with MultiByteToWideChar in the ANSI code page, flags 0.
class Win32AnsiDecoder final : public AnsiDecoder {
 public:
  std::wstring decode(const std::string& bytes) const override;
};
