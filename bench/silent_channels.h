// Report channels that drop every text, so a benchmark measures the work and not its reporting.
#pragma once

#include <string>

#include "report/messages.h"

class SilentChannels final : public MessageChannels {
 public:
  void showBox(const std::wstring&, const std::wstring&, BoxStyle) override {}
  void showNarrowBox(const std::string&, const std::string&, BoxStyle) override {}
  void debugOutput(const std::wstring&) override {}
};
