/*
 * Fetches the raw command line and leaves the cutting to argumentTextOf.
 */
#include "driver/command_line_win32.h"

#include <windows.h>

std::wstring processArgumentText() { return argumentTextOf(GetCommandLineW()); }
