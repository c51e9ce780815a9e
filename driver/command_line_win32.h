// ANSI code page conversion with MultiByteToWideChar.
#pragma once

#include "driver/command_line.h"

class Win32AnsiDecoder final : public AnsiDecoder {
 public:
  std::wstring decode(const std::string& bytes) const override;
};
