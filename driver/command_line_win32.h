// The Windows side of the command line: the ANSI code page's conversion, and the process's own
// argument text.
#pragma once

#include <string>

#include "driver/command_line.h"

/// Converts with MultiByteToWideChar in the ANSI code page, flags 0.
class Win32AnsiDecoder final : public AnsiDecoder {
 public:
  std::wstring decode(const std::string& bytes) const override;
};

/// The process's argument text: GetCommandLineW without the program's name and what follows it.
std::wstring processArgumentText();
