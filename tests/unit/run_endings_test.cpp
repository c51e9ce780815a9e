// How a normal-mode run ends when something fails after its directory exists, and the checks
// of the target made before anything is.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cwchar>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "driver/run_sequence.h"
#include "payload/configuration.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

// Every ending after the run's directory exists removes it, keeps the failure's code and text,
// and leaves the user's file beside it as it was.
TEST(RunEndings, EveryFailureRemovesTheRunsDirectoryAndKeepsItsOwnCode) {
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    int exitCode;
    std::wstring caption;
    std::wstring textStart;  // %T stands for the run's directory
  } cases[] = {
      {"missing stream", [](FakePlatform&) {}, 2, L"Unable to extract file",
       L"Failed to extract file '%T/b.dat' with resource ID 2."},
      {"damaged stream",
       [](FakePlatform& run) {
         std::string stream = zlibStream(payloadData(200000));
         stream.resize(stream.size() / 2);
         run.resources.add(payloadResourceType, std::uint16_t{2}, stream);
       },
       2, L"Unable to extract file",
       L"Failed to extract file '%T/b.dat' with resource ID 2 (the package is damaged: its "
       L"compressed data ends before the file does)."},
      {"launch fails",
       [](FakePlatform& run) {
         run.resources.addPayload(2, "data");
         run.processes.createOutcome = {false, 193};
       },
       2, L"Unable to launch application.",
       L"Failed to launch '\"%T/a.exe\"' (error 193 - system message 193 on %T/a.exe)."},
      {"the wait for the setup fails",
       [](FakePlatform& run) {
         run.resources.addPayload(2, "data");
         run.processes.createOutcome = {true, 6, 0, /*waitFailed=*/true};
       },
       2, L"Unable to launch application.",
       L"Failed to wait for '\"%T/a.exe\"' (error 6 - system message 6 on %T/a.exe)."},
      {"unexpected error while extracting",
       [](FakePlatform& run) {
         run.resources.addPayload(2, "data");
         run.progressWindows.onCall = [](const std::wstring& call) {
           if (call == L"status Extracting file 2 of 2...") throw std::bad_alloc();
         };
       },
       3, L"Unexpected error", widenBytes(std::bad_alloc().what())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path target = scratch.path() / "pkg";
    writeFile(scratch.path() / "users-file.txt", "the user's");
    FakePlatform run;
    run.resources.addConfiguration(
        SfxConfiguration{{{1, L"a.exe"}, {2, L"b.dat"}}, target.wstring(), L"a.exe"});
    run.resources.addPayload(1, "setup");
    c.arrange(run);

    EXPECT_EQ(run.run(), c.exitCode);

    ASSERT_EQ(run.channels.boxes.size(), 1u);
    std::wstring text = c.textStart;
    for (std::size_t at = text.find(L"%T"); at != std::wstring::npos; at = text.find(L"%T")) {
      text.replace(at, 2, target.wstring());
    }
    EXPECT_EQ(run.channels.boxes[0].caption, c.caption);
    EXPECT_EQ(run.channels.boxes[0].text, text);
    EXPECT_EQ(treeUnder(scratch.path()),
              (std::map<std::string, std::string>{{"users-file.txt", "the user's"}}));
    EXPECT_TRUE(run.records.records.empty());
  }
}

