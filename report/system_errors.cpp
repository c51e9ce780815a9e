#include "report/system_errors.h"

std::wstring tidySystemMessage(std::wstring message, const std::wstring& path) {
  for (std::size_t at = message.find(L"%1"); at != std::wstring::npos;
       at = message.find(L"%1", at + path.size())) {
    message.replace(at, 2, path);
  }
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'\t')) {
    message.pop_back();
  }
  if (!message.empty() && message.back() == L'.') message.pop_back();
  return message.empty() ? L"unknown error" : message;
}
