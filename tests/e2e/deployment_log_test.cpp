// The deployment log of real packages under Wine: what each ending writes, two runs appending to
// one log at once, a link planted at the log's path refused, and a log that cannot be opened,
// none of which changes how the run ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "payload/unique_handle_win32.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

constexpr const wchar_t* scratchVariable = L"SFX_E2E_DIR";
constexpr int cancelButtonId = 1003;

// The system time now in 100 ns units (a FILETIME's).
std::uint64_t utcNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// The offset from UTC of this process's time zone now, as a log line shows it (+01:00); a
// package started from here runs in the same zone (under Wine, the one TZ names).
std::string ownOffset() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local{};
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  FILETIME utcFile{}, localFile{};
  SystemTimeToFileTime(&utc, &utcFile);
  SystemTimeToFileTime(&local, &localFile);
  const auto ticks = [](const FILETIME& file) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(file.dwHighDateTime) << 32 |
                                     file.dwLowDateTime);
  };
  const std::int64_t minutes = (ticks(localFile) - ticks(utcFile)) / 600000000;
  char text[8];
  std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                static_cast<int>((minutes < 0 ? -minutes : minutes) / 60),
                static_cast<int>((minutes < 0 ? -minutes : minutes) % 60));
  return text;
}

// The moment a log line's timestamp names, in a FILETIME's units: its local time less its offset;
// none when the fields are no time.
std::optional<std::uint64_t> utcOf(const std::string& stamp) {
  unsigned year, month, day, hour, minute, second, millisecond, offsetHours, offsetMinutes;
  char sign = 0;
  if (std::sscanf(stamp.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u.%3u%c%2u:%2u", &year, &month, &day, &hour,
                  &minute, &second, &millisecond, &sign, &offsetHours, &offsetMinutes) != 10)
    return std::nullopt;
  const SYSTEMTIME local{
      static_cast<WORD>(year),   static_cast<WORD>(month),      0,
      static_cast<WORD>(day),    static_cast<WORD>(hour),       static_cast<WORD>(minute),
      static_cast<WORD>(second), static_cast<WORD>(millisecond)};
  FILETIME file{};
  if (!SystemTimeToFileTime(&local, &file)) return std::nullopt;
  const std::int64_t offset =
      (sign == '-' ? -1 : 1) * static_cast<std::int64_t>(offsetHours * 60 + offsetMinutes);
  return (static_cast<std::uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime) -
         static_cast<std::uint64_t>(offset * 600000000);
}

// What the lines of a log say, in UTF-8, each line's shape checked and its timestamp dropped:
// local time to the millisecond, its offset (offset, when given), a blank, the text, CR LF; the
// moment it names between from and to (utcNow's, taken before and after the run).
std::vector<std::string> loggedTexts(const std::string& log, std::uint64_t from, std::uint64_t to,
                                     const std::string& offset = "") {
  static const std::regex line(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d)) ([^\r\n]*)\r\n)");
  constexpr std::uint64_t millisecond = 10000;
  std::vector<std::string> texts;
  std::size_t covered = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "not a log line:\n" << log;
    covered = static_cast<std::size_t>(it->position() + it->length());
    const std::optional<std::uint64_t> at = utcOf((*it)[1]);
    EXPECT_TRUE(at && from / millisecond * millisecond <= *at && *at <= to)
        << (*it)[1] << " is not the time of the run";
    if (!offset.empty()) {
      EXPECT_EQ((*it)[2], offset);
    }
    texts.push_back((*it)[3]);
  }
  EXPECT_EQ(covered, log.size()) << "a partial last line:\n" << log;
  return texts;
}

// A package that extracts its files to %SFX_E2E_DIR%\target, launches launchFile and logs to
// %SFX_E2E_DIR%\<logName>.
void makePackage(const fs::path& image, const std::map<std::uint32_t, std::wstring>& files,
                 const std::map<std::uint32_t, std::string>& payloads,
                 const std::wstring& launchFile, const std::wstring& logName, bool unattended) {
  SfxConfiguration configuration;
  configuration.targetDirectory = std::wstring(L"%") + scratchVariable + L"%\\target";
  configuration.launchFile = launchFile;
  configuration.files = files;
  PackageOptions options;
  options.unattended = unattended;
  options.logPath = std::wstring(L"%") + scratchVariable + L"%\\" + logName;
  PackageContents contents{configuration, payloads};
  contents.options = options;
  buildPackage(stubPath(), image, contents);
}

