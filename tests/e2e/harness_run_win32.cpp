// Runs one program under the harness and prints what a user and a debugger would have seen:
//   harness_run PROGRAM [ARGUMENT TEXT...]
// Every box, also those of the processes it starts, is answered with OK. Ends with the program's
// exit code, or 125 when it had to be stopped: after 60 s, or after HARNESS_RUN_TIMEOUT seconds
// when that variable holds a number (for long runs, such as an installer of many files).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <string>

#include "tests/e2e/harness.h"

namespace {

// The rest of a command line after its first token, by the rule that a blank outside double
// quotes ends a token; the blanks between are dropped.
const wchar_t* skipToken(const wchar_t* text) {
  while (*text == L' ' || *text == L'\t') ++text;
  bool quoted = false;
  for (; *text != L'\0'; ++text) {
    if (*text == L'"') quoted = !quoted;
    if (!quoted && (*text == L' ' || *text == L'\t')) break;
  }
  while (*text == L' ' || *text == L'\t') ++text;
  return text;
}

void print(const std::wstring& text) {
  const std::string bytes = utf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    print(L"usage: harness_run PROGRAM [ARGUMENT TEXT...]\n");
    return 125;
  }
  RunRequest request;
  request.program = argv[1];
  // The argument text goes to the program as typed, not re-quoted token by token.
  request.arguments = skipToken(skipToken(GetCommandLineW()));
  request.answerBox = [](const BoxSeen&) { return BoxAnswer::ok; };
  request.watchDescendants = true;
  wchar_t seconds[16];
  const DWORD length = GetEnvironmentVariableW(L"HARNESS_RUN_TIMEOUT", seconds, 16);
  if (length > 0 && length < 16) {
    const unsigned long value = std::wcstoul(seconds, nullptr, 10);
    if (value > 0) request.timeout = std::chrono::seconds(value);
  }
  try {
    const RunRecord record = runWatched(request);
    print(describe(record));
    return record.finished ? static_cast<int>(record.exitCode) : 125;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "harness_run: %s\n", error.what());
    return 125;
  }
}
