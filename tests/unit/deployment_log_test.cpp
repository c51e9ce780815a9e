// The deployment log: the shape of its lines, what a run writes to it attended and unattended,
// and a log that cannot be opened or written, which changes nothing else of the run.
#include "driver/deployment_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "packager/package_options_writer.h"
#include "payload/file_names.h"
#include "payload/package_options.h"
#include "report/utf8.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

TEST(DeploymentLog, EachLineIsOneStampedUtf8LineEndedByCrLf) {
  const struct {
    const char* what;
    LocalTime time;
    std::uint32_t processId;
    std::wstring text;
    std::string line;
  } cases[] = {
      {"east of UTC",
       {2026, 12, 19, 3, 4, 5, 123, 60},
       4711,
       L"extracted a",
       "2026-12-19T03:04:05.123+01:00 [4711] extracted a\r\n"},
      {"west, with minutes",
       {2027, 1, 2, 23, 59, 58, 7, -(3 * 60 + 30)},
       8,
       L"x",
       "2027-01-02T23:59:58.007-03:30 [8] x\r\n"},
      {"at UTC, the largest ID",
       {2026, 6, 1, 0, 0, 0, 0, 0},
       4294967295u,
       L"x",
       "2026-06-01T00:00:00.000+00:00 [4294967295] x\r\n"},
      {"far east",
       {2026, 6, 1, 0, 0, 0, 999, 14 * 60},
       0,
       L"x",
       "2026-06-01T00:00:00.999+14:00 [0] x\r\n"},
      // Every kind of line break, each one separator; a run of them one each.
      {"many lines of a box",
       {2026, 12, 19, 3, 4, 5, 123, 60},
       4711,
       L"box [Sample setup] Command line:\r\n\"C:\\a b\\setup.exe\"\n\n"
       L"Current directory:\rC:\\a b\r\n",
       "2026-12-19T03:04:05.123+01:00 [4711] box [Sample setup] Command line: | \"C:\\a "
       "b\\setup.exe\" | "
       " | Current directory: | C:\\a b | \r\n"},
      // Two, three and four bytes of UTF-8; a lone surrogate is no character and becomes U+FFFD.
      {"beyond ASCII",
       {2026, 12, 19, 3, 4, 5, 123, 60},
       4711,
       L"extracted C:\\\u00c9t\u00e9\\\u03a9\u30bb\xD83D\xDE00\xD800.txt",
       "2026-12-19T03:04:05.123+01:00 [4711] extracted C:\\\xC3\x89t\xC3\xA9\\\xCE\xA9\xE3\x82\xBB"
       "\xF0\x9F\x98\x80\xEF\xBF\xBD.txt\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(formatLogLine(c.time, c.processId, c.text), c.line);
  }
}

// What the lines of a log say, each line's timestamp and process ID (the fake clock's) checked and
// dropped.
std::vector<std::string> loggedTexts(const std::string& log) {
  static const std::regex line(
      R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d) \[4711\] ([^\r\n]*)\r\n)");
  std::vector<std::string> texts;
  std::size_t covered = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "not a log line: " << log;
    covered = static_cast<std::size_t>(it->position() + it->length());
    texts.push_back((*it)[2]);
  }
  EXPECT_EQ(covered, log.size()) << "a partial last line: " << log;
  return texts;
}

// The first line of a run of the fakes' package, without version information, on arguments.
std::string packageLine(const std::wstring& arguments) {
  return "package C:\\Users\\me\\Downloads\\setup.exe arguments:" +
         (arguments.empty() ? std::string() : " " + utf8OfUnits(arguments));
}

// A package of two files (a.exe the setup, and one in a directory) that extracts to
// directory/target and logs to %LOGS%\setup.log, with LOGS C:\logs.
struct LoggedPackage {
  explicit LoggedPackage(bool unattended) {
    fake.resources.addConfiguration(SfxConfiguration{
        {{1, L"a.exe"}, {2, L"data\\b.txt"}}, (directory.path() / "target").wstring(), L"a.exe"});
    fake.resources.addPayload(1, "setup");
    fake.resources.addPayload(2, "text");
    fake.environment.variables[L"LOGS"] = L"C:\\logs";
    options.unattended = unattended;
    options.logPath = L"%LOGS%\\setup.log";
  }
  int run(const std::wstring& argumentText) {
    fake.resources.add(optionsResourceType, optionsResourceName, writePackageOptions(options));
    return fake.run(argumentText);
  }
  std::string log() const {
    const auto found = fake.logFiles.files.find(L"C:\\logs\\setup.log");
    return found == fake.logFiles.files.end() ? std::string() : found->second;
  }

  TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
  FakePlatform fake;
  PackageOptions options;
};

// The lines of each ending, attended and unattended alike: the files in table order, the boxes
// (an unattended run's debugger texts in their place), each start, the exit code last.
TEST(DeploymentLog, TellsEachFileBoxAndStartAndEndsWithTheExitCode) {
  // A file's path below the directory, as the host joins it.
  const auto in = [](const fs::path& directory, const char* name) {
    return (directory / relativePathOf(widenBytes(name))).string();
  };
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> setUp;
    std::wstring arguments;
    int exitCode;
    bool box;  // one box shown, when attended
    // The lines, given the package's directory, whose "target" the package names and "x" the
    // argument's DIR.
    std::function<std::vector<std::string>(const fs::path& directory)> lines;
    bool attendedOnly = false;
  } cases[] = {
      {"completed", [](FakePlatform&) {}, L"/q", 0, false,
       [&](const fs::path& directory) {
         const fs::path target = directory / "target";
         return std::vector<std::string>{"extracted " + in(target, "a.exe"),
                                         "extracted " + in(target, "data\\b.txt"),
                                         "starting \"" + in(target, "a.exe") + "\" /q",
                                         "setup exited with code 0", "finished with exit code 0"};
       }},
      {"the setup's own code, as the process ends with it",
       [](FakePlatform& fake) {
         fake.processes.createOutcome = {true, 0, 0xC0000005u};
       },
       L"", static_cast<int>(0xC0000005u), false,
       [&](const fs::path& directory) {
         const fs::path target = directory / "target";
         return std::vector<std::string>{
             "extracted " + in(target, "a.exe"), "extracted " + in(target, "data\\b.txt"),
             "starting \"" + in(target, "a.exe") + "\"", "setup exited with code 3221225477",
             "finished with exit code 3221225477"};
       }},
      {"launch failed",
       [](FakePlatform& fake) {
         fake.processes.createOutcome = {false, 2};
       },
       L"", 2, true,
       [&](const fs::path& directory) {
         const fs::path target = directory / "target";
         const std::string setup = in(target, "a.exe");
         return std::vector<std::string>{
             "extracted " + setup, "extracted " + in(target, "data\\b.txt"),
             "starting \"" + setup + "\"",
             "box [Unable to launch application.] Failed to launch '\"" + setup +
                 "\"' (error 2 - system message 2 on " + setup + ").",
             "finished with exit code 2"};
       }},
      // The first look at the window comes before any file is handed out.
      {"cancelled before the first file",
       [](FakePlatform& fake) { fake.progressWindows.cancelAtPoll = 1; }, L"", 1, false,
       [&](const fs::path& /*directory*/) {
         return std::vector<std::string>{"cancelled by the user", "finished with exit code 1"};
       },
       /*attendedOnly=*/true},
      {"extract mode", [](FakePlatform&) {}, L"--extract=DIR", 0, true,
       [&](const fs::path& directory) {
         return std::vector<std::string>{"extracted " + in(directory / "x", "a.exe"),
                                         "extracted " + in(directory / "x", "data\\b.txt"),
                                         "box [Extraction complete] All files extracted to '" +
                                             (directory / "x").string() + "'.",
                                         "finished with exit code 0"};
       }},
  };
  for (const bool unattended : {false, true}) {
    for (const auto& c : cases) {
      if (unattended && c.attendedOnly) continue;
      SCOPED_TRACE(std::string(c.what) + (unattended ? ", unattended" : ""));
      LoggedPackage package(unattended);
      c.setUp(package.fake);
      std::wstring arguments = c.arguments;
      if (arguments == L"--extract=DIR")
        arguments = L"--extract=" + (package.directory.path() / "x").wstring();
      EXPECT_EQ(package.run(arguments), c.exitCode);
      std::vector<std::string> lines{packageLine(arguments)};
      for (const std::string& line : c.lines(package.directory.path())) lines.push_back(line);
      EXPECT_EQ(loggedTexts(package.log()), lines);
      EXPECT_EQ(package.fake.logFiles.opened, std::vector<std::wstring>{L"C:\\logs\\setup.log"});
      EXPECT_EQ(package.fake.channels.boxes.size(), c.box && !unattended ? 1u : 0u);
    }
  }
}

