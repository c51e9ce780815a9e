// The report channels of a console tool: every text the extraction would show or emit goes to
// stderr, one line each, in UTF-8.
#pragma once

#include <iostream>
#include <string>

#include "packager/text.h"
#include "report/messages.h"

/// Debug texts of the extraction go to stderr; the tool shows no boxes.
class ConsoleChannels final : public MessageChannels {
 public:
  void showBox(const std::wstring& text, const std::wstring&, BoxStyle) override {
    std::cerr << utf8FromUtf16(text) << '\n';
  }
  void showNarrowBox(const std::string& text, const std::string&, BoxStyle) override {
    std::cerr << text << '\n';
  }
  void debugOutput(const std::wstring& text) override { std::cerr << utf8FromUtf16(text) << '\n'; }
};
