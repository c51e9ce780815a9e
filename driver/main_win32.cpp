// The stub's entry point: builds the Windows side of the platform as locals and runs.
#include <cxxabi.h>
#include <windows.h>

#include <cstdlib>

#include "driver/cleanup_win32.h"
#include "driver/command_line_win32.h"
#include "driver/deployment_log_win32.h"
#include "driver/environment_win32.h"
#include "driver/launcher_win32.h"
#include "driver/run_directory_win32.h"
#include "driver/run_records_win32.h"
#include "driver/run_sequence.h"
#include "payload/resource_stream_win32.h"
#include "report/ansi_decoder_win32.h"
#include "report/messages_win32.h"
#include "report/start_stamps_win32.h"
#include "report/system_errors_win32.h"
#include "ui/progress_dialog_win32.h"

// What an exception that nothing catches ends in: abort. The library's own handler of this name,
// its default, prints the exception's type to a console the stub never has and brings the
// demangler with it (about 45 KB of every package); this definition keeps it from being linked.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int /*nShowCmd*/) {
  stampStartPhase(L"runtime");
  // A package is often started from a downloads folder: never load a DLL from there.
  // So it is for the DLLs the stub imports on first use (user32, comctl32, shell32, ole32).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  ModuleResources resources;
  Win32MessageChannels channels;
  Win32Environment environment;
  Win32AnsiDecoder ansi;
  Win32ProgressWindows progressWindows;
  Win32ProcessStarter processes;
  const bool elevated = isProcessElevated();
  // Elevated, the run keeps processes without elevation out of the directory its setup runs from.
  Win32DirectoryCreator directories(elevated);
  Win32TreeRemover remover;
  Win32RunRecords records(elevated);
  ThreadSleeper sleeper;
  Win32SystemErrors systemErrors;
  Win32LogFiles logFiles;
  Win32Clock clock;
  Platform platform{resources,    channels,    environment, ansi,    progressWindows,
                    processes,    directories, remover,     records, sleeper,
                    systemErrors, logFiles,    clock};
  // Not lpCmdLine: mingw-w64's start-up code, not Windows, computes it, and it ends an unquoted
  // program name at the first byte above 127 and then drops the rest of the name as blanks.
  // Nor any narrow text: the ANSI code page would lose every character it does not hold.
  const int exitCode = runStub(platform, processArgumentText());
  stampStartPhase(L"exit");
  return exitCode;
}
