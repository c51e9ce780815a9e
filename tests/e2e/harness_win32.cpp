#include <windows.h>
// Both need the types of windows.h.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "payload/unique_handle_win32.h"
#include "tests/e2e/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Control IDs the system's message box and the stub's progress window carry.
constexpr int boxTextId = 0xFFFF;
constexpr int boxIconId = 0x0440;
constexpr int statusTextId = 1002;

// How long the harness waits for a debug event before it looks at the windows again.
constexpr DWORD pollMilliseconds = 10;

std::wstring windowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

std::wstring className(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

std::wstring lastErrorText(const wchar_t* what) {
  std::wostringstream text;
  text << what << L" failed (error " << GetLastError() << L")";
  return text.str();
}

// The environment block of this process with the additions set on top, names compared as
// Windows does (without case).
std::wstring environmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& additions) {
  auto upper = [](std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
  };
  std::map<std::wstring, std::wstring> variables;  // by upper-case name: the whole "name=value"
  wchar_t* const strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring line(entry);
    // Entries such as "=C:=C:\dir" start with '=': their name runs to the second one.
    const std::size_t equals = line.find(L'=', 1);
    variables[upper(line.substr(0, equals))] = line;
  }
  FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : additions) variables[upper(name)] = name + L"=" + value;

  std::wstring block;
  for (const auto& entry : variables) {
    block += entry.second;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A 32-bit bitmap of that size, its first row at the top.
BITMAPINFO topDownBitmapInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// The byte above the colour is not part of it: drawing and copying leave it as they please.
void clearUnusedBytes(std::vector<std::uint32_t>& pixels) {
  for (std::uint32_t& pixel : pixels) pixel &= 0x00FFFFFF;
}

// The pixels of a window's client area of that size as the screen shows them.
std::vector<std::uint32_t> capture(HWND window, int width, int height) {
  POINT origin{0, 0};
  if (!ClientToScreen(window, &origin)) return {};
  return screenPixels(origin.x, origin.y, width, height);
}

// A system icon drawn as the box would draw it: at that size, over that background colour.
std::vector<std::uint32_t> render(LPCWSTR iconName, int width, int height,
                                  std::uint32_t background) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height));
  HICON icon =
      static_cast<HICON>(LoadImageW(nullptr, iconName, IMAGE_ICON, width, height, LR_SHARED));
  if (icon == nullptr) return {};
  BITMAPINFO info = topDownBitmapInfo(width, height);
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  auto* target = static_cast<std::uint32_t*>(bits);
  std::fill(target, target + pixels.size(), background);
  DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  GdiFlush();
  std::copy(target, target + pixels.size(), pixels.begin());
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  clearUnusedBytes(pixels);
  return pixels;
}

// The box's icon, told by comparing the icon control's pixels on screen with each system icon
// drawn here: handles of icons mean nothing across processes. Unknown until the box is painted.
BoxIcon identifyIcon(HWND box) {
  HWND control = GetDlgItem(box, boxIconId);
  if (control == nullptr || !IsWindowVisible(control)) return BoxIcon::none;
  RECT client{};
  GetClientRect(control, &client);
  const int width = client.right;
  const int height = client.bottom;
  if (width <= 0 || height <= 0) return BoxIcon::none;

  const std::pair<LPCWSTR, BoxIcon> candidates[] = {{IDI_HAND, BoxIcon::error},
                                                    {IDI_ASTERISK, BoxIcon::information},
                                                    {IDI_EXCLAMATION, BoxIcon::warning},
                                                    {IDI_QUESTION, BoxIcon::question}};
  HWND text = GetDlgItem(box, boxTextId);
  RECT textClient{};
  GetClientRect(text, &textClient);
  int paintedTimes = 0;
  // The first box of a freshly started Wine, on a busy machine, may take seconds to paint.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const std::vector<std::uint32_t> shown = capture(control, width, height);
    if (shown.empty()) return BoxIcon::unknown;
    for (const auto& [name, icon] : candidates) {
      const std::vector<std::uint32_t> drawn = render(name, width, height, shown.front());
      if (drawn.size() != shown.size()) continue;
      std::size_t same = 0;
      for (std::size_t i = 0; i < shown.size(); ++i) same += shown[i] == drawn[i];
      // A flat, unpainted control matches no icon this well.
      if (same * 100 >= shown.size() * 97) return icon;
    }
    // A box without an icon keeps its icon control, where the text may then show through, so
    // no icon is believed once the text has been painted and still no icon matches a second
    // and a half later: such a box may paint its icon well after its text.
    paintedTimes =
        allOneColour(capture(text, textClient.right, textClient.bottom)) ? 0 : paintedTimes + 1;
    if (paintedTimes >= 75) return BoxIcon::none;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return BoxIcon::unknown;
}

