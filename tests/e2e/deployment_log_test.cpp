// The deployment log of real packages under Wine: what each ending writes, two runs appending to
// one log at once, a link planted at the log's path refused, and a log that cannot be opened,
// none of which changes how the run ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "packager/arguments.h"
#include "payload/unique_handle_win32.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

constexpr int cancelButtonId = 1003;

// The system time now in 100 ns units (a FILETIME's).
std::uint64_t utcNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// A run, with the system times just before and after it, which bound the times of its log lines.
struct TimedRun {
  RunRecord run;
  std::uint64_t from;
  std::uint64_t to;
};

TimedRun runTimed(const RunRequest& request) {
  const std::uint64_t from = utcNow();
  RunRecord run = runWatched(request);
  return {std::move(run), from, utcNow()};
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

// A line of a log: the process ID it carries, and its text.
struct LoggedLine {
  std::uint32_t processId;
  std::string text;
};

// The lines of a log, in UTF-8, each line's shape checked and its timestamp dropped: local time
// to the millisecond, its offset (offset, when given), a blank, the process ID in brackets, a
// blank, the text, CR LF; the moment it names between from and to (utcNow's, taken before and
// after the run).
std::vector<LoggedLine> loggedLines(const std::string& log, std::uint64_t from, std::uint64_t to,
                                    const std::string& offset = "") {
  static const std::regex line(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d)) \[(\d{1,10})\] ([^\r\n]*)\r\n)");
  constexpr std::uint64_t millisecond = 10000;
  std::vector<LoggedLine> lines;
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
    lines.push_back({static_cast<std::uint32_t>(std::stoull((*it)[3])), (*it)[4]});
  }
  EXPECT_EQ(covered, log.size()) << "a partial last line:\n" << log;
  return lines;
}

// What the lines of a log say, as loggedLines reads them, every line of one process.
std::vector<std::string> loggedTexts(const std::string& log, std::uint64_t from, std::uint64_t to,
                                     const std::string& offset = "") {
  std::vector<std::string> texts;
  const std::vector<LoggedLine> lines = loggedLines(log, from, to, offset);
  for (const LoggedLine& line : lines) {
    EXPECT_EQ(line.processId, lines.front().processId) << line.text;
    texts.push_back(line.text);
  }
  return texts;
}

// The first line of a run of package on arguments: the version information it names is the
// stub's own, which the packages made here keep.
std::string packageLine(const fs::path& package, const std::wstring& arguments) {
  return "package " + utf8(package.wstring()) + " (sfx-stub " + sfxpackVersion() +
         ") arguments:" + (arguments.empty() ? std::string() : " " + utf8(arguments));
}

// A package that extracts its files to %SFX_E2E_DIR%\<targetName>, launches launchFile and logs
// to %SFX_E2E_DIR%\<logName> (logName itself when it is absolute or starts `.\`).
void makePackage(const fs::path& image, const std::map<std::uint32_t, std::wstring>& files,
                 const std::map<std::uint32_t, std::string>& payloads,
                 const std::wstring& launchFile, const std::wstring& logName, bool unattended,
                 const std::wstring& targetName = L"target") {
  SfxConfiguration configuration;
  configuration.targetDirectory = std::wstring(L"%") + scratchVariable + L"%\\" + targetName;
  configuration.launchFile = launchFile;
  configuration.files = files;
  PackageOptions options;
  options.unattended = unattended;
  options.logPath = logName.find(L':') != std::wstring::npos || logName.rfind(L".\\", 0) == 0
                        ? logName
                        : std::wstring(L"%") + scratchVariable + L"%\\" + logName;
  PackageContents contents{configuration, payloads};
  contents.options = options;
  buildPackage(stubPath(), image, contents);
}

