#include "ui/dialog_win32.h"

namespace {

// The few messages whose result a dialog procedure returns itself instead of through
// DWLP_MSGRESULT.
bool returnsResultDirectly(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

ModelessDialog::~ModelessDialog() { destroy(); }

bool ModelessDialog::create(int templateId) {
  // The object travels as the creation parameter and is kept with the window at WM_INITDIALOG;
  // the messages before it (the font, the frame's creation) need nothing of the object.
  CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), nullptr,
                     &ModelessDialog::dialogProcedure, reinterpret_cast<LPARAM>(this));
  return window_ != nullptr;
}

void ModelessDialog::destroy() {
  if (!window_) return;
  const HWND window = window_;
  // Detached first: destruction runs through the procedure, and from a base destructor a
  // message must not reach a derived object that is already gone.
  SetWindowLongPtrW(window, DWLP_USER, 0);
  window_ = nullptr;
  DestroyWindow(window);
}

INT_PTR CALLBACK ModelessDialog::dialogProcedure(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<ModelessDialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    dialog->window_ = window;
  }
  auto* dialog = reinterpret_cast<ModelessDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!dialog) return FALSE;
  if (message == WM_NCDESTROY) {
    // Destroyed from outside the object (or by the system): forget the handle, which may be
    // reused for another window.
    SetWindowLongPtrW(window, DWLP_USER, 0);
    dialog->window_ = nullptr;
    return FALSE;
  }
  INT_PTR result = 0;
  if (!dialog->handleMessage(message, wParam, lParam, result)) return FALSE;
  if (returnsResultDirectly(message)) return result;
  // Any other handled message: the result goes through DWLP_MSGRESULT, and TRUE says handled.
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}
