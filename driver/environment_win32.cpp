#include "driver/environment_win32.h"

#include <windows.h>

#include <vector>

bool Win32Environment::expand(const std::wstring& value, std::wstring& expanded,
                              std::uint32_t& errorCode) {
  // The first call measures (the NUL included); the second fills a buffer of that length.
  DWORD length = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
  if (length == 0) {
    errorCode = GetLastError();
    return false;
  }
  std::vector<wchar_t> buffer(length);
  const DWORD written = ExpandEnvironmentStringsW(value.c_str(), buffer.data(), length);
  if (written == 0 || written > length) {
    // Zero, or the environment grew between the calls: report rather than cut the text.
    errorCode = written == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  expanded.assign(buffer.data(), written - 1);
  return true;
}
