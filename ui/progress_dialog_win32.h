// The progress window on the Win32 dialog API, from dialog template 101 in the stub's resources.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "ui/dialog_win32.h"
#include "ui/progress_dialog.h"

/// Destroys an icon that LoadImageW made.
struct IconDestroyer {
  void operator()(HICON icon) const noexcept { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

/// The progress dialog: made, centred on its monitor's work area and shown on construction,
/// with the program's own icon in its caption. Its close box, like Escape, acts as Cancel.
class ProgressDialog final : public ProgressWindow, private ModelessDialog {
 public:
  /// Opens the window from templateId (the stub's own by default), with the caption when it is
  /// not empty; without a window every call does nothing and pollCancel stays false.
  explicit ProgressDialog(int templateId = defaultTemplateId, const std::wstring& caption = {});
  /// The window goes before the icons it shows.
  ~ProgressDialog() override;

  void setRange(unsigned count) override;
  /// Dispatches every message waiting for this thread (with the dialog's keyboard handling),
  /// never waiting for one; a quit request met there is posted again for the caller's loop.
  bool pollCancel() override;
  void setPosition(unsigned position) override;
  void setStatusText(const std::wstring& text) override;
  void keepResponsive() override;
  void paintPending() override;
  void close() override;

  using ModelessDialog::window;

  static const int defaultTemplateId;

 private:
  bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
  void centre();
  /// Gives the window the first icon group of the program's module, at both sizes; the
  /// window keeps its own (none) when the program has no icon.
  void showProgramIcon();
  /// The user asked to cancel: remembered for pollCancel, and asked no more.
  void cancel();
  /// Paints a change when the last paint is paintInterval ago; true when it painted.
  bool paintWhenDue(ULONGLONG now);
  void paintNow(ULONGLONG now);
  void look(ULONGLONG now);

  /// Milliseconds between two paints of the window: about 20 a second.
  static constexpr ULONGLONG paintInterval = 50;

  UniqueIcon smallIcon_;
  UniqueIcon bigIcon_;
  HWND statusText_ = nullptr;
  HWND progressBar_ = nullptr;
  bool cancelled_ = false;
  /// A line or position was set since the window was last painted.
  bool unpainted_ = false;
  /// The latest line and position, and those the controls show (put there at the last paint).
  std::wstring pendingText_;
  std::wstring shownText_;
  unsigned pendingPosition_ = 0;
  unsigned shownPosition_ = 0;
  ULONGLONG lastPaint_ = 0;
  /// When the status line last changed on screen.
  ULONGLONG lastTextPaint_ = 0;
  /// When the thread last looked at its queue outside pollCancel.
  ULONGLONG lastLook_ = 0;
};

class Win32ProgressWindows final : public ProgressWindowFactory {
 public:
  std::unique_ptr<ProgressWindow> open(const std::wstring& caption) override;
};
