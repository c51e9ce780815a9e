#include "ui/progress_dialog_win32.h"

#include <commctrl.h>

#include "report/start_stamps_win32.h"
#include "resources/progress_dialog_ids.h"
#include "ui/centring.h"

const int ProgressDialog::defaultTemplateId = IDD_PROGRESS_DIALOG;

namespace {

ScreenRect screenRect(const RECT& rect) {
  return {static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right),
          static_cast<int>(rect.bottom)};
}

// The first name EnumResourceNamesW gives, in its order (names before IDs), as the shell takes
// a program's icon: a string of its own, or an integer ID as MAKEINTRESOURCEW holds it.
struct FirstName {
  bool found = false;
  std::wstring text;
  ULONG_PTR id = 0;
  const wchar_t* resourceName() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
};

BOOL CALLBACK takeFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
  auto& first = *reinterpret_cast<FirstName*>(context);
  first.found = true;
  if (IS_INTRESOURCE(name)) {
    first.id = reinterpret_cast<ULONG_PTR>(name);
  } else {
    first.text = name;
  }
  return FALSE;  // the first is enough
}

}  // namespace

ProgressDialog::ProgressDialog(int templateId, const std::wstring& caption) {
  // The progress bar's class, registered by the common controls, here rather than at start: a
  // run that shows no window never loads them.
  INITCOMMONCONTROLSEX commonControls{};
  commonControls.dwSize = sizeof(commonControls);
  commonControls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&commonControls);
  stampStartPhase(L"common-controls");
  if (!create(templateId)) return;
  if (!caption.empty()) SetWindowTextW(window(), caption.c_str());
  showProgramIcon();
  ShowWindow(window(), SW_SHOW);
  stampStartPhase(L"dialog");
  statusText_ = GetDlgItem(window(), IDC_STATUS_TEXT);
  progressBar_ = GetDlgItem(window(), IDC_PROGRESS_BAR);
}

ProgressDialog::~ProgressDialog() { destroy(); }

void ProgressDialog::showProgramIcon() {
  const HMODULE module = GetModuleHandleW(nullptr);
  FirstName group;
  // Ends with ERROR_RESOURCE_ENUM_USER_STOP once the callback has the first.
  EnumResourceNamesW(module, RT_GROUP_ICON, &takeFirstName, reinterpret_cast<LONG_PTR>(&group));
  if (!group.found) return;
  // Each size is the group's best image for it, loaded apart: the caption shows the small one,
  // the task switcher the big one.
  const auto load = [&](int widthMetric, int heightMetric) {
    return UniqueIcon(static_cast<HICON>(
        LoadImageW(module, group.resourceName(), IMAGE_ICON, GetSystemMetrics(widthMetric),
                   GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR)));
  };
  smallIcon_ = load(SM_CXSMICON, SM_CYSMICON);
  bigIcon_ = load(SM_CXICON, SM_CYICON);
  if (smallIcon_)
    SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
  if (bigIcon_)
    SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
}

void ProgressDialog::setRange(unsigned count) {
  if (progressBar_) SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(count));
}

