// A program for the harness's own tests, with known windows and texts:
//   harness_fixture STYLE...   sends two debug texts, shows one message box per argument (its
//                              style in hexadecimal), ends with the buttons chosen, one digit per
//                              box (IDOK 1, IDCANCEL 2);
//   harness_fixture progress   shows a window like the stub's progress window whose status reads
//                              "Step 1" to "Step 5", and ends with the step during which its
//                              button 1003 was clicked (0 if never);
//   harness_fixture parent     starts "harness_fixture child", which never ends, sends the
//                              debug text "child started" once it runs, and waits for it.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

// Lets the window's messages through for a while; true when its button was clicked meanwhile.
bool pumpFor(DWORD milliseconds, HWND button) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  bool clicked = false;
  while (GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      clicked = clicked || (message.hwnd == button && message.message == BM_CLICK);
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
  return clicked;
}

int showProgress() {
  HWND window = CreateWindowExW(0, WC_DIALOG, L"Progress", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100,
                                100, 300, 120, nullptr, nullptr, nullptr, nullptr);
  HWND status = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, window,
                                reinterpret_cast<HMENU>(1002), nullptr, nullptr);
  HWND button =
      CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 40, 80,
                      25, window, reinterpret_cast<HMENU>(1003), nullptr, nullptr);
  int clickedAt = 0;
  for (int step = 1; step <= 5 && clickedAt == 0; ++step) {
    SetWindowTextW(status, (L"Step " + std::to_wstring(step)).c_str());
    if (pumpFor(150, button)) clickedAt = step;
  }
  DestroyWindow(window);
  return clickedAt;
}

// The child opens the parent's named event and sets it, then waits for ever.
constexpr wchar_t childStartedEvent[] = L"sfx-harness-fixture-child-started";

int startChildAndWait() {
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, childStartedEvent);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" child";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  if (started == nullptr || !CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                            nullptr, nullptr, &startup, &child)) {
    return 3;
  }
  WaitForSingleObject(started, INFINITE);
  OutputDebugStringW(L"child started");
  WaitForSingleObject(child.hProcess, INFINITE);
  return 0;
}

int runAsChild() {
  HANDLE started = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, childStartedEvent);
  if (started == nullptr) return 3;
  SetEvent(started);
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPWSTR lpCmdLine,
                    int /*nShowCmd*/) {
  if (std::wstring(lpCmdLine) == L"progress") return showProgress();
  if (std::wstring(lpCmdLine) == L"parent") return startChildAndWait();
  if (std::wstring(lpCmdLine) == L"child") return runAsChild();
  OutputDebugStringW(L"wide text\n");
  OutputDebugStringA("narrow text");
  int argumentCount = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &argumentCount);
  int result = 0;
  for (int i = 1; i < argumentCount; ++i) {
    const auto style = static_cast<UINT>(std::wcstoul(arguments[i], nullptr, 16));
    const std::wstring caption = L"Box " + std::to_wstring(i);
    const std::wstring text = L"Style " + std::wstring(arguments[i]) + L" & more";
    result = result * 10 + MessageBoxW(/*hWnd=*/nullptr, text.c_str(), caption.c_str(), style);
  }
  LocalFree(arguments);
  return result;
}