// The setup's end and the cleanup are two facts: a setup that succeeded, followed by a cleanup that
// failed (naming what blocked it, before its box), shows as such; a setup whose end could not be
// waited for has no code to log.
TEST(DeploymentLog, TheSetupsCodeComesBeforeTheCleanupAndItsFailure) {
  {
    LoggedPackage package(false);
    const fs::path setup = package.directory.path() / "target" / "a.exe";
    package.fake.remover.failingEntries[setup.wstring()] = 32;
    EXPECT_EQ(package.run(L""), 4);
    const std::vector<std::string> texts = loggedTexts(package.log());
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[3], "starting \"" + setup.string() + "\"");
    EXPECT_EQ(texts[4], "setup exited with code 0");
    EXPECT_EQ(texts.back(), "finished with exit code 4");
    ASSERT_EQ(texts.size(), 8u) << package.log();
    EXPECT_EQ(texts[5], "cleanup failed at " + setup.string() +
                            " (error 32 - system message 32 on " + setup.string() + ")");
    EXPECT_EQ(texts[6].rfind("box [Unable to clean up installation files.] ", 0), 0u) << texts[6];
  }
  {
    LoggedPackage package(false);
    package.fake.processes.createOutcome = {true, 6, 0, /*waitFailed=*/true};
    EXPECT_EQ(package.run(L""), 2);
    EXPECT_EQ(package.log().find("setup exited"), std::string::npos) << package.log();
  }
}

// A Cancel is logged before the run's last line, in either mode and whenever it came; a cleanup
// after it that fails names what blocked it, before its box.
TEST(DeploymentLog, ACancelIsLoggedAndACleanupThatFailsNamesItsPath) {
  const struct {
    const char* what;
    unsigned cancelAtPoll;
    bool extractMode;
    bool cleanupFails;
    int exitCode;
    std::size_t extracted;  // the files logged as extracted
  } cases[] = {
      {"before the first file", 1, false, false, 1, 0},
      {"with the files written", 0, false, false, 1, 2},
      {"extract mode", 0, true, false, 1, 2},
      {"its cleanup failing", 0, false, true, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedPackage package(false);
    package.fake.progressWindows.cancelAtPoll = c.cancelAtPoll;
    const fs::path setup = package.directory.path() / "target" / "a.exe";
    if (c.cleanupFails) package.fake.remover.failingEntries[setup.wstring()] = 32;
    // 0: cancelled at the run's last look, once every file is written.
    package.fake.progressWindows.cancelAtLookAfterReports = c.cancelAtPoll == 0;
    const std::wstring arguments =
        c.extractMode ? L"--extract=" + (package.directory.path() / "x").wstring() : L"";
    EXPECT_EQ(package.run(arguments), c.exitCode);
    std::vector<std::string> texts = loggedTexts(package.log());
    ASSERT_EQ(texts.size(), 1 + c.extracted + (c.cleanupFails ? 4 : 2)) << package.log();
    for (std::size_t i = 1; i <= c.extracted; ++i) EXPECT_EQ(texts[i].rfind("extracted ", 0), 0u);
    EXPECT_EQ(texts[1 + c.extracted], "cancelled by the user");
    if (c.cleanupFails) {
      EXPECT_EQ(texts[2 + c.extracted], "cleanup failed at " + setup.string() +
                                            " (error 32 - system message 32 on " + setup.string() +
                                            ")");
      EXPECT_EQ(texts[3 + c.extracted].rfind("box [Unable to clean up installation files.] ", 0),
                0u);
    }
    EXPECT_EQ(texts.back(), "finished with exit code " + std::to_string(c.exitCode));
  }
}

// The help, a box of many lines, is one line; attended or not, since a person asked for it.
TEST(DeploymentLog, AMultiLineBoxIsOneLine) {
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended ? "unattended" : "attended");
    LoggedPackage package(unattended);
    EXPECT_EQ(package.run(L"--?"), 0);
    ASSERT_EQ(package.fake.channels.boxes.size(), 1u);
    const std::wstring& help = package.fake.channels.boxes[0].text;
    ASSERT_NE(help.find(L'\n'), std::wstring::npos);
    std::wstring joined;
    for (const wchar_t c : help)
      joined += c == L'\n' ? std::wstring(logLineBreak) : std::wstring(1, c);
    EXPECT_EQ(loggedTexts(package.log()),
              (std::vector<std::string>{
                  packageLine(L"--?"),
                  "box [Command-line options] " + std::string(joined.begin(), joined.end()),
                  "finished with exit code 0"}));
  }
}

