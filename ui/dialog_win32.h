// A modeless dialog bound to a C++ object: the dialog procedure reaches the object through a
// pointer kept with the window, and the window never outlives the object.
#pragma once

#include <windows.h>

class ModelessDialog {
 public:
  ModelessDialog(const ModelessDialog&) = delete;
  ModelessDialog& operator=(const ModelessDialog&) = delete;
  /// Destroys the window if it still exists; no message of it reaches the object from then on.
  virtual ~ModelessDialog();

  /// The dialog window, or null when it was not made or is gone.
  HWND window() const { return window_; }

 protected:
  ModelessDialog() = default;

  /// Creates the window, hidden or not as the template says, from dialog template templateId of
  /// the program's own module, with no owner. False when it cannot be made.
  bool create(int templateId);
  /// Destroys the window if it exists.
  void destroy();

  /// Handles one message of the window; returns false to leave it to the default dialog
  /// processing, or true with result as the message's result (TRUE or FALSE for WM_INITDIALOG).
  virtual bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) = 0;

 private:
  static INT_PTR CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
};