// The processes started by root, and by those, as the system's process list shows them now.
std::set<DWORD> descendantsOf(DWORD root) {
  std::set<DWORD> found;
  const UniqueHandleOf<MinusOneInvalidHandle> snapshot(
      CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  std::vector<std::pair<DWORD, DWORD>> parents;  // process, its parent
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    parents.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [process, parent] : parents) {
      if (process == root || found.count(process)) continue;
      if (parent == root || found.count(parent)) {
        found.insert(process);
        grew = true;
      }
    }
  }
  return found;
}

void endProcess(DWORD processId) {
  const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
  if (!process) return;
  TerminateProcess(process.get(), 0xDEAD);
  WaitForSingleObject(process.get(), 5000);
}

// Keeps the larger of the recorded peak and the process's peak working set now.
void notePeakWorkingSet(HANDLE process, RunRecord& record) {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    record.peakWorkingSet =
        std::max<std::uint64_t>(record.peakWorkingSet, memory.PeakWorkingSetSize);
  }
}

class Watcher final : public DebuggeeControl {
 public:
  Watcher(const RunRequest& request, RunRecord& record, Clock::time_point start, HANDLE process,
          DWORD processId, HANDLE thread)
      : request_(request),
        record_(record),
        start_(start),
        process_(process),
        processId_(processId),
        thread_(thread) {}

  ~Watcher() override { resumeAll(); }

  // A suspended thread would keep the process from ending when it is terminated.
  void resumeAll() {
    while (suspended_ > 0) resume();
  }

  void suspend() override {
    if (SuspendThread(thread_) != static_cast<DWORD>(-1)) ++suspended_;
  }

  void resume() override {
    if (suspended_ == 0) return;
    ResumeThread(thread_);
    --suspended_;
  }

  bool clickProgressControl(int controlId) override {
    HWND control = progressWindow_ ? GetDlgItem(progressWindow_, controlId) : nullptr;
    return control != nullptr && PostMessageW(control, BM_CLICK, 0, 0);
  }