// A run from the scratch directory, the fixture's record going to scratch\record; the setup ends
// with the exit code when one is given.
RunRequest requestIn(const ScratchDirectory& scratch, const fs::path& package,
                     const wchar_t* setupExitCode = nullptr) {
  RunRequest request = requestFromScratch(package, scratch.path(), scratch.path() / L"record");
  if (setupExitCode != nullptr)
    request.environment.push_back({inner_setup::exitCodeVariable, setupExitCode});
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

// A package of first.txt, which it launches, and five slow files of the size after it, logging to
// %SFX_E2E_DIR%\setup.log; the file table.
std::map<std::uint32_t, std::wstring> makeSixFilePackage(const fs::path& package,
                                                         std::size_t slowSize) {
  std::map<std::uint32_t, std::wstring> files{{1, L"first.txt"}};
  std::map<std::uint32_t, std::string> payloads{{1, "first"}};
  for (std::uint32_t id = 2; id <= 6; ++id) {
    files[id] = L"data" + std::to_wstring(id) + L".bin";
    payloads[id] = slowPayload(slowSize);
  }
  makePackage(package, files, payloads, L"first.txt", L"setup.log", false);
  return files;
}

// A status line of that package's run while a file but the last is extracted: a moment at which
// the run has files still to write.
bool extractingBeforeTheLast(const std::wstring& status) {
  return status != L"Extracting file 6 of 6..." && status.rfind(L"Extracting file ", 0) == 0;
}

// The debugger texts of a run that speak of the log.
std::vector<std::wstring> logTexts(const RunRecord& run) {
  std::vector<std::wstring> texts;
  for (const std::wstring& text : run.debugTexts)
    if (text.rfind(L"The log file ", 0) == 0) texts.push_back(text);
  return texts;
}

// Checks that a run whose log was refused went on as it would without one, its setup started
// and no box shown, and told the debugger of its log the one refusal and nothing else.
void expectLogRefused(const RunRecord& run, const ScratchDirectory& scratch,
                      const std::wstring& refusal, const std::string& context) {
  ASSERT_TRUE(run.finished) << context;
  EXPECT_EQ(run.exitCode, 0u) << context;
  EXPECT_TRUE(run.boxes.empty()) << context;
  EXPECT_TRUE(fs::exists(scratch.path() / L"record")) << "the setup did not run\n" << context;
  EXPECT_EQ(logTexts(run), std::vector<std::wstring>{refusal}) << context;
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
                 "box [Unable to launch application.] " + utf8(launchFailedText(missing, 2)),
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
    RunRequest request = requestIn(scratch, package, L"3010");
    request.arguments = c.arguments;
    const auto [run, from, to] = runTimed(request);
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, c.exitCode) << context;
    EXPECT_EQ(run.boxes.size(), c.boxes) << context;
    std::vector<std::string> lines{packageLine(package, c.arguments)};
    for (const std::string& line : c.lines(scratch.path().wstring())) lines.push_back(line);
    EXPECT_EQ(loggedTexts(readFile(scratch.path() / logName), from, to, ownOffset()), lines)
        << context;
    EXPECT_TRUE(logTexts(run).empty()) << context;
  }
}

// A click on Cancel while one of six files but the last is written. The click takes effect before
// some file (a file's line may reach the screen late, the click later still, and the workers
// write several files at once): the files that stay are logged in table order, no other, then the
// cancel, and the last line is exit code 1.
TEST(DeploymentLog, ACancelledRunEndsWithExitCodeOne) {
  const ScratchDirectory scratch;
  const fs::path package = scratch.path() / L"package.exe";
  const std::map<std::uint32_t, std::wstring> files = makeSixFilePackage(package, 16 * 1024 * 1024);
  RunRequest request = requestIn(scratch, package);
  bool clicked = false;
  request.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
    if (!clicked && extractingBeforeTheLast(status))
      clicked = debuggee.clickProgressControl(cancelButtonId);
  };
  const auto [run, from, to] = runTimed(request);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  ASSERT_TRUE(clicked) << context;
  EXPECT_EQ(run.exitCode, 1u) << context;
  const std::vector<std::string> texts =
      loggedTexts(readFile(scratch.path() / L"setup.log"), from, to);
  ASSERT_GE(texts.size(), 3u) << context;
  ASSERT_LT(texts.size(), files.size() + 3) << context;
  std::vector<std::string> expected{packageLine(package, L"")};
  for (const auto& [id, name] : files) {
    if (expected.size() + 2 == texts.size()) break;
    expected.push_back("extracted " + utf8(scratch.path().wstring() + L"\\target\\" + name));
  }
  expected.push_back("cancelled by the user");
  expected.push_back("finished with exit code 1");
  EXPECT_EQ(texts, expected) << context;
}

