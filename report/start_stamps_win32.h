// Where the start-up time goes: built with SFX_START_STAMPS, the stub sends a text
// "start stamp: PHASE MS" to the debugger as each phase of its start ends, counted in
// milliseconds from the moment Windows created its process. Without it, nothing is sent.
#pragma once

#include <windows.h>

#ifdef SFX_START_STAMPS
#include <cwchar>
#include <iterator>
#endif

#ifdef SFX_START_STAMPS
inline void stampStartPhase(const wchar_t* phase) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return;
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  // FILETIME counts 100 ns.
  const double milliseconds = static_cast<double>(ticks(now) - ticks(created)) / 1e4;
  wchar_t text[128];
  std::swprintf(text, std::size(text), L"start stamp: %ls %.1f\n", phase, milliseconds);
  OutputDebugStringW(text);
}
#else
inline void stampStartPhase(const wchar_t* /*phase*/) {}
#endif
