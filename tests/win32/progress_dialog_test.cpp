#include <windows.h>
// Needs <windows.h> first.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "resources/progress_dialog_ids.h"
#include "ui/centring.h"
#include "ui/progress_dialog_win32.h"

namespace {

std::wstring windowText(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

std::wstring className(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

class ProgressDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX commonControls{};
    commonControls.dwSize = sizeof(commonControls);
    commonControls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&commonControls);
  }
  void TearDown() override {
    // Nothing a test left queued reaches the next one.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND control(const ProgressDialog& dialog, int id) { return GetDlgItem(dialog.window(), id); }
};

TEST_F(ProgressDialogTest, TemplateIsTopLevelAndCreatedHidden) {
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_PROGRESS_DIALOG), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  // DLGTEMPLATEEX: version, signature 0xFFFF, help ID, extended style, style.
  const auto* words = static_cast<const WORD*>(LockResource(LoadResource(nullptr, found)));
  ASSERT_EQ(words[1], 0xFFFF);
  DWORD style;
  std::memcpy(&style, words + 6, sizeof(style));
  EXPECT_EQ(style & WS_VISIBLE, 0u);
  EXPECT_EQ(style & WS_CHILD, 0u);
  EXPECT_NE(style & WS_CAPTION, 0u);
  // Without the system menu the caption shows neither the program's icon nor a close box.
  EXPECT_NE(style & WS_SYSMENU, 0u);
}

TEST_F(ProgressDialogTest, OpensShownCentredOnWorkAreaWithItsControls) {
  ProgressDialog dialog;
  const HWND window = dialog.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(windowText(window), L"Extracting files");

  EXPECT_EQ(className(control(dialog, IDC_PROGRESS_BAR)), L"msctls_progress32");
  EXPECT_EQ(className(control(dialog, IDC_STATUS_TEXT)), L"Static");
  const HWND button = control(dialog, IDC_CANCEL_BUTTON);
  EXPECT_EQ(className(button), L"Button");
  EXPECT_EQ(windowText(button), L"Cancel");
  EXPECT_TRUE(IsWindowEnabled(button));

  RECT placed;
  ASSERT_TRUE(GetWindowRect(window, &placed));
  MONITORINFO monitorInfo{};
  monitorInfo.cbSize = sizeof(monitorInfo);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitorInfo));
  const RECT& work = monitorInfo.rcWork;
  const ScreenPoint expected =
      centredPosition({0, 0, static_cast<int>(placed.right - placed.left),
                       static_cast<int>(placed.bottom - placed.top)},
                      {static_cast<int>(work.left), static_cast<int>(work.top),
                       static_cast<int>(work.right), static_cast<int>(work.bottom)});
  EXPECT_EQ(placed.left, expected.x);
  EXPECT_EQ(placed.top, expected.y);
  // Centred for real, not merely at the corner a too large window would take.
  EXPECT_GT(placed.left, work.left);
  EXPECT_GT(placed.top, work.top);
}

// After a quiet spell a change is on the controls at once: the first file's line and position.
TEST_F(ProgressDialogTest, RangePositionAndStatusReachTheControls) {
  ProgressDialog dialog;
  const HWND bar = control(dialog, IDC_PROGRESS_BAR);
  dialog.setRange(3);
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 3);

  dialog.setPosition(2);
  dialog.setStatusText(L"Extracting file 2 of 3...");
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 2);
  EXPECT_EQ(windowText(control(dialog, IDC_STATUS_TEXT)), L"Extracting file 2 of 3...");
}

