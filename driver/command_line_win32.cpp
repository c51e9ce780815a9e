#include "driver/command_line_win32.h"

#include <windows.h>

#include "driver/command_line.h"

std::wstring processArgumentText() { return argumentTextOf(GetCommandLineW()); }