// Every text a run showed or sent, in order, with the run's own directory named DIR.
std::vector<std::wstring> textsOf(const LoggedPackage& package) {
  const std::wstring directory = package.directory.path().wstring();
  std::vector<std::wstring> texts;
  for (const RecordingChannels::Box& box : package.fake.channels.boxes)
    texts.push_back(L"box [" + box.caption + L"] " + box.text);
  for (const std::wstring& text : package.fake.channels.debugTexts) texts.push_back(text);
  for (std::wstring& text : texts) {
    for (std::size_t at = text.find(directory); at != std::wstring::npos;
         at = text.find(directory, at))
      text.replace(at, directory.size(), L"DIR");
  }
  return texts;
}

// However the log fails, the run ends as it would without one, with the same boxes and texts,
// and says why once on the debugger channel; a log that fails part-way keeps its earlier lines.
TEST(DeploymentLog, ALogThatFailsChangesNothingAndIsToldOnce) {
  const std::wstring file = L"C:\\logs\\setup.log";
  // The system refuses to open the log file, as the refusal says.
  const auto refused = [&file](LogRefusal refusal) {
    return [&file, refusal](FakePlatform& fake) { fake.logFiles.refusals[file] = refusal; };
  };
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> setUp;
    std::wstring debugText;
    std::size_t linesKept;
  } cases[] = {
      {"not expanded",
       [](FakePlatform& fake) { fake.environment.failing[L"%LOGS%\\setup.log"] = 203; },
       L"The log file '%LOGS%\\setup.log' could not be expanded (error 203); nothing is logged.\n",
       0},
      // Access denied: a missing folder (error 3) is made first, below.
      {"not opened", refused({LogRefusal::Reason::openFailed, 5, 0}),
       L"The log file 'C:\\logs\\setup.log' could not be opened (error 5 - system message 5 on "
       L"C:\\logs\\setup.log); nothing is logged.\n",
       0},
      {"a reparse point", refused({LogRefusal::Reason::reparsePoint, 0, 0}),
       L"The log file 'C:\\logs\\setup.log' is refused: it is a link (a reparse point); nothing "
       L"is logged.\n",
       0},
      {"hard-linked", refused({LogRefusal::Reason::hardLinked, 0, 2}),
       L"The log file 'C:\\logs\\setup.log' is refused: it has 2 hard links; nothing is "
       L"logged.\n",
       0},
      {"a write that fails at the second line",
       [](FakePlatform& fake) { fake.logFiles.failAtAppend = 2; },
       L"The log file 'C:\\logs\\setup.log' could not be written (error 112 - system message 112 "
       L"on C:\\logs\\setup.log); nothing more is logged.\n",
       1},
      // A link or junction in a folder above took the open elsewhere.
      {"reached through a link above it",
       [&](FakePlatform& fake) {
         fake.logFiles.finalPaths[file] = L"\\\\?\\D:\\elsewhere\\setup.log";
       },
       L"The log file 'C:\\logs\\setup.log' is refused: a link in a folder above it leads to "
       L"'D:\\elsewhere\\setup.log'; nothing is logged.\n",
       0},
      // The wait is counted over the run: the budget goes once, not once for each line.
      {"a lock another program never lets go",
       [](FakePlatform& fake) { fake.logFiles.lockWait = std::chrono::milliseconds::max(); },
       L"The log file 'C:\\logs\\setup.log' stayed locked by another program for 2000 ms; "
       L"nothing more is logged.\n",
       0},
      {"a lock held 700 ms at each line",
       [](FakePlatform& fake) { fake.logFiles.lockWait = std::chrono::milliseconds(700); },
       L"The log file 'C:\\logs\\setup.log' stayed locked by another program for 2000 ms; "
       L"nothing more is logged.\n",
       2},
  };
  for (const bool unattended : {false, true}) {
    for (const bool launchFails : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (unattended ? ", unattended" : "") +
                     (launchFails ? ", launch failed" : ""));
        LoggedPackage plain(unattended);
        plain.options.logPath.clear();
        LoggedPackage package(unattended);
        for (LoggedPackage* each : {&plain, &package})
          if (launchFails) each->fake.processes.createOutcome = {false, 2};
        c.setUp(package.fake);
        EXPECT_EQ(package.run(L""), plain.run(L""));

        std::vector<std::wstring> texts = textsOf(package);
        const auto told = std::find(texts.begin(), texts.end(), c.debugText);
        ASSERT_NE(told, texts.end()) << testing::PrintToString(texts);
        texts.erase(told);
        EXPECT_EQ(texts, textsOf(plain));
        EXPECT_EQ(loggedTexts(package.log()).size(), c.linesKept);
        // Each wait was given what was left of the budget, and no more.
        if (package.fake.logFiles.lockWait.count() > 0) {
          std::chrono::milliseconds left = logLockBudget;
          for (const std::chrono::milliseconds patience : package.fake.logFiles.patiences) {
            EXPECT_EQ(patience, left);
            left -= std::min(patience, package.fake.logFiles.lockWait);
          }
        }
      }
    }
  }
}