// Three runs of one package at once, each into a directory of its own, append to one log: every
// line whole and carrying its run's process ID, each run's lines complete and in its own order by
// that ID alone, and the runs interleaved, so they did overlap.
TEST(DeploymentLog, ThreeRunsAtOnceAppendWholeLinesEachToldByItsProcessId) {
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
  const std::vector<std::wstring> directories{L"one", L"two", L"three"};
  std::vector<UniqueHandle> processes;
  std::vector<UniqueHandle> threads;
  std::map<std::uint32_t, std::wstring> directoryOf;  // by process ID
  for (const std::wstring& directory : directories) {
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
    directoryOf[process.dwProcessId] = directory;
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

  const std::vector<LoggedLine> lines =
      loggedLines(readFile(scratch.path() / L"shared.log"), from, to);
  std::map<std::uint32_t, std::vector<std::string>> byRun;
  std::uint32_t previous = 0;
  unsigned switches = 0;
  for (const LoggedLine& line : lines) {
    ASSERT_EQ(directoryOf.count(line.processId), 1u) << "no run's ID: " << line.text;
    if (previous != 0 && line.processId != previous) ++switches;
    previous = line.processId;
    byRun[line.processId].push_back(line.text);
  }
  for (const auto& [processId, directory] : directoryOf) {
    SCOPED_TRACE(utf8(directory));
    const std::string folder = utf8(scratch.path().wstring() + L"\\" + directory);
    std::vector<std::string> expected{packageLine(package, L"--extract=" + directory)};
    for (const auto& [id, name] : files)
      expected.push_back("extracted " + folder + "\\" + utf8(name));
    expected.push_back("box [Extraction complete] All files extracted to '" + utf8(directory) +
                       "'.");
    expected.push_back("finished with exit code 0");
    EXPECT_EQ(byRun[processId], expected);
  }
  EXPECT_EQ(lines.size(), directories.size() * (count + 3));
  EXPECT_GT(switches, 0u) << "the runs did not overlap";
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
  ASSERT_NO_FATAL_FAILURE(expectLogRefused(
      run, scratch, L"The log file '" + log.wstring() + L"' is refused: " + refusal, context));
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
// once, with the system's reason: a directory at its path, or a file where its folder would be
// made.
TEST(DeploymentLog, ALogThatCannotBeOpenedChangesNothing) {
  const std::string setup = readFile(innerSetupPath());
  const struct {
    const char* what;
    std::wstring logName;  // below the scratch directory
    bool directory;        // a directory stands there
    std::wstring why;      // how the text goes on, with LOG's folder as FOLDER
  } cases[] = {
      {"a file where its folder would be", L"afile\\setup.log", false,
       L": its folder 'FOLDER' could not be created (error 183 - "},
      {"a directory", L"logs", true, L" (error "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDirectory scratch;
    const fs::path log = scratch.path() / c.logName;
    if (c.directory)
      fs::create_directory(log);
    else
      writeFile(log.parent_path(), "a file");
    const fs::path package = scratch.path() / L"package.exe";
    makePackage(package, {{1, L"setup.exe"}}, {{1, setup}}, L"setup.exe", c.logName, false);
    const RunRecord run = runWatched(requestIn(scratch, package, L"7"));
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, 7u) << context;
    EXPECT_TRUE(run.boxes.empty()) << context;
    const std::vector<std::wstring> told = logTexts(run);
    ASSERT_EQ(told.size(), 1u) << context;
    std::wstring why = c.why;
    if (const std::size_t at = why.find(L"FOLDER"); at != std::wstring::npos)
      why.replace(at, 6, log.parent_path().wstring());
    const std::wstring start = L"The log file '" + log.wstring() + L"' could not be opened" + why;
    EXPECT_EQ(told[0].substr(0, start.size()), start) << context;
    EXPECT_EQ(fs::is_directory(log), c.directory);
  }
}

// A log in folders that are missing, %ProgramData%'s Contoso\Logs here, gets them made and is
// written; the folders stay after the run (removed here once it is checked).
TEST(DeploymentLog, TheLogsMissingFoldersAreMade) {
  const fs::path contoso = L"C:\\ProgramData\\Contoso";
  const fs::path log = contoso / L"Logs" / L"setup.log";
  ASSERT_FALSE(fs::exists(contoso)) << "left from elsewhere: " << contoso.string();
  const ScratchDirectory scratch;
  const fs::path package = scratch.path() / L"package.exe";
  makePackage(package, {{1, L"setup.exe"}}, {{1, readFile(innerSetupPath())}}, L"setup.exe",
              log.wstring(), false);
  const RunRecord run = runWatched(requestIn(scratch, package));
  const std::string context = describeNarrow(run);
  const bool folderKept = fs::is_directory(log.parent_path());
  const std::string written = fs::exists(log) ? readFile(log) : std::string();
  boost::system::error_code ignored;
  fs::remove(log, ignored);
  fs::remove(log.parent_path(), ignored);
  fs::remove(contoso, ignored);
  EXPECT_FALSE(fs::exists(contoso)) << "not cleaned up: " << contoso.string();
  ASSERT_TRUE(run.finished) << context;
  EXPECT_EQ(run.exitCode, 0u) << context;
  EXPECT_TRUE(logTexts(run).empty()) << context;
  EXPECT_TRUE(folderKept) << context;
  const std::vector<std::string> texts = loggedTexts(written, 0, utcNow());
  ASSERT_GE(texts.size(), 2u) << context;
  EXPECT_EQ(texts[0], packageLine(package, L""));
  EXPECT_EQ(texts.back(), "finished with exit code 0");
}

// Escape pressed while a logged package of 20,000 small files extracts, at 1 s and at 2 s into
// the run: the run stops as any cancel does (exit code 1, the setup never started, the run's
// directory gone) and the window goes at once, however many lines the log has still to write.
// The time from the key to the window's end is printed; the bound asserted is a generous one.
TEST(DeploymentLog, EscapeDuringALoggedRunOfManyFilesStopsItPromptly) {
  const ScratchDirectory packageScratch;
  constexpr std::uint32_t count = 20000;
  std::map<std::uint32_t, std::wstring> files{{1, L"setup.exe"}};
  std::map<std::uint32_t, std::string> payloads{{1, readFile(innerSetupPath())}};
  for (std::uint32_t id = 2; id <= count; ++id) {
    // Spread over 40 folders: Wine slows the creation of each file with the files its folder
    // holds, and here the workers should outpace the window.
    files[id] =
        L"part" + std::to_wstring(id / 500) + L"\\file" + std::to_wstring(100000 + id) + L".txt";
    payloads[id] = "small file " + std::to_string(id);
  }
  const fs::path package = packageScratch.path() / L"package.exe";
  makePackage(package, files, payloads, L"setup.exe", L"setup.log", false);

  for (const std::chrono::milliseconds pressAfter :
       {std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)}) {
    SCOPED_TRACE("Escape after " + std::to_string(pressAfter.count()) + " ms");
    const ScratchDirectory scratch;
    RunRequest request = requestIn(scratch, package);
    std::optional<std::chrono::milliseconds> pressedAt;
    request.whileProgress = [&](std::chrono::milliseconds elapsed, DebuggeeControl& debuggee) {
      if (!pressedAt && elapsed >= pressAfter && debuggee.pressProgressKey(VK_ESCAPE))
        pressedAt = elapsed;
    };
    const RunRecord run = runWatched(request);
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    ASSERT_TRUE(pressedAt) << context;
    ASSERT_TRUE(run.progressWindowGoneAfter) << context;
    const auto windowLasted = *run.progressWindowGoneAfter - *pressedAt;
    std::printf("Escape at %lld ms: the window went %lld ms later, the run ended after %lld ms\n",
                static_cast<long long>(pressedAt->count()),
                static_cast<long long>(windowLasted.count()),
                static_cast<long long>(run.elapsed.count()));
    EXPECT_EQ(run.exitCode, 1u) << context;
    EXPECT_FALSE(fs::exists(scratch.path() / L"record")) << "the setup was started\n" << context;
    EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;
    EXPECT_LT(windowLasted, std::chrono::seconds(3)) << context;
    const std::vector<std::string> texts = loggedTexts(readFile(scratch.path() / L"setup.log"), 0,
                                                       std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(texts.empty()) << context;
    EXPECT_EQ(texts.back(), "finished with exit code 1") << context;
  }
}

namespace {

// The lock every run takes, on the byte before the last one a file system has.
constexpr std::uint64_t stubLockOffset = 0xFFFFFFFFFFFFFFFEull;

// Holds a byte-range lock on the file from another process than the run's (this one) until it
// goes; the file stays open to every other program.
class HeldLock {
 public:
  HeldLock(const fs::path& file, std::uint64_t offset, std::uint64_t length)
      : file_(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, 0, nullptr)),
        range_(rangeAt(offset)),
        length_(length) {
    locked_ = file_ && LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                  0, static_cast<DWORD>(length & 0xFFFFFFFF),
                                  static_cast<DWORD>(length >> 32), &range_);
  }
  ~HeldLock() {
    if (!locked_) return;
    range_ = rangeAt(range_.Offset | static_cast<std::uint64_t>(range_.OffsetHigh) << 32);
    UnlockFileEx(file_.get(), 0, static_cast<DWORD>(length_ & 0xFFFFFFFF),
                 static_cast<DWORD>(length_ >> 32), &range_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool locked() const { return locked_; }

 private:
  static OVERLAPPED rangeAt(std::uint64_t offset) {
    OVERLAPPED range{};
    range.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    range.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return range;
  }
  UniqueFileHandle file_;
  OVERLAPPED range_;
  std::uint64_t length_;
  bool locked_ = false;
};

}  // namespace

// Another program holds a lock on the log all through the run (it would for 30 s): on the byte
// every run locks, or on the whole file, which covers that byte and the end written at. The run
// waits 2 s for it in all, not once per line, and then gives the log up, told once; it ends as
// it would without a log, in its normal time.
TEST(DeploymentLog, ALockHeldByAnotherProgramIsGivenUpAfterTwoSeconds) {
  const std::string setup = readFile(innerSetupPath());
  const struct {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
  } cases[] = {
      {"the stub's lock byte", stubLockOffset, 1},
      {"the whole file", 0, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDirectory scratch;
    const fs::path package = scratch.path() / L"package.exe";
    std::map<std::uint32_t, std::wstring> files{{1, L"setup.exe"}};
    std::map<std::uint32_t, std::string> payloads{{1, setup}};
    for (std::uint32_t id = 2; id <= 50; ++id) {
      files[id] = L"file" + std::to_wstring(id) + L".txt";
      payloads[id] = "content " + std::to_string(id);
    }
    makePackage(package, files, payloads, L"setup.exe", L"setup.log", false);
    const fs::path log = scratch.path() / L"setup.log";
    const HeldLock held(log, c.offset, c.length);
    ASSERT_TRUE(held.locked()) << GetLastError();
    RunRequest request = requestIn(scratch, package, L"7");
    request.timeout = std::chrono::seconds(30);
    const RunRecord run = runWatched(request);
    const std::string context = describeNarrow(run);
    std::printf("%s: the run took %lld ms\n", c.what, static_cast<long long>(run.elapsed.count()));
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, 7u) << context;
    EXPECT_TRUE(run.boxes.empty()) << context;
    EXPECT_TRUE(fs::exists(scratch.path() / L"record")) << "the setup did not run\n" << context;
    EXPECT_LT(run.elapsed, std::chrono::seconds(15)) << context;
    const std::vector<std::wstring> told = logTexts(run);
    ASSERT_EQ(told.size(), 1u) << context;
    const std::wstring start =
        L"The log file '" + log.wstring() + L"' stayed locked by another program for ";
    EXPECT_EQ(told[0].substr(0, start.size()), start) << context;
    const unsigned waited =
        static_cast<unsigned>(std::wcstoul(told[0].c_str() + start.size(), nullptr, 10));
    EXPECT_GE(waited, 2000u) << context;
    EXPECT_LT(waited, 2500u) << context;
    EXPECT_EQ(readFile(log), "") << context;
  }
}

// The log is opened by its path however the package spells it, and GetFinalPathNameByHandleW's
// name for it then matches: another case than the file's, `/` for `\`, `..`, a relative path
// (from the run's current directory), a short name. Each run writes its lines to the file.
TEST(DeploymentLog, APlainLogIsAcceptedHoweverItsPathIsSpelt) {
  const std::string setup = readFile(innerSetupPath());
  const struct {
    const char* what;
    std::wstring logName;  // below the scratch directory; SHORT stands for the short name
    std::wstring file;     // the file that receives the lines, below the scratch directory
  } cases[] = {
      {"as it is", L"logs\\setup.log", L"logs\\setup.log"},
      {"another case", L"LOGS\\Setup.LOG", L"logs\\setup.log"},
      {"slashes", L"logs/setup.log", L"logs\\setup.log"},
      {"a climb", L"logs\\sub\\..\\setup.log", L"logs\\setup.log"},
      {"relative", L".\\logs\\setup.log", L"logs\\setup.log"},
      {"a short name", L"SHORT\\setup.log", L"a rather long folder name\\setup.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDirectory scratch;
    fs::create_directories(scratch.path() / L"logs" / L"sub");
    fs::create_directory(scratch.path() / L"a rather long folder name");
    std::wstring logName = c.logName;
    if (logName.rfind(L"SHORT", 0) == 0) {
      const std::wstring longPath = (scratch.path() / L"a rather long folder name").wstring();
      wchar_t shortPath[MAX_PATH] = {};
      const DWORD length = GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH);
      const std::wstring shortName =
          length == 0 ? std::wstring() : fs::path(shortPath).filename().wstring();
      if (shortName.empty() || shortName == L"a rather long folder name")
        GTEST_SKIP() << "no short name here";
      logName.replace(0, 5, shortName);
    }
    const fs::path package = scratch.path() / L"package.exe";
    makePackage(package, {{1, L"setup.exe"}}, {{1, setup}}, L"setup.exe", logName, false);
    const RunRecord run = runWatched(requestIn(scratch, package));
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, 0u) << context;
    EXPECT_TRUE(logTexts(run).empty()) << context;
    const std::vector<std::string> texts = loggedTexts(readFile(scratch.path() / c.file), 0,
                                                       std::numeric_limits<std::uint64_t>::max());
    // Extracted, starting, the setup's end, finished.
    ASSERT_EQ(texts.size(), 5u) << context;
    EXPECT_EQ(texts[3], "setup exited with code 0") << context;
    EXPECT_EQ(texts.back(), "finished with exit code 0") << context;
  }
}

// A folder above the log that is a link (here a Unix symbolic link, which Wine follows as
// Windows follows a junction) would take the lines where the link's maker chose: the log is
// refused, says where it led, and leaves no file there.
TEST(DeploymentLog, ALinkInAFolderAboveTheLogIsRefused) {
  const std::string setup = readFile(innerSetupPath());
  const ScratchDirectory scratch;
  const fs::path elsewhere = scratch.path() / L"elsewhere";
  fs::create_directory(elsewhere);
  const std::wstring unixScratch = unixPathOf(scratch.path());
  if (unixScratch.empty()) GTEST_SKIP() << "not under Wine";
  const LinuxCommandOutcome linked =
      runLinuxCommand(scratch.path(), "ln -s elsewhere linked", std::chrono::seconds(20));
  ASSERT_EQ(linked.status, 0) << linked.output;
  ASSERT_TRUE(GetFileAttributesW((scratch.path() / L"linked").c_str()) &
              FILE_ATTRIBUTE_REPARSE_POINT);
  const fs::path package = scratch.path() / L"package.exe";
  makePackage(package, {{1, L"setup.exe"}}, {{1, setup}}, L"setup.exe", L"linked\\setup.log",
              false);
  const RunRecord run = runWatched(requestIn(scratch, package));
  const std::string context = describeNarrow(run);
  ASSERT_NO_FATAL_FAILURE(
      expectLogRefused(run, scratch,
                       L"The log file '" + (scratch.path() / L"linked\\setup.log").wstring() +
                           L"' is refused: a link in a folder above it leads to '" +
                           (elsewhere / L"setup.log").wstring() + L"'; nothing is logged.\n",
                       context));
  EXPECT_FALSE(fs::exists(elsewhere / L"setup.log")) << context;
}

// The log's path is one of the package's files in extract mode, a fresh name or an earlier file
// there: the package's file wins, extracted whole, and the log is refused for the run, told
// once. A log at a folder the target needs in normal mode, which the run makes first, cannot be
// opened: the run goes on and tells why.
TEST(DeploymentLog, ALogInTheWayOfTheRunsOwnFilesYieldsToThem) {
  const std::string setup = readFile(innerSetupPath());
  const std::string data(300000, 'd');
  for (const bool fileThere : {false, true}) {
    SCOPED_TRACE(fileThere ? "an earlier file there" : "a fresh name");
    const ScratchDirectory scratch;
    const fs::path target = scratch.path() / L"x";
    if (fileThere) writeFile(target / L"data.bin", "an earlier log line\r\n");
    const fs::path package = scratch.path() / L"package.exe";
    makePackage(package, {{1, L"setup.exe"}, {2, L"data.bin"}}, {{1, setup}, {2, data}},
                L"setup.exe", L"x\\data.bin", false);
    RunRequest request = requestIn(scratch, package);
    request.arguments = L"--extract=" + target.wstring();
    const RunRecord run = runWatched(request);
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, 0u) << context;
    ASSERT_EQ(run.boxes.size(), 1u) << context;
    EXPECT_EQ(run.boxes[0].caption, L"Extraction complete") << context;
    EXPECT_TRUE(readFile(target / L"data.bin") == data) << context;
    EXPECT_EQ(
        logTexts(run),
        (std::vector<std::wstring>{L"The log file '" + (target / L"data.bin").wstring() +
                                   L"' is refused: it stands where the package extracts its files; "
                                   L"nothing is logged.\n"}))
        << context;
  }
  {
    SCOPED_TRACE("a missing folder above the target");
    const ScratchDirectory scratch;
    const fs::path package = scratch.path() / L"package.exe";
    makePackage(package, {{1, L"setup.exe"}}, {{1, setup}}, L"setup.exe", L"logs", false,
                L"logs\\target");
    const RunRecord run = runWatched(requestIn(scratch, package, L"7"));
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_EQ(run.exitCode, 7u) << context;
    EXPECT_TRUE(run.boxes.empty()) << context;
    EXPECT_TRUE(fs::exists(scratch.path() / L"record")) << "the setup did not run\n" << context;
    const std::vector<std::wstring> told = logTexts(run);
    ASSERT_EQ(told.size(), 1u) << context;
    const std::wstring start =
        L"The log file '" + (scratch.path() / L"logs").wstring() + L"' could not be opened (error ";
    EXPECT_EQ(told[0].substr(0, start.size()), start) << context;
    // The folders the run made went with its directory, and no log file took their place.
    EXPECT_FALSE(fs::exists(scratch.path() / L"logs")) << context;
  }
}

