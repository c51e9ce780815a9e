// The progress window on the Win32 dialog API, from dialog template 101 in the stub's resources.
#pragma once

#include "ui/progress_dialog.h"

class Win32ProgressWindows final : public ProgressWindowFactory {
 public:
  std::unique_ptr<ProgressWindow> open() override;
};
