// What a start costs at the least: a program that imports kernel32 alone, with no C runtime,
// and exits at once. The bench times an unattended package's start against it.
#include <windows.h>

extern "C" void __stdcall start() { ExitProcess(0); }
