#include "driver/unattended.h"

namespace {

class StatusToDebugger final : public ProgressWindow {
 public:
  explicit StatusToDebugger(MessageChannels& channels) : channels_(channels) {}
  void setRange(unsigned /*count*/) override {}
  bool pollCancel() override { return false; }
  void setPosition(unsigned /*position*/) override {}
  void setStatusText(const std::wstring& text) override { channels_.debugOutput(text + L"\n"); }
  void keepResponsive() override {}
  void paintPending() override {}
  void close() override {}

 private:
  MessageChannels& channels_;
};

}  // namespace

void DebuggerOnlyChannels::showBox(const std::wstring& text, const std::wstring& caption,
                                   BoxStyle /*style*/) {
  channels_.debugOutput(L"[" + caption + L"] " + text + L"\n");
}

void DebuggerOnlyChannels::showNarrowBox(const std::string& text, const std::string& caption,
                                         BoxStyle style) {
  showBox(ansi_.decode(text), ansi_.decode(caption), style);
}

void DebuggerOnlyChannels::debugOutput(const std::wstring& text) { channels_.debugOutput(text); }

std::unique_ptr<ProgressWindow> DebuggerOnlyProgressWindows::open(const std::wstring& /*caption*/) {
  return std::make_unique<StatusToDebugger>(channels_);
}