// A cleanup that fails after a failure says so in a second box; the run keeps the first
// failure's code. After a setup that ran, the cleanup's failure is the run's outcome.
TEST(RunEndings, ACleanupThatFailsIsASecondBoxAndKeepsTheFailuresCode) {
  for (const bool launchFails : {true, false}) {
    SCOPED_TRACE(launchFails ? "after a failed launch" : "after the setup ran");
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path target = scratch.path() / "pkg";
    FakePlatform run;
    run.resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}}, target.wstring(), L"a.exe"});
    run.resources.addPayload(1, "setup");
    run.processes.createOutcome = launchFails ? StartOutcome{false, 2} : StartOutcome{true, 0, 7};
    // Held by another program for good: every attempt fails with a sharing violation.
    run.remover.failingEntries[(target / "a.exe").wstring()] = errorSharingViolation;

    EXPECT_EQ(run.run(), launchFails ? 2 : 4);

    ASSERT_EQ(run.channels.boxes.size(), launchFails ? 2u : 1u);
    const RecordingChannels::Box& last = run.channels.boxes.back();
    EXPECT_EQ(last.caption, L"Unable to clean up installation files.");
    const std::wstring file = (target / "a.exe").wstring();
    EXPECT_EQ(last.text, L"Failed to clean up file '\"" + file + L"\"' (error 32 - system message 32 on " +
                             file + L").");
    EXPECT_EQ(run.sleeper.pauses, cleanupPauses());
    // Its record stays, so that a later run removes what is left once it can.
    EXPECT_EQ(run.records.records.count(target.wstring()), 1u);
  }
}

// A record left by a run whose process has ended makes the next run remove that directory, with
// the parents it created, and drop the record; what a live run holds, what is unrecorded, and
// what a link leads to stay.
// A file held for good is tried again for 10 seconds in all, as documented, in pauses that grow
// from 100 ms: once at first, once after each pause, and the run ends after the last attempt
// without waiting again.
TEST(RunEndings, AHeldFileIsTriedAgainForTenSecondsInAll) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  const fs::path target = scratch.path() / "pkg";
  FakePlatform run;
  run.resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}}, target.wstring(), L"a.exe"});
  run.resources.addPayload(1, "setup");
  const std::wstring held = (target / "a.exe").wstring();
  run.remover.failingEntries[held] = errorSharingViolation;
  std::vector<std::size_t> attemptsBeforePause;
  run.sleeper.onPause = [&](std::size_t) {
    attemptsBeforePause.push_back(static_cast<std::size_t>(
        std::count(run.remover.removedEntries.begin(), run.remover.removedEntries.end(), held)));
  };

  EXPECT_EQ(run.run(), 4);

  const std::vector<std::chrono::milliseconds>& pauses = run.sleeper.pauses;
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses.front(), std::chrono::milliseconds(100));
  std::chrono::milliseconds total(0);
  for (const std::chrono::milliseconds pause : pauses) total += pause;
  EXPECT_EQ(total, std::chrono::seconds(10));
  for (std::size_t i = 0; i < attemptsBeforePause.size(); ++i)
    EXPECT_EQ(attemptsBeforePause[i], i + 1) << "before pause " << i + 1;
  EXPECT_EQ(std::count(run.remover.removedEntries.begin(), run.remover.removedEntries.end(), held),
            static_cast<std::ptrdiff_t>(pauses.size() + 1));
}

// The target and the launch path must leave room for "(99)" below MAX_PATH; one character more
// is refused before anything is made.
TEST(RunEndings, ATargetTooLongForTheLaunchIsRefusedBeforeAnythingIsMade) {
  const std::wstring base = L"C:\\";
  const struct {
    const char* name;
    std::wstring launchFile;
    std::size_t limit;  // the documented bound on the target for this launch file
  } cases[] = {
      // 258 for the current directory, less " (99)".
      {"absolute launch file", L"D:\\setup.exe", 258 - 5},
      // 259 for the launch path, less " (99)", the separator and "setup.exe".
      {"relative launch file", L"setup.exe", 259 - 5 - 1 - 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t length : {c.limit, c.limit + 1}) {
      const std::wstring target = base + std::wstring(length - base.size(), L'x');
      FakePlatform run;
      run.resources.addConfiguration(SfxConfiguration{{{1, L"setup.exe"}}, target, c.launchFile});
      run.resources.addPayload(1, "setup");
      run.directories.failures[target] = 3;  // never made on this disk: only the attempt counts

      run.run();

      if (length == c.limit) {
        EXPECT_FALSE(run.directories.attempts.empty());
      } else {
        EXPECT_TRUE(run.directories.attempts.empty());
        ASSERT_EQ(run.channels.boxes.size(), 1u);
        EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract files");
        EXPECT_EQ(run.channels.boxes[0].text,
                  L"The target directory '" + target + L"' is too long (" +
                      std::to_wstring(length) + L" characters; at most " +
                      std::to_wstring(c.limit) + L").");
      }
    }
  }
}

