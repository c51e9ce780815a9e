// A program for the harness's own tests: sends two debug texts, then shows one message box per
// argument (each a box style in hexadecimal) and ends with the buttons chosen, one digit per
// box (IDOK 1, IDCANCEL 2), so the harness's reading and answering can be checked.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#include <string>

int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPWSTR /*lpCmdLine*/,
                    int /*nShowCmd*/) {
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