// Paint is left out here: it goes through paintWhenDue, so a run of small files is not slowed
// by painting every line the moment it is set.
bool ProgressDialog::pollCancel() {
  if (!window()) return false;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0,
                      PM_REMOVE | PM_QS_INPUT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
    if (message.message == WM_QUIT) {
      // Not ours to act on; left for whoever runs the thread's message loop after the run.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (window() && IsDialogMessageW(window(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return cancelled_;
}

// The line and position are kept here and put on the controls when the window is painted: at
// most every paintInterval, which no eye can tell from painting each, and at once after a quiet
// spell. A line replaced before its paint was due never reaches the screen, so it is not put on
// the control either: setting a control's text or position is a round trip to the window
// system (several under Wine), which over thousands of small files cost more than writing them.
void ProgressDialog::setPosition(unsigned position) {
  if (!progressBar_) return;
  pendingPosition_ = position;
  unpainted_ = true;
}

void ProgressDialog::setStatusText(const std::wstring& text) {
  if (!statusText_) return;
  pendingText_ = text;
  unpainted_ = true;
  // The bar moves with every block, so paints come often during a large file; a new line is
  // timed against the last line painted, not against those, so that the line of a file that
  // follows a large one reaches the screen at once.
  const ULONGLONG now = GetTickCount64();
  if (now - lastTextPaint_ >= paintInterval) {
    paintNow(now);
  } else {
    paintWhenDue(now);
  }
}

void ProgressDialog::paintPending() {
  if (window() && unpainted_) paintNow(GetTickCount64());
}

// The run calls this beside pollCancel at each of the extraction's reports: it paints a change
// that came too soon after the previous paint, and repaints what was uncovered meanwhile.
void ProgressDialog::keepResponsive() {
  if (!window()) return;
  const ULONGLONG now = GetTickCount64();
  if (paintWhenDue(now)) return;
  if (now - lastLook_ < paintInterval) return;
  // Nothing changed since the last paint; parts uncovered on screen are painted all the same,
  // since pollCancel leaves paint alone.
  UpdateWindow(window());
  look(now);
}

bool ProgressDialog::paintWhenDue(ULONGLONG now) {
  if (!unpainted_ || now - lastPaint_ < paintInterval) return false;
  paintNow(now);
  return true;
}

void ProgressDialog::paintNow(ULONGLONG now) {
  if (progressBar_ && pendingPosition_ != shownPosition_) {
    SendMessageW(progressBar_, PBM_SETPOS, pendingPosition_, 0);
    shownPosition_ = pendingPosition_;
  }
  if (statusText_ && pendingText_ != shownText_) {
    SetWindowTextW(statusText_, pendingText_.c_str());
    shownText_ = pendingText_;
    lastTextPaint_ = now;
  }
  UpdateWindow(window());
  if (lastPaint_ == 0) stampStartPhase(L"first-paint");
  unpainted_ = false;
  lastPaint_ = now;
  look(now);
}

// Painting may go to an off-screen surface that the system copies to the screen only when the
// thread next looks at its queue (Wine does so). A look that removes nothing handles no input,
// so a click stays queued for pollCancel; it serves the messages sent from other threads and
// processes, and it is what tells the system that the thread is alive.
void ProgressDialog::look(ULONGLONG now) {
  lastLook_ = now;
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

void ProgressDialog::close() {
  if (!window()) return;
  // The last line of the run is always painted, however soon after the one before it came.
  paintPending();
  ShowWindow(window(), SW_HIDE);
  destroy();
  statusText_ = nullptr;
  progressBar_ = nullptr;
}

bool ProgressDialog::handleMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/,
                                   INT_PTR& result) {
  switch (message) {
    case WM_INITDIALOG:
      centre();
      result = TRUE;  // the dialog manager gives the focus to the first tab stop
      return true;
    case WM_COMMAND:
      result = 0;
      // IDCANCEL comes from Escape and from the close box (the dialog manager turns WM_CLOSE
      // into it); either is the Cancel button's click. The window itself stays until the run
      // closes it.
      if ((LOWORD(wParam) == IDC_CANCEL_BUTTON || LOWORD(wParam) == IDCANCEL) &&
          HIWORD(wParam) == BN_CLICKED) {
        cancel();
        return true;
      }
      return LOWORD(wParam) == IDCANCEL;
    default:
      return false;
  }
}

void ProgressDialog::cancel() {
  cancelled_ = true;
  // Greyed at once, the button and the close box, so the user sees the request was taken and
  // cannot make it again.
  EnableWindow(GetDlgItem(window(), IDC_CANCEL_BUTTON), FALSE);
  EnableMenuItem(GetSystemMenu(window(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
}

// Centres the window on the work area of the monitor nearest to it. The window is top-level
// and has no owner, so there is no other window to centre it on. It stays where it is when the
// monitor cannot be asked.
void ProgressDialog::centre() {
  RECT dialog;
  if (!GetWindowRect(window(), &dialog)) return;
  MONITORINFO monitorInfo{};
  monitorInfo.cbSize = sizeof(monitorInfo);
  const HMONITOR monitor = MonitorFromWindow(window(), MONITOR_DEFAULTTONEAREST);
  if (!monitor || !GetMonitorInfoW(monitor, &monitorInfo)) return;
  const ScreenPoint at = centredPosition(screenRect(dialog), screenRect(monitorInfo.rcWork));
  SetWindowPos(window(), nullptr, at.x, at.y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::unique_ptr<ProgressWindow> Win32ProgressWindows::open(const std::wstring& caption) {
  return std::make_unique<ProgressDialog>(ProgressDialog::defaultTemplateId, caption);
}
