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

void Win32Environment::define(const std::wstring& name, const std::wstring& value) {
  SetEnvironmentVariableW(name.c_str(), value.c_str());
}

std::wstring Win32Environment::packagePath() {
  // A buffer the path filled exactly may have been cut: it grows until the path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}