// The rule by which the log's final path must name the path given: the `\\?\` and `\\?\UNC\`
// prefixes that GetFinalPathNameByHandleW puts first are read away, and the names are compared
// as Windows compares them; any other folder or name is a link's doing.
TEST(DeploymentLog, TheFinalPathMustNameThePathGiven) {
  const struct {
    const wchar_t* finalPath;
    const wchar_t* fullPath;
    bool same;
  } cases[] = {
      {L"\\\\?\\C:\\logs\\setup.log", L"C:\\logs\\setup.log", true},
      {L"\\\\?\\UNC\\server\\share\\setup.log", L"\\\\server\\share\\setup.log", true},
      {L"\\\\?\\C:\\Logs\\SETUP.log", L"c:\\logs\\setup.LOG", true},
      {L"\\\\?\\C:\\\u03a9mega\\\u00c9t\u00e9.log", L"C:\\\u03c9MEGA\\\u00e9T\u00c9.log", true},
      {L"C:\\logs\\setup.log", L"C:\\logs\\setup.log", true},
      {L"\\\\?\\D:\\elsewhere\\setup.log", L"C:\\logs\\setup.log", false},
      {L"\\\\?\\C:\\logs\\target\\setup.log", L"C:\\logs\\link\\setup.log", false},
      {L"\\\\?\\C:\\logs\\setup.log", L"C:\\logs\\setup.log.old", false},
      {L"\\\\?\\UNC\\server\\share\\setup.log", L"C:\\share\\setup.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.finalPath)) + " for " +
                 testing::PrintToString(std::wstring(c.fullPath)));
    EXPECT_EQ(finalPathNames(c.finalPath, c.fullPath), c.same);
  }
}

// A run's first line names the package, the product of its version information (whatever part of
// it there is) and the person's arguments as typed, before even a quiet switch's line.
TEST(DeploymentLog, TheFirstLineNamesThePackageItsProductAndTheArguments) {
  const struct {
    const char* what;
    PackageProduct product;
    std::wstring arguments;
    std::string line;
  } cases[] = {
      {"name and version",
       {L"Viewer", L"2.1.0"},
       L"/S",
       "package C:\\Users\\me\\Downloads\\setup.exe (Viewer 2.1.0) arguments: /S"},
      {"a name alone",
       {L"Viewer", L""},
       L"/S /norestart",
       "package C:\\Users\\me\\Downloads\\setup.exe (Viewer) arguments: /S /norestart"},
      {"a version alone",
       {L"", L"2.1.0"},
       L"",
       "package C:\\Users\\me\\Downloads\\setup.exe (2.1.0) arguments:"},
      {"no version information",
       {},
       L"\"a b\" \u00e9",
       "package C:\\Users\\me\\Downloads\\setup.exe arguments: \"a b\" \xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedPackage package(false);
    package.options.quietSwitches = {L"/S"};
    package.fake.environment.product = c.product;
    package.run(c.arguments);
    const std::vector<std::string> texts = loggedTexts(package.log());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], c.line);
    if (c.arguments.rfind(L"/S", 0) == 0) {
      EXPECT_EQ(texts[1], "unattended by the quiet switch /S");
    }
    EXPECT_EQ(texts.back(), "finished with exit code 0");
  }
}