// Windows leaves a reference to a variable it does not define as it was written: a target that
// is not absolute once expanded would be made below the run's current directory, so it is
// refused before anything is made or started.
TEST(RunEndings, ATargetNotAbsoluteOnceExpandedIsRefusedBeforeAnythingIsMade) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  const struct {
    const wchar_t* configured;
    std::wstring expanded;  // empty: absolute, and used
  } cases[] = {
      {L"%NOSUCHVAR%\\App", L"%NOSUCHVAR%\\App"},
      {L"%SYSTEMDRIVE%App", L"C:App"},
      {L"%ROOTLESS%\\App", L"\\App"},
      {L"App", L"App"},
      {L"%SCRATCH%/App", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.configured).string());
    FakePlatform run;
    run.environment.variables = {
        {L"SYSTEMDRIVE", L"C:"}, {L"ROOTLESS", L""}, {L"SCRATCH", scratch.path().wstring()}};
    run.resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}}, c.configured, L"a.exe"});
    run.resources.addPayload(1, "setup");

    const int code = run.run();

    if (c.expanded.empty()) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(run.processes.starts.size(), 1u);
      continue;
    }
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(run.directories.attempts.empty());
    EXPECT_TRUE(run.records.added.empty());
    EXPECT_TRUE(run.processes.starts.empty());
    EXPECT_TRUE(run.progressWindows.calls.empty());
    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract files");
    EXPECT_EQ(run.channels.boxes[0].text, L"The target directory '" + c.expanded +
                                              L"' is not an absolute path (it is relative).");
    EXPECT_EQ(run.channels.boxes[0].style, BoxStyle::error);
  }
}

// A file where a parent directory must be made: that file is named, not the target, and it
// stays as it was.
TEST(RunEndings, AFileWhereAParentMustBeIsReportedByItsPath) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  const fs::path file = scratch.path() / "file.txt";
  writeFile(file, "the user's");
  FakePlatform run;
  run.resources.addConfiguration(
      SfxConfiguration{{{1, L"a.exe"}}, (file / "deeper" / "pkg").wstring(), L"a.exe"});
  run.resources.addPayload(1, "setup");

  EXPECT_EQ(run.run(), 2);

  ASSERT_EQ(run.channels.boxes.size(), 1u);
  EXPECT_EQ(run.channels.boxes[0].text, L"The directory '" + file.wstring() +
                                            L"' could not be created (error 183 - system "
                                            L"message 183 on " +
                                            file.wstring() + L").");
  EXPECT_EQ(readFile(file), "the user's");
  EXPECT_TRUE(run.processes.starts.empty());
}

// A target whose component Windows cannot make (a device name, a trailing dot, a forbidden
// character) is refused before any parent is made, naming the component; references are judged
// unexpanded.
TEST(RunEndings, ATargetWindowsCannotMakeIsRefusedBeforeAnythingIsMade) {
  const struct {
    const wchar_t* target;
    const wchar_t* component;
  } cases[] = {
      {L"%Temp%\\CON", L"CON"},
      {L"C:\\App\\nul.txt\\x", L"nul.txt"},
      {L"%Temp%\\My App.", L"My App."},
      {L"\\\\server\\share\\a?b", L"a?b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target, c.target + std::wcslen(c.target)));
    FakePlatform run;
    run.resources.addConfiguration(SfxConfiguration{{{1, L"setup.exe"}}, c.target, L"setup.exe"});
    run.resources.addPayload(1, "setup");

    EXPECT_EQ(run.run(), 2);

    EXPECT_TRUE(run.directories.attempts.empty());
    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract files");
    EXPECT_EQ(run.channels.boxes[0].text,
              std::wstring(L"The target directory '") + c.target +
                  L"' cannot be created: Windows makes no folder named '" + c.component + L"'.");
  }
}