// A burst of files faster than the window is painted: the controls show, at every moment, a
// line and position of the burst, never one older than the paint interval, in order; most
// lines never reach them; and the last one is on screen, painted, once the pending change is.
TEST_F(ProgressDialogTest, ABurstOfChangesReachesTheControlsInOrderAndEndsPaintedWhole) {
  ProgressDialog dialog;
  const HWND bar = control(dialog, IDC_PROGRESS_BAR);
  const HWND status = control(dialog, IDC_STATUS_TEXT);
  constexpr unsigned count = 2000;
  dialog.setRange(count);
  const auto line = [](unsigned i) {
    return L"Extracting file " + std::to_wstring(i) + L" of " + std::to_wstring(count) + L"...";
  };
  std::vector<ULONGLONG> setAt(count + 1);
  LRESULT shown = 0;
  unsigned changes = 0;
  for (unsigned i = 1; i <= count; ++i) {
    setAt[i] = GetTickCount64();
    dialog.setPosition(i);
    dialog.setStatusText(line(i));
    dialog.keepResponsive();
    const LRESULT position = SendMessageW(bar, PBM_GETPOS, 0, 0);
    ASSERT_GE(position, shown) << "the bar went back";
    ASSERT_LE(position, static_cast<LRESULT>(i));
    ASSERT_GE(position, 1);
    ASSERT_EQ(windowText(status), line(static_cast<unsigned>(position)))
        << "line and bar disagree";
    // The interval with a margin for a loaded machine's clock steps.
    ASSERT_LE(GetTickCount64() - setAt[position], 500u) << "the controls lag behind";
    if (position != shown) ++changes;
    shown = position;
  }
  dialog.paintPending();
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), static_cast<LRESULT>(count));
  EXPECT_EQ(windowText(status), line(count));
  RECT update;
  EXPECT_FALSE(GetUpdateRect(status, &update, FALSE)) << "the last line was not painted";
  EXPECT_FALSE(GetUpdateRect(bar, &update, FALSE)) << "the last position was not painted";
  EXPECT_LT(changes, count / 2) << "each line was put on the controls";
}

// The range is set whole, past the 16 bits of the bar's older message.
TEST_F(ProgressDialogTest, RangeTakesMoreThan16Bits) {
  ProgressDialog dialog;
  dialog.setRange(65536 + 7);
  PBRANGE range{};
  SendMessageW(control(dialog, IDC_PROGRESS_BAR), PBM_GETRANGE, FALSE,
               reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 65536 + 7);
}

