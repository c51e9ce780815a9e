// The progress window the run shows while it extracts: bar, status line and a Cancel button.
#pragma once

#include <memory>
#include <string>

/// One open progress window. Every call does nothing harmful when the window could not be made.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  /// Sets the bar's range to 0..count (any count a signed 32-bit range holds).
  virtual void setRange(unsigned count) = 0;
  /// Handles the input waiting for the window without blocking; true once Cancel was clicked.
  virtual bool pollCancel() = 0;
  /// The bar's position and the status line. The window shows the latest of them within a
  /// moment, not necessarily each: one replaced before it could be painted is skipped.
  virtual void setPosition(unsigned position) = 0;
  virtual void setStatusText(const std::wstring& text) = 0;
  /// Called at each report of the extraction (every few milliseconds, never once per file):
  /// lets the system see the window's thread alive and brings the window's paint up to date,
  /// without taking the user's input.
  virtual void keepResponsive() = 0;
  /// Puts every change made so far on screen now, as before a box is shown over the window.
  virtual void paintPending() = 0;
  /// Hides and destroys the window.
  virtual void close() = 0;
};

/// Makes the progress window: creates it from its template, shows it, finds its controls.
class ProgressWindowFactory {
 public:
  virtual ~ProgressWindowFactory() = default;
  /// The window with the caption; an empty caption keeps the template's.
  virtual std::unique_ptr<ProgressWindow> open(const std::wstring& caption) = 0;
};