// While a run writes its log, another program may rename or delete the file, as a tool that
// rotates logs does: the log shares delete access. A renamed log takes the rest of the run's
// lines under its new name; a deleted one goes when the run ends, and the run goes on as it
// would.
TEST(DeploymentLog, ALogInUseCanBeRenamedOrDeletedByAnotherProgram) {
  const struct {
    const char* what;
    bool rename;
  } cases[] = {{"renamed", true}, {"deleted", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDirectory scratch;
    const fs::path package = scratch.path() / L"package.exe";
    const std::map<std::uint32_t, std::wstring> files =
        makeSixFilePackage(package, 4 * 1024 * 1024);
    const fs::path log = scratch.path() / L"setup.log";
    const fs::path renamed = scratch.path() / L"setup.log.old";
    RunRequest request = requestIn(scratch, package);
    request.arguments = L"--extract=" + (scratch.path() / L"x").wstring();
    std::optional<DWORD> outcome;  // the system error of the rename or delete, 0 for success
    request.onStatus = [&](const std::wstring& status, DebuggeeControl&) {
      if (outcome || !extractingBeforeTheLast(status)) return;
      const BOOL done =
          c.rename ? MoveFileExW(log.c_str(), renamed.c_str(), 0) : DeleteFileW(log.c_str());
      outcome = done ? ERROR_SUCCESS : GetLastError();
    };
    const auto [run, from, to] = runTimed(request);
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    ASSERT_TRUE(outcome) << context;
    EXPECT_EQ(*outcome, static_cast<DWORD>(ERROR_SUCCESS)) << context;
    EXPECT_EQ(run.exitCode, 0u) << context;
    EXPECT_EQ(run.boxes.size(), 1u) << context;
    EXPECT_TRUE(logTexts(run).empty()) << context;
    EXPECT_FALSE(fs::exists(log)) << context;
    if (c.rename) {
      const std::vector<std::string> texts = loggedTexts(readFile(renamed), from, to);
      ASSERT_EQ(texts.size(), files.size() + 3) << context;
      EXPECT_EQ(texts.back(), "finished with exit code 0") << context;
    }
  }
}