// The log's missing folders are made, outermost first, as the target's are, and stay after the
// run; a folder that cannot be made leaves the log unopened, told once, and the run as it was.
TEST(DeploymentLog, TheLogsMissingFoldersAreMadeAndStay) {
  const struct {
    const char* what;
    bool failsAtInner;  // the creation of logs/deep fails, with access denied
  } cases[] = {{"made", false}, {"one cannot be made", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedPackage package(false);
    const TemporaryDirectory logs(TemporaryDirectory::Naming::windowsAbsolute);
    const std::wstring outer = (logs.path() / "logs").wstring();
    const std::wstring inner = outer + L"/deep";
    const std::wstring file = inner + L"/setup.log";
    package.fake.environment.variables[L"LOGS"] = logs.path().wstring();
    package.options.logPath = L"%LOGS%/logs/deep/setup.log";
    package.fake.logFiles.foldersOnDisk = true;
    if (c.failsAtInner) package.fake.directories.failures[inner] = 5;
    EXPECT_EQ(package.run(L""), 0);
    const std::vector<std::wstring>& attempts = package.fake.directories.attempts;
    const auto first = std::find(attempts.begin(), attempts.end(), outer);
    ASSERT_NE(first, attempts.end());
    ASSERT_NE(first + 1, attempts.end());
    EXPECT_EQ(*(first + 1), inner);
    EXPECT_TRUE(fs::is_directory(outer)) << "a folder made for the log was removed";
    EXPECT_EQ(fs::is_directory(inner), !c.failsAtInner);
    if (c.failsAtInner) {
      EXPECT_EQ(package.fake.logFiles.files.count(file), 0u);
      EXPECT_EQ(package.fake.channels.debugTexts,
                std::vector<std::wstring>{
                    L"The log file '" + file + L"' could not be opened: its folder '" + inner +
                    L"' could not be created (error 5 - system message 5 on " + inner +
                    L"); nothing is logged.\n"});
    } else {
      EXPECT_EQ(package.fake.logFiles.opened, (std::vector<std::wstring>{file, file}));
      const std::vector<std::string> texts = loggedTexts(package.fake.logFiles.files[file]);
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), "finished with exit code 0");
      EXPECT_TRUE(package.fake.channels.debugTexts.empty());
    }
  }
}

