#include "ui/progress_dialog_win32.h"

#include <windows.h>

namespace {

// Until the dialog exists, extraction runs without a window.
class NoWindow final : public ProgressWindow {
 public:
  void setRange(unsigned) override {}
  bool pollCancel() override { return false; }
  void setPosition(unsigned) override {}
  void setStatusText(const std::wstring&) override {}
  void close() override {}
};

}  // namespace

std::unique_ptr<ProgressWindow> Win32ProgressWindows::open() { return std::make_unique<NoWindow>(); }
