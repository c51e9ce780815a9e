// Runs a Windows program as its debugger and watches its windows, as a user and a debugger would
// see it: message boxes (answered), the progress window's status line, debug texts, exit code;
// with the screen reading and text conversion its tests and tools share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The icon a message box shows, told apart by its pixels.
enum class BoxIcon { unknown, none, error, information, warning, question };

/// One message box as it appeared on screen.
struct BoxSeen {
  std::wstring caption;
  std::wstring text;
  BoxIcon icon = BoxIcon::unknown;
  /// When the harness first saw it, counted from the program's start.
  std::chrono::milliseconds shownAfter{0};
};

/// How a box is answered; a box left open keeps its program waiting (until the time-out).
enum class BoxAnswer { ok, cancel, leaveOpen };

/// What one run showed and emitted, in the order it happened.
struct RunRecord {
  /// False when the run was stopped at its time-out; then exitCode is the harness's own.
  bool finished = false;
  std::uint32_t exitCode = 0;
  std::vector<BoxSeen> boxes;
  /// Every OutputDebugString text, exactly as sent.
  std::vector<std::wstring> debugTexts;
  /// The window class of each visible top-level window of the program itself (its message boxes
  /// and progress window among them), in the order they were first seen; one shown only briefly
  /// may be missed.
  std::vector<std::wstring> windowsShown;
  /// Every status text of the progress window that was seen, each change once, in order. The
  /// line is sampled between debug events, so a text shown only briefly may be missed.
  std::vector<std::wstring> statusTexts;
  /// The full path of each DLL the program loaded, in lower case, in load order; one whose file
  /// the system does not name is left out.
  std::vector<std::wstring> dllsLoaded;
  /// The paths of dllsLoaded whose file name is name (lower case: L"user32.dll").
  std::vector<std::wstring> dllsNamed(const std::wstring& name) const {
    std::vector<std::wstring> paths;
    for (const std::wstring& path : dllsLoaded)
      if (path.size() > name.size() &&
          path.compare(path.size() - name.size(), name.size(), name) == 0 &&
          path[path.size() - name.size() - 1] == L'\\')
        paths.push_back(path);
    return paths;
  }
  /// Codes of the exceptions the debuggee raised (first chance), the initial breakpoint left out.
  std::vector<std::uint32_t> exceptions;
  std::chrono::milliseconds elapsed{0};
  /// When the progress window was first found gone (destroyed, or its program ended) after it
  /// had been open, counted from the program's start; none when it never opened.
  std::optional<std::chrono::milliseconds> progressWindowGoneAfter;
  /// The program's peak working set in bytes, read at each box and as it exits; 0 when the
  /// system does not tell.
  std::uint64_t peakWorkingSet = 0;
  /// A one-line account of what went wrong in the harness itself (the time-out, windows open).
  std::wstring failure;
};

/// What the callbacks of a run may do to the debuggee while it runs.
class DebuggeeControl {
 public:
  virtual ~DebuggeeControl() = default;
  /// Stops the debuggee's main thread; a posted message then waits until resume().
  virtual void suspend() = 0;
  virtual void resume() = 0;
  /// Posts a click (BM_CLICK) to the progress window's control of that ID; false if none.
  virtual bool clickProgressControl(int controlId) = 0;
  /// Posts a key's press and release (WM_KEYDOWN, WM_KEYUP) to the progress window's control
  /// that has the keyboard focus, or to the window itself; false if there is no window.
  virtual bool pressProgressKey(unsigned virtualKey) = 0;
  /// The progress window's handle (an HWND), null when none is open; for reading it, with
  /// calls that send the debuggee no message while it is suspended.
  virtual void* progressWindow() = 0;
};

/// One program to run, and how to answer what it shows.
struct RunRequest {
  /// The program's full Windows path.
  std::wstring program;
  /// The argument text after the quoted program path and one blank (none when empty).
  std::wstring arguments;
  /// The whole command line when not empty, in place of the quoted path and arguments.
  std::wstring commandLine;
  /// The debuggee's current directory; the harness's own when empty.
  std::wstring currentDirectory;
  /// Variables set in the debuggee's environment on top of the harness's own.
  std::vector<std::pair<std::wstring, std::wstring>> environment;
  /// Also answer the boxes of the processes the program starts, and of theirs (recorded with
  /// its own): a package's inner setup may ask too, and its starter waits for it.
  bool watchDescendants = false;
  /// The run is stopped after this long and reported as not finished.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  /// Each box's answer; OK when not set. Called once per box, after it is recorded.
  std::function<BoxAnswer(const BoxSeen&)> answerBox;
  /// Called for a new status text, after it is recorded, with the debuggee's main thread
  /// suspended (and resumed afterwards), so the status still reads what the callback is given.
  std::function<void(const std::wstring& status, DebuggeeControl& debuggee)> onStatus;
  /// Called at each look at the windows while the progress window is open (every few
  /// milliseconds, whatever its status line does), with the time since the program's start;
  /// the debuggee runs on meanwhile.
  std::function<void(std::chrono::milliseconds elapsed, DebuggeeControl& debuggee)> whileProgress;
};

/// Runs the program to its end (or its time-out) and returns what it showed. Throws
/// std::runtime_error when the program cannot be started at all.
RunRecord runWatched(const RunRequest& request);

/// The text of a record for a failure message or a console: boxes, statuses, debug texts, exit.
std::wstring describe(const RunRecord& record);

/// The text in UTF-8, for a console or a failure message.
std::string utf8(const std::wstring& text);

/// The pixels the screen shows in the rectangle at (left, top), in screen coordinates, row by row
/// from the top, each as 0x00RRGGBB; empty when the screen cannot be read.
std::vector<std::uint32_t> screenPixels(int left, int top, int width, int height);

/// True when all the pixels have one colour, as an area nothing is painted on has.
bool allOneColour(const std::vector<std::uint32_t>& pixels);
