#include "report/messages_win32.h"

#include <windows.h>

void Win32MessageChannels::showBox(const std::wstring& text, const std::wstring& caption,
                                   BoxStyle style) {
  MessageBoxW(/*hWnd=*/nullptr, text.c_str(), caption.c_str(), MB_OK | static_cast<UINT>(style));
}

void Win32MessageChannels::showNarrowBox(const std::string& text, const std::string& caption,
                                         BoxStyle style) {
  MessageBoxA(/*hWnd=*/nullptr, text.c_str(), caption.c_str(), MB_OK | static_cast<UINT>(style));
}

void Win32MessageChannels::debugOutput(const std::wstring& text) {
  OutputDebugStringW(text.c_str());
}
