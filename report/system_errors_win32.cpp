#include "report/system_errors_win32.h"

#include <windows.h>

std::wstring Win32SystemErrors::describe(std::uint32_t code, const std::wstring& path) const {
  // Inserts are ignored: a message's %1 is filled here, so that no argument array is needed.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*lpSource=*/nullptr, code, /*dwLanguageId=*/0, reinterpret_cast<wchar_t*>(&text),
      /*nSize=*/0, /*Arguments=*/nullptr);
  std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  return tidySystemMessage(std::move(message), path);
}
