// The platform of a run with nobody at the screen: every text the stub would show in a message
// box or on its progress window goes to the debugger channel instead, and no window opens.
#pragma once

#include <memory>
#include <string>

#include "report/ansi_decoder.h"
#include "report/messages.h"
#include "ui/progress_dialog.h"

/// Passes debugger texts on to the channels it wraps and turns each box into one debugger text,
/// `[caption] text` and a line feed; narrow boxes are decoded from the ANSI code page first.
class DebuggerOnlyChannels final : public MessageChannels {
 public:
  DebuggerOnlyChannels(MessageChannels& channels, const AnsiDecoder& ansi)
      : channels_(channels), ansi_(ansi) {}
  void showBox(const std::wstring& text, const std::wstring& caption, BoxStyle style) override;
  void showNarrowBox(const std::string& text, const std::string& caption, BoxStyle style) override;
  void debugOutput(const std::wstring& text) override;

 private:
  MessageChannels& channels_;
  const AnsiDecoder& ansi_;
};

/// Opens windows that exist nowhere: each status text goes to the channels as a debugger text
/// with a line feed, and Cancel is never clicked, since nobody could click it.
class DebuggerOnlyProgressWindows final : public ProgressWindowFactory {
 public:
  explicit DebuggerOnlyProgressWindows(MessageChannels& channels) : channels_(channels) {}
  /// The caption goes nowhere: only the status lines are sent.
  std::unique_ptr<ProgressWindow> open(const std::wstring& caption) override;

 private:
  MessageChannels& channels_;
};