  bool pressProgressKey(unsigned virtualKey) override {
    if (!progressWindow_) return false;
    // The dialog manager acts on a key sent to the control with the focus (Escape there is the
    // window's IDCANCEL); another process's focus is read from its thread's state.
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    HWND target = progressWindow_;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(progressWindow_, nullptr), &thread) &&
        thread.hwndFocus != nullptr &&
        (thread.hwndFocus == progressWindow_ || IsChild(progressWindow_, thread.hwndFocus)))
      target = thread.hwndFocus;
    const UINT scanCode = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    return PostMessageW(target, WM_KEYDOWN, virtualKey, 1 | scanCode << 16) &&
           PostMessageW(target, WM_KEYUP, virtualKey, 1 | scanCode << 16 | 3u << 30);
  }

  void* progressWindow() override { return progressWindow_; }

  // The program ended: a progress window still open went with it.
  void noteExit() {
    if (progressWindow_) noteProgressGone();
  }

  // Looks at every top-level window of the debuggee once.
  void look() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));

    const std::set<DWORD> descendants =
        request_.watchDescendants ? descendantsOf(processId_) : std::set<DWORD>{};
    std::set<HWND> present;
    for (HWND window : windows) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == processId_ && IsWindowVisible(window) && shown_.insert(window).second) {
        record_.windowsShown.push_back(className(window));
        countedUnanswered_.insert(window);
      }
      if ((owner != processId_ && !descendants.count(owner)) || className(window) != L"#32770")
        continue;
      present.insert(window);
      // The progress window's template may use 0xFFFF for its labels, so it is told first.
      if (owner == processId_ && GetDlgItem(window, statusTextId) != nullptr) {
        watchProgress(window);
      } else if (GetDlgItem(window, boxTextId) != nullptr && IsWindowVisible(window)) {
        // Counted above when it first showed, which may be a look before its text is there. A
        // box answered that was not counted so is a new one that took a closed box's handle.
        if (answer(window) && owner == processId_ && countedUnanswered_.erase(window) == 0)
          record_.windowsShown.push_back(className(window));
      }
    }
    // A closed window's handle may come back for a new one.
    for (auto it = answered_.begin(); it != answered_.end();) {
      it = present.count(*it) ? std::next(it) : answered_.erase(it);
    }
    if (progressWindow_ && !present.count(progressWindow_)) noteProgressGone();
    if (progressWindow_ && request_.whileProgress)
      request_.whileProgress(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_), *this);
    // A window stays counted while its handle exists, even when hidden a moment: only a handle
    // that is gone may come back as a new window.
    const std::set<HWND> existing(windows.begin(), windows.end());
    for (std::set<HWND>* windowSet : {&shown_, &countedUnanswered_}) {
      for (auto it = windowSet->begin(); it != windowSet->end();) {
        it = existing.count(*it) ? std::next(it) : windowSet->erase(it);
      }
    }
  }

  // The windows of the debuggee still open, for the time-out's account.
  std::wstring openWindows() const {
    std::wstring text;
    for (HWND box : answered_) text += L" [box \"" + windowText(box) + L"\"]";
    if (progressWindow_) text += L" [progress window]";
    return text;
  }

 private:
  void noteProgressGone() {
    progressWindow_ = nullptr;
    if (!record_.progressWindowGoneAfter)
      record_.progressWindowGoneAfter =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  }

  void watchProgress(HWND window) {
    progressWindow_ = window;
    HWND statusControl = GetDlgItem(window, statusTextId);
    std::wstring status = windowText(statusControl);
    // A control destroyed while it was read gives an empty text that the window never showed.
    if (!IsWindow(statusControl)) return;
    if (!record(status) || !request_.onStatus) return;
    // The callback acts on a debuggee that is stopped where its status reads what it is told,
    // so "when the status reads X, click" is exact; a text that changed meanwhile comes too.
    suspend();
    const std::wstring latest = windowText(statusControl);
    if (IsWindow(statusControl)) {
      record(latest);
      request_.onStatus(latest, *this);
    }
    resume();
  }

  // Adds a status text to the record; false when it is no change.
  bool record(const std::wstring& status) {
    if (!record_.statusTexts.empty() && record_.statusTexts.back() == status) return false;
    if (record_.statusTexts.empty() && status.empty()) return false;
    record_.statusTexts.push_back(status);
    return true;
  }

  // True when the box is one not seen before.
  bool answer(HWND box) {
    if (answered_.count(box)) return false;
    answered_.insert(box);
    BoxSeen seen;
    seen.shownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    // While a box is open its program has done its work; the box adds little of its own.
    notePeakWorkingSet(process_, record_);
    seen.caption = windowText(box);
    seen.text = windowText(GetDlgItem(box, boxTextId));
    seen.icon = identifyIcon(box);
    record_.boxes.push_back(seen);
    const BoxAnswer reply = request_.answerBox ? request_.answerBox(seen) : BoxAnswer::ok;
    if (reply == BoxAnswer::leaveOpen) return true;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(reply == BoxAnswer::ok ? IDOK : IDCANCEL, BN_CLICKED),
                 0);
    return true;
  }

  const RunRequest& request_;
  RunRecord& record_;
  Clock::time_point start_;
  HANDLE process_;
  DWORD processId_;
  HANDLE thread_;
  int suspended_ = 0;
  HWND progressWindow_ = nullptr;
  std::set<HWND> answered_;
  std::set<HWND> shown_;
  std::set<HWND> countedUnanswered_;  // counted among the windows shown, not yet answered
};