TEST_F(ProgressDialogTest, PostedCancelClickIsSeenByPollAndGreysTheButton) {
  ProgressDialog dialog;
  const HWND button = control(dialog, IDC_CANCEL_BUTTON);
  EXPECT_FALSE(dialog.pollCancel());
  PostMessageW(dialog.window(), WM_COMMAND, MAKEWPARAM(IDC_CANCEL_BUTTON, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
  EXPECT_TRUE(dialog.pollCancel());
  EXPECT_FALSE(IsWindowEnabled(button));
  EXPECT_TRUE(dialog.pollCancel());  // never cleared
  EXPECT_TRUE(IsWindow(dialog.window()));
}

TEST_F(ProgressDialogTest, ClickOnTheButtonItselfCancels) {
  ProgressDialog dialog;
  const HWND button = control(dialog, IDC_CANCEL_BUTTON);
  PostMessageW(button, BM_CLICK, 0, 0);
  EXPECT_TRUE(dialog.pollCancel());
  EXPECT_FALSE(IsWindowEnabled(button));
}

// An input posted to the dialog (or to its Cancel button), and whether it is a cancel.
struct DialogInput {
  const char* name;
  bool toButton;
  UINT message;
  WPARAM wParam;
  bool cancels;
};

void PrintTo(const DialogInput& input, std::ostream* out) { *out << input.name; }

std::string inputName(const testing::TestParamInfo<DialogInput>& param) { return param.param.name; }

class ProgressDialogInput : public ProgressDialogTest,
                            public testing::WithParamInterface<DialogInput> {};

// The close box, the close command and Escape come as IDCANCEL, and act as the Cancel button
// does: the request is seen, asked no more (button and close box greyed), and the window stays
// until the run closes it. Any other input neither cancels, greys anything nor ends the window.
TEST_P(ProgressDialogInput, CancelsOnlyAsTheCancelButtonDoes) {
  const DialogInput& input = GetParam();
  ProgressDialog dialog;
  const HWND button = control(dialog, IDC_CANCEL_BUTTON);
  PostMessageW(input.toButton ? button : dialog.window(), input.message, input.wParam, 0);
  EXPECT_EQ(dialog.pollCancel(), input.cancels);
  EXPECT_EQ(dialog.pollCancel(), input.cancels);  // never cleared
  EXPECT_EQ(IsWindowEnabled(button) == FALSE, input.cancels);
  EXPECT_EQ((GetMenuState(GetSystemMenu(dialog.window(), FALSE), SC_CLOSE, MF_BYCOMMAND) &
             MF_GRAYED) != 0,
            input.cancels);
  EXPECT_TRUE(IsWindow(dialog.window()));
  EXPECT_TRUE(IsWindowVisible(dialog.window()));
}

INSTANTIATE_TEST_SUITE_P(
    CancelsOn, ProgressDialogInput,
    testing::Values(DialogInput{"IdCancel", false, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                true},
                    DialogInput{"Close", false, WM_CLOSE, 0, true},
                    DialogInput{"SystemClose", false, WM_SYSCOMMAND, SC_CLOSE, true},
                    DialogInput{"EscapeKey", true, WM_KEYDOWN, VK_ESCAPE, true}),
    inputName);

INSTANTIATE_TEST_SUITE_P(
    Ignores, ProgressDialogInput,
    testing::Values(DialogInput{"CancelButtonOtherNotification", false, WM_COMMAND,
                                MAKEWPARAM(IDC_CANCEL_BUTTON, BN_SETFOCUS), false},
                    DialogInput{"IdCancelOtherNotification", false, WM_COMMAND,
                                MAKEWPARAM(IDCANCEL, BN_SETFOCUS), false},
                    DialogInput{"OtherControlClicked", false, WM_COMMAND,
                                MAKEWPARAM(IDC_STATUS_TEXT, BN_CLICKED), false}),
    inputName);

TEST_F(ProgressDialogTest, PollLeavesAQuitRequestForTheCallersLoop) {
  ProgressDialog dialog;
  PostQuitMessage(7);
  EXPECT_FALSE(dialog.pollCancel());
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);
}

TEST_F(ProgressDialogTest, CloseHidesAndDestroysAndLaterCallsDoNothing) {
  ProgressDialog dialog;
  const HWND window = dialog.window();
  dialog.close();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(dialog.window(), nullptr);
  dialog.setStatusText(L"Cancelled.");
  dialog.setPosition(1);
  EXPECT_FALSE(dialog.pollCancel());
}

TEST_F(ProgressDialogTest, WindowGoesWithTheObject) {
  HWND window;
  {
    ProgressDialog dialog;
    window = dialog.window();
    ASSERT_TRUE(IsWindow(window));
  }
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ProgressDialogTest, WindowDestroyedFromOutsideIsForgotten) {
  ProgressDialog dialog;
  DestroyWindow(dialog.window());
  EXPECT_EQ(dialog.window(), nullptr);
  EXPECT_FALSE(dialog.pollCancel());
}

TEST_F(ProgressDialogTest, MissingTemplateLeavesEveryCallHarmless) {
  ProgressDialog dialog(4321);
  EXPECT_EQ(dialog.window(), nullptr);
  dialog.setRange(3);
  dialog.setPosition(1);
  dialog.setStatusText(L"Extracting file 1 of 3...");
  EXPECT_FALSE(dialog.pollCancel());
  dialog.close();
}

// The caption is the one asked for, or the template's when none is.
TEST_F(ProgressDialogTest, FactoryOpensTheStubsDialogWithItsCaption) {
  const struct {
    std::wstring asked;
    std::wstring shown;
  } cases[] = {
      {L"", L"Extracting files"},
      {L"\u03a9mega Suite \u2013 Setup", L"\u03a9mega Suite \u2013 Setup"},
  };
  for (const auto& c : cases) {
    Win32ProgressWindows windows;
    const std::unique_ptr<ProgressWindow> opened = windows.open(c.asked);
    const auto* dialog = dynamic_cast<ProgressDialog*>(opened.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog->window()));
    EXPECT_EQ(windowText(dialog->window()), c.shown);
  }
}

}  // namespace