// The log is opened once the run's directories exist (normal mode: the run's own; extract mode:
// the directory asked for), or at the run's end when it ends before them, with the lines of
// that failure.
TEST(DeploymentLog, IsOpenedOnceTheRunsDirectoriesExist) {
  const struct {
    const char* what;
    std::wstring arguments;
    std::function<void(FakePlatform&)> setUp;
    bool directory;  // the directory exists when the log is opened
  } cases[] = {
      {"normal mode", L"", [](FakePlatform&) {}, true},
      {"extract mode", L"--extract=DIR", [](FakePlatform&) {}, true},
      {"a failure before any directory", L"",
       [](FakePlatform& fake) { fake.directories.failWith = 5; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedPackage package(false);
    c.setUp(package.fake);
    const fs::path directory =
        c.arguments.empty() ? package.directory.path() / "target" : package.directory.path() / "x";
    std::wstring arguments = c.arguments;
    if (!arguments.empty()) arguments = L"--extract=" + directory.wstring();
    std::optional<bool> existed;
    package.fake.logFiles.onOpen = [&](const std::wstring&) {
      existed = fs::is_directory(directory);
    };
    const int exitCode = package.run(arguments);
    ASSERT_TRUE(existed);
    EXPECT_EQ(*existed, c.directory);
    EXPECT_EQ(package.fake.logFiles.opened.size(), 1u);
    const std::vector<std::string> texts = loggedTexts(package.log());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "finished with exit code " + std::to_string(exitCode));
    if (!c.directory) {
      ASSERT_EQ(package.fake.channels.boxes.size(), 1u);
      const RecordingChannels::Box& box = package.fake.channels.boxes[0];
      EXPECT_EQ(texts.size(), 3u);
      EXPECT_EQ(texts[1], utf8OfUnits(L"box [" + box.caption + L"] " + box.text));
    }
  }
}

// Lines told before the open are kept, stamped when told, and written first, in order; a
// second open changes nothing, and a line told after the drain is not written.
TEST(DeploymentLog, LinesToldBeforeTheOpenAreWrittenFirstInOrder) {
  SteppingClock clock;
  RecordingChannels debugger;
  FakeSystemErrors errors;
  FakeEnvironment environment;
  MemoryLogFiles files;
  RecordingDirectoryCreator directories;
  const std::wstring path = L"C:\\logs\\setup.log";
  {
    DeploymentLog log(clock, debugger, errors, environment, files, directories);
    log.box(L"Before", L"any path");
    log.configure(path);
    log.box(L"Caption", L"first");
    log.fileExtracted(L"C:\\x\\a");
    EXPECT_TRUE(files.opened.empty());
    log.open();
    log.setupStarting(L"\"C:\\x\\a\"");
    log.open();
    log.finished(0);
    log.drain();
    log.finished(5);
  }
  const auto at = [&](int second) {
    LocalTime time = clock.start;
    time.second += second;
    return time;
  };
  EXPECT_EQ(files.opened, std::vector<std::wstring>{path});
  EXPECT_EQ(files.files[path],
            formatLogLine(at(0), clock.process, L"box [Caption] first") +
                formatLogLine(at(1), clock.process, L"extracted C:\\x\\a") +
                formatLogLine(at(2), clock.process, L"starting \"C:\\x\\a\"") +
                formatLogLine(at(3), clock.process, L"finished with exit code 0"));
  EXPECT_TRUE(debugger.debugTexts.empty());
}

// A slow disk holds up no line's teller: the lines wait in the queue, and the drain at the run's
// end waits for every one of them.
TEST(DeploymentLog, ASlowWriterHoldsUpNobodyAndTheDrainWaitsForEveryLine) {
  SteppingClock clock;
  RecordingChannels debugger;
  FakeSystemErrors errors;
  FakeEnvironment environment;
  MemoryLogFiles files;
  RecordingDirectoryCreator directories;
  files.writeTime = std::chrono::milliseconds(100);
  const std::wstring path = L"C:\\logs\\setup.log";
  DeploymentLog log(clock, debugger, errors, environment, files, directories);
  log.configure(path);
  log.open();
  const auto start = std::chrono::steady_clock::now();
  for (int line = 0; line < 5; ++line) log.fileExtracted(L"C:\\x\\" + std::to_wstring(line));
  log.finished(0);
  EXPECT_LT(files.written.load(), 6u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  log.drain();
  EXPECT_EQ(files.written.load(), 6u);
  EXPECT_EQ(loggedTexts(files.files[path]).size(), 6u);
  EXPECT_TRUE(debugger.debugTexts.empty());
}

// A log where the extraction writes is refused before it is opened, so the package's file wins:
// it is extracted whole and the run ends as without a log. In extract mode that is a file of the
// table or a folder it makes, in whatever case; in normal mode anything in the run's own
// directory, which goes at the end. A log beside the files is written.
TEST(DeploymentLog, ALogWhereTheExtractionWritesIsRefused) {
  const struct {
    const char* what;
    bool extractMode;
    const char* logName;  // below the extract directory x, or the run's directory target
    bool refused;
  } cases[] = {
      {"a file of the table", true, "a.exe", true},
      {"a file of the table in other case", true, "DATA\\B.TXT", true},
      {"a folder of the table", true, "data", true},
      {"beside the files", true, "other.log", false},
      {"a name that only starts like a file's", true, "a.exe.log", false},
      {"in the run's own directory", false, "setup.log", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedPackage package(false);
    const fs::path directory = package.directory.path() / (c.extractMode ? "x" : "target");
    const std::wstring log = (directory / relativePathOf(widenBytes(c.logName))).wstring();
    package.options.logPath = log;
    const int exitCode =
        package.run(c.extractMode ? L"--extract=" + directory.wstring() : std::wstring());
    EXPECT_EQ(exitCode, 0);
    if (c.extractMode) {
      EXPECT_EQ(readFile(directory / "a.exe"), "setup");
      EXPECT_EQ(readFile(directory / "data" / "b.txt"), "text");
    }
    const std::wstring told = L"The log file '" + log +
                              L"' is refused: it stands where the package extracts its files; "
                              L"nothing is logged.\n";
    EXPECT_EQ(package.fake.channels.debugTexts,
              c.refused ? std::vector<std::wstring>{told} : std::vector<std::wstring>{});
    EXPECT_EQ(package.fake.logFiles.opened.size(), c.refused ? 0u : 1u);
  }
}

}  // namespace