// The name the loader gave the DLL (a side-by-side assembly's path for the common controls), read
// from the debuggee; else the path of its file, which for a builtin DLL of Wine is its Unix file.
std::wstring loadedDllName(HANDLE process, const LOAD_DLL_DEBUG_INFO& info) {
  void* address = nullptr;
  SIZE_T read = 0;
  if (info.lpImageName && info.fUnicode &&
      ReadProcessMemory(process, info.lpImageName, &address, sizeof address, &read) &&
      read == sizeof address && address) {
    wchar_t name[MAX_PATH * 4] = {};
    if (ReadProcessMemory(process, address, name, sizeof name - sizeof(wchar_t), &read) ||
        read > 0) {
      const std::wstring text(name, wcsnlen(name, read / sizeof(wchar_t)));
      if (!text.empty()) return text;
    }
  }
  wchar_t path[MAX_PATH * 4];
  const DWORD length =
      info.hFile ? GetFinalPathNameByHandleW(info.hFile, path, MAX_PATH * 4, FILE_NAME_NORMALIZED)
                 : 0;
  return length > 0 && length < MAX_PATH * 4 ? std::wstring(path, length) : std::wstring();
}

std::wstring readDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const std::size_t length = info.nDebugStringLength;  // in characters, with the final NUL
  if (length == 0) return {};
  if (info.fUnicode) {
    std::wstring text(length, L'\0');
    SIZE_T read = 0;
    ReadProcessMemory(process, info.lpDebugStringData, text.data(), length * sizeof(wchar_t),
                      &read);
    text.resize(read / sizeof(wchar_t));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }
  // Narrow: the system converted a wide text through the ANSI code page before sending it.
  std::string bytes(length, '\0');
  SIZE_T read = 0;
  ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), length, &read);
  bytes.resize(read);
  if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (bytes.empty()) return {};
  std::wstring text(bytes.size(), L'\0');
  const int converted = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                            text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(converted, 0)));
  return text;
}

}  // namespace

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

std::vector<std::uint32_t> screenPixels(int left, int top, int width, int height) {
  std::vector<std::uint32_t> pixels;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
  // GetDIBits wants the bitmap selected into no device context.
  SelectObject(memory, old);
  if (copied) {
    BITMAPINFO info = topDownBitmapInfo(width, height);
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (!GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                   DIB_RGB_COLORS)) {
      pixels.clear();
    }
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  clearUnusedBytes(pixels);
  return pixels;
}

bool allOneColour(const std::vector<std::uint32_t>& pixels) {
  return std::all_of(pixels.begin(), pixels.end(),
                     [&](std::uint32_t pixel) { return pixel == pixels.front(); });
}

