// The Windows channels for the stub's texts: MessageBoxW, MessageBoxA and OutputDebugStringW.
#pragma once

#include "report/messages.h"

class Win32MessageChannels final : public MessageChannels {
 public:
  void showBox(const std::wstring& text, const std::wstring& caption, BoxStyle style) override;
  void showNarrowBox(const std::string& text, const std::string& caption, BoxStyle style) override;
  void debugOutput(const std::wstring& text) override;
};