RunRequest requestIn(const ScratchDirectory& scratch, const fs::path& package) {
  RunRequest request;
  request.program = package.wstring();
  request.currentDirectory = scratch.path().wstring();
  request.environment = {{scratchVariable, scratch.path().wstring()},
                         {inner_setup::recordVariable, (scratch.path() / L"record").wstring()}};
  return request;
}

// Stretches of pseudo-random bytes: a file that takes a while to inflate and write.
std::string slowPayload(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 7;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The debugger texts of a run that speak of the log.
std::vector<std::wstring> logTexts(const RunRecord& run) {
  std::vector<std::wstring> texts;
  for (const std::wstring& text : run.debugTexts)
    if (text.rfind(L"The log file ", 0) == 0) texts.push_back(text);
  return texts;
}

}  // namespace

// Each ending's lines, attended and unattended: the files in table order, each box, the setup's
// start, and the exit code last; a non-ASCII name as UTF-8, in a log of a non-ASCII name.
TEST(DeploymentLog, TellsEachFileBoxAndStartAndTheExitCodeLast) {
  const std::string setup = readFile(innerSetupPath());
  const std::wstring logName = L"\u03a9mega setup.log";
  const auto extracted = [](const std::wstring& scratch) {
    return std::vector<std::string>{
        "extracted " + utf8(scratch + L"\\target\\setup.exe"),
        "extracted " + utf8(scratch + L"\\target\\data\\donn\u00e9es.txt")};
  };
  const auto plus = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const auto launchFailed = [&](const std::wstring& scratch) {
    const std::wstring missing = scratch + L"\\missing.exe";
    return plus(extracted(scratch),
                {"starting \"" + utf8(missing) + "\"",
                 "box [Unable to launch application.] Failed to launch '\"" + utf8(missing) +
                     "\"' (error 2 - " + utf8(systemWords(2, missing)) + ").",
                 "finished with exit code 2"});
  };
  const struct {
    const char* what;
    bool unattended;
    std::wstring launchFile;  // empty for a missing one, scratch\missing.exe
    std::wstring arguments;
    std::uint32_t exitCode;
    std::size_t boxes;
    // The lines, given the scratch directory.
    std::function<std::vector<std::string>(const std::wstring& scratch)> lines;
  } cases[] = {
      {"completed", false, L"setup.exe", L"/q", 3010, 0,
       [&](const std::wstring& scratch) {
         return plus(extracted(scratch),
                     {"starting \"" + utf8(scratch + L"\\target\\setup.exe") + "\" /q",
                      "setup exited with code 3010", "finished with exit code 3010"});
       }},
      {"launch failed", false, L"", L"", 2, 1, launchFailed},
      {"launch failed, unattended", true, L"", L"", 2, 0, launchFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDirectory scratch;
    const fs::path package = scratch.path() / L"package.exe";
    makePackage(package, {{1, L"setup.exe"}, {2, L"data\\donn\u00e9es.txt"}},
                {{1, setup}, {2, "some data"}},
                c.launchFile.empty() ? (scratch.path() / L"missing.exe").wstring() : c.launchFile,
                logName, c.unattended);
    RunRequest request = requestIn(scratch, package);
    request.arguments = c.arguments;
    request.environment.push_back({inner_setup::exitCodeVariable, L"3010"});
    const std::uint64_t from = utcNow();
    const RunRecord run = runWatched(request);
    const std::uint64_t to = utcNow();
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, c.exitCode) << context;
    EXPECT_EQ(run.boxes.size(), c.boxes) << context;
    EXPECT_EQ(loggedTexts(readFile(scratch.path() / logName), from, to, ownOffset()),
              c.lines(scratch.path().wstring()))
        << context;
    EXPECT_TRUE(logTexts(run).empty()) << context;
  }
}