RunRecord runWatched(const RunRequest& request) {
  RunRecord record;
  std::wstring commandLine = request.commandLine;
  if (commandLine.empty()) {
    commandLine = L"\"" + request.program + L"\"";
    if (!request.arguments.empty()) commandLine += L" " + request.arguments;
  }
  std::wstring environment = environmentBlock(request.environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  Clock::time_point start;
  // Wine on a loaded machine now and then fails to start a debugged process with
  // ERROR_INTERNAL_ERROR, before anything of the program ran; a start is tried again then.
  for (int attempt = 1;; ++attempt) {
    start = Clock::now();
    if (CreateProcessW(
            request.program.c_str(), commandLine.data(),
            /*lpProcessAttributes=*/nullptr, /*lpThreadAttributes=*/nullptr,
            /*bInheritHandles=*/FALSE, DEBUG_ONLY_THIS_PROCESS | CREATE_UNICODE_ENVIRONMENT,
            environment.data(),
            request.currentDirectory.empty() ? nullptr : request.currentDirectory.c_str(), &startup,
            &created))
      break;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3)
      throw std::runtime_error(utf8(lastErrorText(L"CreateProcessW") + L" for " + commandLine));
    Sleep(1000);
  }
  const UniqueHandle process(created.hProcess);
  const UniqueHandle thread(created.hThread);

  Watcher watcher(request, record, start, created.hProcess, created.dwProcessId, created.hThread);
  bool initialBreakpoint = true;
  bool terminated = false;
  for (;;) {
    if (!terminated && Clock::now() - start > request.timeout) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count();
      record.failure = L"no exit within " + std::to_wstring(seconds) + L" s; still open:" +
                       watcher.openWindows();
      watcher.resumeAll();
      // What the program started would outlive it and could hold files or windows that the
      // next test meets.
      for (DWORD descendant : descendantsOf(created.dwProcessId)) endProcess(descendant);
      TerminateProcess(created.hProcess, 0xDEAD);
      terminated = true;
    }

    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, pollMilliseconds)) {
      if (GetLastError() != ERROR_SEM_TIMEOUT && GetLastError() != WAIT_TIMEOUT) {
        record.failure = lastErrorText(L"WaitForDebugEvent");
        TerminateProcess(created.hProcess, 0xDEAD);
        WaitForSingleObject(created.hProcess, 5000);
        break;
      }
      if (!terminated) watcher.look();
      continue;
    }

    DWORD continueStatus = DBG_CONTINUE;
    bool exited = false;
    switch (event.dwDebugEventCode) {
      // The debugger is given the image's file handle, and is the one to close it.
      case CREATE_PROCESS_DEBUG_EVENT: {
        const UniqueHandle imageFile(event.u.CreateProcessInfo.hFile);
        break;
      }
      case LOAD_DLL_DEBUG_EVENT: {
        const UniqueHandle imageFile(event.u.LoadDll.hFile);
        std::wstring name = loadedDllName(created.hProcess, event.u.LoadDll);
        for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
        if (!name.empty()) record.dllsLoaded.push_back(name);
        break;
      }
      case OUTPUT_DEBUG_STRING_EVENT:
        record.debugTexts.push_back(readDebugString(created.hProcess, event.u.DebugString));
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
        if (initialBreakpoint && code == EXCEPTION_BREAKPOINT) {
          initialBreakpoint = false;
        } else {
          if (event.u.Exception.dwFirstChance) record.exceptions.push_back(code);
          continueStatus = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        notePeakWorkingSet(created.hProcess, record);
        record.exitCode = event.u.ExitProcess.dwExitCode;
        watcher.noteExit();
        exited = true;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    if (exited) break;
    if (!terminated) watcher.look();
  }
  record.finished = !terminated && record.failure.empty();
  record.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return record;
}

namespace {

// A text on one line: line feeds and other control characters as escapes.
std::wstring oneLine(const std::wstring& text) {
  std::wstring result;
  for (wchar_t c : text) {
    if (c == L'\n') {
      result += L"\\n";
    } else if (c < 0x20) {
      wchar_t escape[8];
      swprintf(escape, std::size(escape), L"\\x%02x", static_cast<unsigned>(c));
      result += escape;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

std::wstring describe(const RunRecord& record) {
  static const wchar_t* const icons[] = {L"unknown",     L"none",    L"error",
                                         L"information", L"warning", L"question"};
  std::wostringstream text;
  for (const BoxSeen& box : record.boxes) {
    text << L"box [" << icons[static_cast<int>(box.icon)] << L"] \"" << oneLine(box.caption)
         << L"\": \"" << oneLine(box.text) << L"\" after " << box.shownAfter.count() << L" ms\n";
  }
  for (const std::wstring& window : record.windowsShown)
    text << L"window: " << oneLine(window) << L"\n";
  for (const std::wstring& status : record.statusTexts)
    text << L"status: \"" << oneLine(status) << L"\"\n";
  for (const std::wstring& debug : record.debugTexts)
    text << L"debug: \"" << oneLine(debug) << L"\"\n";
  for (std::uint32_t code : record.exceptions) {
    text << L"exception: 0x" << std::hex << code << std::dec << L"\n";
  }
  if (!record.failure.empty()) text << L"harness: " << record.failure << L"\n";
  if (record.finished) text << L"exit code: " << record.exitCode << L"\n";
  text << L"elapsed: " << record.elapsed.count() << L" ms\n";
  if (record.peakWorkingSet != 0) {
    text << L"peak working set: " << record.peakWorkingSet / 1024 << L" KiB\n";
  }
  return text.str();
}
