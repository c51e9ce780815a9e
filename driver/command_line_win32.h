// The Windows side of the command line: the process's own argument text.
#pragma once

#include <string>

#include "driver/command_line.h"

/// The process's argument text: GetCommandLineW without the program's name and what follows it.
std::wstring processArgumentText();