// A click on Cancel while one of six files but the last is written. The click takes effect before
// some file (a file's line may reach the screen late, the click later still, and the workers
// write several files at once): the files that stay are logged in table order, no other, and the
// last line is exit code 1.
TEST(DeploymentLog, ACancelledRunEndsWithExitCodeOne) {
  const ScratchDirectory scratch;
  const fs::path package = scratch.path() / L"package.exe";
  std::map<std::uint32_t, std::wstring> files{{1, L"first.txt"}};
  std::map<std::uint32_t, std::string> payloads{{1, "first"}};
  for (std::uint32_t id = 2; id <= 6; ++id) {
    files[id] = L"data" + std::to_wstring(id) + L".bin";
    payloads[id] = slowPayload(16 * 1024 * 1024);
  }
  makePackage(package, files, payloads, L"first.txt", L"setup.log", false);
  RunRequest request = requestIn(scratch, package);
  bool clicked = false;
  request.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
    if (!clicked && status != L"Extracting file 6 of 6..." &&
        status.rfind(L"Extracting file ", 0) == 0)
      clicked = debuggee.clickProgressControl(cancelButtonId);
  };
  const std::uint64_t from = utcNow();
  const RunRecord run = runWatched(request);
  const std::uint64_t to = utcNow();
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  ASSERT_TRUE(clicked) << context;
  EXPECT_EQ(run.exitCode, 1u) << context;
  const std::vector<std::string> texts =
      loggedTexts(readFile(scratch.path() / L"setup.log"), from, to);
  ASSERT_GE(texts.size(), 1u) << context;
  ASSERT_LT(texts.size(), files.size() + 1) << context;
  std::vector<std::string> expected;
  for (const auto& [id, name] : files) {
    if (expected.size() + 1 == texts.size()) break;
    expected.push_back("extracted " + utf8(scratch.path().wstring() + L"\\target\\" + name));
  }
  expected.push_back("finished with exit code 1");
  EXPECT_EQ(texts, expected) << context;
}

// Two runs of one package at once, each into a directory of its own, append to one log: every
// line whole, each run's lines in its own order, and the two interleaved, so they did overlap.
TEST(DeploymentLog, TwoRunsAtOnceAppendWholeLines) {
  const ScratchDirectory scratch;
  constexpr std::uint32_t count = 300;
  std::map<std::uint32_t, std::wstring> files;
  std::map<std::uint32_t, std::string> payloads;
  for (std::uint32_t id = 1; id <= count; ++id) {
    files[id] = L"file" + std::to_wstring(1000 + id) + L".txt";
    payloads[id] = "content of file " + std::to_string(id);
  }
  const fs::path package = scratch.path() / L"package.exe";
  // Unattended, so that nothing waits for a click with no harness watching.
  makePackage(package, files, payloads, L"file1001.txt", L"shared.log", true);

  SetEnvironmentVariableW(scratchVariable, scratch.path().wstring().c_str());
  std::vector<UniqueHandle> processes;
  std::vector<UniqueHandle> threads;
  for (const wchar_t* directory : {L"one", L"two"}) {
    std::wstring commandLine = quoted(package.wstring()) + L" --extract=" + directory;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr,
                               /*bInheritHandles=*/FALSE, CREATE_SUSPENDED, nullptr,
                               scratch.path().wstring().c_str(), &startup, &process))
        << GetLastError();
    processes.emplace_back(process.hProcess);
    threads.emplace_back(process.hThread);
  }
  SetEnvironmentVariableW(scratchVariable, nullptr);
  const std::uint64_t from = utcNow();
  for (const UniqueHandle& thread : threads) ResumeThread(thread.get());
  for (const UniqueHandle& process : processes) {
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
  }
  const std::uint64_t to = utcNow();

  const std::vector<std::string> texts =
      loggedTexts(readFile(scratch.path() / L"shared.log"), from, to);
  std::map<std::string, std::vector<std::string>> byRun;
  std::string previous;
  unsigned switches = 0;
  for (const std::string& text : texts) {
    const std::string run =
        text.find(utf8(scratch.path().wstring()) + "\\one") != std::string::npos   ? "one"
        : text.find(utf8(scratch.path().wstring()) + "\\two") != std::string::npos ? "two"
                                                                                   : "";
    if (run.empty()) continue;
    if (!previous.empty() && run != previous) ++switches;
    previous = run;
    byRun[run].push_back(text);
  }
  for (const char* run : {"one", "two"}) {
    SCOPED_TRACE(run);
    const std::string directory = utf8(scratch.path().wstring()) + "\\" + run;
    std::vector<std::string> expected;
    for (const auto& [id, name] : files)
      expected.push_back("extracted " + directory + "\\" + utf8(name));
    EXPECT_EQ(byRun[run], expected);
    EXPECT_EQ(
        std::count(texts.begin(), texts.end(),
                   "box [Extraction complete] All files extracted to '" + std::string(run) + "'."),
        1);
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "finished with exit code 0"), 2);
  EXPECT_EQ(texts.size(), 2 * (count + 2));
  EXPECT_GT(switches, 0u) << "the two runs did not overlap";
}

namespace {

// A link planted at the log's path, made from the Windows side (Wine shows a Unix link as the
// file it names); empty when it is proved to be there, else why not.
enum class LinkKind { symbolic, hard };

std::string makeLink(LinkKind kind, const fs::path& link, const fs::path& target) {
  if (kind == LinkKind::symbolic) {
    const BOOL made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD error = made ? ERROR_SUCCESS : GetLastError();
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return {};
    // Under Wine 8 the call may report success and make nothing.
    return made ? "CreateSymbolicLinkW returned success but made no link"
                : "CreateSymbolicLinkW failed with error " + std::to_string(error);
  }
  if (!CreateHardLinkW(link.c_str(), target.c_str(), nullptr))
    return "CreateHardLinkW failed with error " + std::to_string(GetLastError());
  UniqueFileHandle file(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (file && GetFileInformationByHandle(file.get(), &information) &&
      information.nNumberOfLinks == 2)
    return {};
  return "the hard link is not counted";
}

// A link planted where the log goes is refused and written through by no line: the package runs
// as without a log and tells the debugger why, once; the file it points to stays as it was.
void expectLinkRefused(LinkKind kind, const std::wstring& refusal) {
  const std::string setup = readFile(innerSetupPath());
  const std::string victimContent = "the user's own file\r\n";
  const ScratchDirectory scratch;
  const fs::path victim = scratch.path() / L"victim.txt";
  writeFile(victim, victimContent);
  const fs::path log = scratch.path() / L"setup.log";
  if (const std::string why = makeLink(kind, log, victim); !why.empty()) GTEST_SKIP() << why;
  const fs::path package = scratch.path() / L"package.exe";
  makePackage(package, {{1, L"setup.exe"}}, {{1, setup}}, L"setup.exe", L"setup.log", false);

  const RunRecord run = runWatched(requestIn(scratch, package));
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  EXPECT_EQ(run.exitCode, 0u) << context;
  EXPECT_TRUE(run.boxes.empty()) << context;
  EXPECT_TRUE(fs::exists(scratch.path() / L"record")) << "the setup did not run\n" << context;
  EXPECT_EQ(logTexts(run), (std::vector<std::wstring>{L"The log file '" + log.wstring() +
                                                      L"' is refused: " + refusal}))
      << context;
  EXPECT_EQ(readFile(victim), victimContent) << context;
}

}  // namespace

TEST(DeploymentLog, AHardLinkedLogIsRefusedAndTheRunGoesOn) {
  expectLinkRefused(LinkKind::hard, L"it has 2 hard links; nothing is logged.\n");
}

// Skipped where no symbolic link to a file can be made (Wine 8), and says so.
TEST(DeploymentLog, ASymbolicLinkAtTheLogsPathIsRefusedAndTheRunGoesOn) {
  expectLinkRefused(LinkKind::symbolic, L"it is a link (a reparse point); nothing is logged.\n");
}

// A log that cannot be opened at all leaves the run's exit code and boxes as they are and is told
// once, with the system's reason.
TEST(DeploymentLog, ALogThatCannotBeOpenedChangesNothing) {
  const std::string setup = readFile(innerSetupPath());
  const struct {
    const char* what;
    std::wstring logName;  // below the scratch directory
    bool directory;        // a directory stands there
  } cases[] = {
      {"under a missing directory", L"missing\\setup.log", false},
      {"a directory", L"logs", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDirectory scratch;
    const fs::path log = scratch.path() / c.logName;
    if (c.directory) fs::create_directory(log);
    const fs::path package = scratch.path() / L"package.exe";
    makePackage(package, {{1, L"setup.exe"}}, {{1, setup}}, L"setup.exe", c.logName, false);
    RunRequest request = requestIn(scratch, package);
    request.environment.push_back({inner_setup::exitCodeVariable, L"7"});
    const RunRecord run = runWatched(request);
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, 7u) << context;
    EXPECT_TRUE(run.boxes.empty()) << context;
    const std::vector<std::wstring> told = logTexts(run);
    ASSERT_EQ(told.size(), 1u) << context;
    const std::wstring start = L"The log file '" + log.wstring() + L"' could not be opened (error ";
    EXPECT_EQ(told[0].substr(0, start.size()), start) << context;
    EXPECT_EQ(fs::is_directory(log), c.directory);
  }
}
