// What a killed run's record makes the next run do: remove that run's own directory, found by
// its identity, and the parents it made; and never anything a record names by a path that may
// be no run's, nor anything put at a recorded name since. The identity compared is the volume's
// and the file's together.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <map>
#include <string>
#include <vector>

#include "driver/run_directory.h"
#include "payload/configuration.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

// A process that has ended, started at the given time.
ProcessStamp ended(std::uint64_t startTime) {
  return {100 + static_cast<std::uint32_t>(startTime), startTime};
}

std::wstring recordOf(const fs::path& directory, ProcessStamp process,
                      std::vector<RecordedDirectory> parents = {}) {
  return formatRunRecord({process, identityOf(directory.wstring()), std::move(parents)});
}

RecordedDirectory recorded(const fs::path& directory) {
  return {directory.wstring(), identityOf(directory.wstring())};
}

// A package whose run succeeds: one file, its setup, below the scratch directory.
void configureNextRun(FakePlatform& run, const fs::path& target) {
  run.resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}}, target.wstring(), L"a.exe"});
  run.resources.addPayload(1, "setup");
}

std::vector<std::wstring> recordedPaths(const MemoryRunRecords& records) {
  std::vector<std::wstring> paths;
  for (const auto& entry : records.records) paths.push_back(entry.first);
  return paths;
}

}  // namespace

// The abandoned directory goes with the parents its run made; the live run's, the held one and
// what is gone stay or are dropped as they should, and the run's own record is gone at its end.
TEST(Reclaim, AKilledRunsDirectoryAndItsParentsGoAndNothingElse) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  const fs::path parent = scratch.path() / "made by the killed run";
  const fs::path abandoned = parent / "pkg";
  fs::create_directories(abandoned / "sub");
  writeFile(abandoned / "sub" / "half.bin", "half written");
  const fs::path live = scratch.path() / "live run";
  fs::create_directory(live);
  writeFile(live / "a.exe", "in use");
  const fs::path held = scratch.path() / "held by a program";
  fs::create_directory(held);
  const fs::path unrecorded = scratch.path() / "pkg (2)";
  fs::create_directory(unrecorded);
  writeFile(unrecorded / "mine.txt", "the user's");

  FakePlatform run;
  configureNextRun(run, scratch.path() / "next");
  run.records.records = {
      {abandoned.wstring(), recordOf(abandoned, ended(1), {recorded(parent)})},
      {live.wstring(), recordOf(live, {7, 2})},
      {held.wstring(), recordOf(held, ended(3))},
      {(scratch.path() / "gone").wstring(), formatRunRecord({ended(4), FileIdentity{1, 2}, {}})},
  };
  run.records.running[7] = true;
  run.remover.heldByOthers[held.wstring()] = true;

  EXPECT_EQ(run.run(), 0);

  EXPECT_FALSE(fs::exists(parent));
  EXPECT_EQ(readFile(live / "a.exe"), "in use");
  EXPECT_TRUE(fs::is_directory(held));
  EXPECT_EQ(readFile(unrecorded / "mine.txt"), "the user's");
  EXPECT_EQ(recordedPaths(run.records),
            (std::vector<std::wstring>{held.wstring(), live.wstring()}));
  // The run recorded its own directory while it ran, and dropped that record at its end.
  EXPECT_EQ(run.records.added, std::vector<std::wstring>{(scratch.path() / "next").wstring()});
  // The status line said what the window was for before the extraction's own lines.
  const auto& calls = run.progressWindows.calls;
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], L"open");
  EXPECT_EQ(calls[2], L"status Removing files left by an earlier run...");
}

// A record is an order to remove a directory: each of these names something that is no run's
// own directory, or not any more. The record goes; what it names stays as it was.
TEST(Reclaim, ARecordThatNamesNoRunsOwnDirectoryIsDroppedAndNothingRemoved) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  // Two levels below the root the test sets, where a run's directory may be: only the rule of
  // each case keeps it.
  const fs::path area = scratch.path() / "area";
  const fs::path users = area / "users folder";
  fs::create_directories(users / "docs");
  writeFile(users / "docs" / "precious.txt", "the user's");
  const fs::path system = area / "system" / "Documents";
  fs::create_directories(system);
  writeFile(system / "letter.txt", "the user's");
  const fs::path link = area / "link";
  fs::create_directory_symlink(users, link);
  const fs::path reused = area / "reused";
  fs::create_directory(reused);
  writeFile(reused / "new.txt", "made at the name since");
  const fs::path topLevel = scratch.path() / "top level";
  fs::create_directory(topLevel);
  writeFile(topLevel / "kept.txt", "the user's");

  const struct {
    const char* name;
    std::wstring path;
    std::wstring text;
  } cases[] = {
      {"a directory made at the recorded name since", reused.wstring(),
       formatRunRecord({ended(1), identityOf(users.wstring()), {}})},
      {"a link to a directory", link.wstring(), recordOf(users, ended(2))},
      {"a folder the system names", system.wstring(), recordOf(system, ended(3))},
      {"a parent of a folder the system names", system.parent_path().wstring(),
       recordOf(system.parent_path(), ended(4))},
      {"a path with '..'", (users / "docs" / ".." / "docs").wstring(),
       recordOf(users / "docs", ended(5))},
      {"a relative path", L"users folder", recordOf(users, ended(6))},
      {"a path one level below the root", topLevel.wstring(), recordOf(topLevel, ended(7))},
      {"a text that does not parse", users.wstring(), L"not a record"},
      {"a record of the earlier form, without identities", users.wstring(),
       L"105 0:5\n" + users.wstring()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = treeUnder(scratch.path());
    FakePlatform run;
    run.directories.systemFolders = {system.wstring()};
    run.directories.root = scratch.path().wstring();
    configureNextRun(run, scratch.path() / "next");
    run.records.records = {{c.path, c.text}};

    EXPECT_EQ(run.run(), 0);

    EXPECT_EQ(treeUnder(scratch.path()), before);
    EXPECT_TRUE(run.records.records.empty());
  }
}

// Only the parents above the recorded directory are its run's, and only while they still are
// the directories that run made, and empty.
TEST(Reclaim, OnlyEmptyAncestorsWithTheirRecordedIdentityGoWithTheDirectory) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  const fs::path outer = scratch.path() / "outer";
  const fs::path inner = outer / "inner";
  const fs::path abandoned = inner / "pkg";
  fs::create_directories(abandoned);
  const fs::path unrelated = scratch.path() / "unrelated empty";
  fs::create_directory(unrelated);
  const fs::path other = scratch.path() / "other";
  fs::create_directory(other);

  FakePlatform run;
  configureNextRun(run, scratch.path() / "next");
  // inner is recorded with another directory's identity: it stays, and outer above it with it.
  run.records.records = {
      {abandoned.wstring(), recordOf(abandoned, ended(1),
                                     {recorded(unrelated),
                                      recorded(outer),
                                      {inner.wstring(), identityOf(other.wstring())}})}};

  EXPECT_EQ(run.run(), 0);

  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::is_directory(inner));
  EXPECT_TRUE(fs::is_directory(outer));
  EXPECT_TRUE(fs::is_directory(unrelated));
  EXPECT_TRUE(run.records.records.empty());
}

// A live run's record costs the question whether its process runs, and no file call.
TEST(Reclaim, AStartLooksAtTheOldestRecordsOnlyAndOpensNothingOfALiveRun) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  FakePlatform run;
  configureNextRun(run, scratch.path() / "next");
  for (std::uint64_t start = 1; start <= 100; ++start) {
    const fs::path path = scratch.path() / ("run " + std::to_string(start));
    run.records.records[path.wstring()] =
        formatRunRecord({{static_cast<std::uint32_t>(start), start}, FileIdentity{1, start}, {}});
    if (start % 2 == 0) run.records.running[static_cast<std::uint32_t>(start)] = true;
  }

  EXPECT_EQ(run.run(), 0);

  EXPECT_EQ(run.records.processesAsked, recordsLookedAtPerStart);
  // Of the 64 oldest, the ended ones (nothing stands at their paths) are dropped; the live ones
  // and the 36 newer ones wait.
  EXPECT_EQ(run.records.records.size(), 100u - recordsLookedAtPerStart / 2);
  for (std::uint64_t start = 1; start <= recordsLookedAtPerStart; start += 2) {
    EXPECT_EQ(
        run.records.records.count((scratch.path() / ("run " + std::to_string(start))).wstring()),
        0u);
  }
  for (const std::wstring& opened : run.remover.opened) {
    const std::size_t at = opened.find(L"run ");
    if (at != std::wstring::npos) {
      EXPECT_EQ(std::stoul(opened.substr(at + 4)) % 2, 1u) << fs::path(opened).string();
    }
  }
}

// A cancel while a large abandoned tree goes ends the run there: nothing of its own is made,
// nothing started, and what is left of the tree stays recorded for a later run.
TEST(Reclaim, ACancelDuringTheReclaimEndsTheRunBeforeItMakesAnything) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  const fs::path abandoned = scratch.path() / "abandoned";
  fs::create_directories(abandoned);
  for (int i = 0; i < 20; ++i) writeFile(abandoned / ("f" + std::to_string(i)), "x");
  FakePlatform run;
  configureNextRun(run, scratch.path() / "next");
  run.records.records = {{abandoned.wstring(), recordOf(abandoned, ended(1))}};
  run.progressWindows.cancelAtPoll = 1;

  EXPECT_EQ(run.run(), 1);

  EXPECT_TRUE(fs::is_directory(abandoned));
  EXPECT_FALSE(fs::exists(scratch.path() / "next"));
  EXPECT_TRUE(run.processes.starts.empty());
  EXPECT_EQ(recordedPaths(run.records), std::vector<std::wstring>{abandoned.wstring()});
  EXPECT_EQ(run.progressWindows.calls.back(), L"destroyed");
}

// A run that cannot read its own start time writes no record (none could be told from a live
// run's) and removes its directory itself all the same.
TEST(Reclaim, ARunThatCannotNameItselfRecordsNothing) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  FakePlatform run;
  configureNextRun(run, scratch.path() / "next");
  run.records.noStartTime = true;

  EXPECT_EQ(run.run(), 0);

  EXPECT_TRUE(run.records.added.empty());
  EXPECT_FALSE(fs::exists(scratch.path() / "next"));
}

// Two runs whose directories share a parent that the first made: whichever ends last removes
// it, once it is empty.
TEST(Reclaim, AParentALiveRunMadeGoesWithTheLastRunOut) {
  for (const bool firstStillThere : {true, false}) {
    SCOPED_TRACE(firstStillThere ? "the first run ends last" : "the first run ended first");
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path shared = scratch.path() / "Vendor";
    const fs::path first = shared / "pkg";
    fs::create_directories(first);
    FakePlatform run;
    configureNextRun(run, shared / "pkg (2)");
    run.records.records = {{first.wstring(), recordOf(first, {7, 2}, {recorded(shared)})}};
    run.records.running[7] = true;
    // The first run ends while the second extracts: its directory and record go, its parent
    // stays, since the second's directory is in it.
    run.progressWindows.onCall = [&](const std::wstring& call) {
      if (!firstStillThere && call == L"status Extraction complete.") {
        fs::remove_all(first);
        run.records.records.erase(first.wstring());
      }
    };

    EXPECT_EQ(run.run(), 0);

    EXPECT_FALSE(fs::exists(shared / "pkg (2)"));
    EXPECT_EQ(fs::exists(shared), firstStillThere);
  }
}

TEST(Reclaim, ARecordReadsBackAsItWasWrittenAndNothingElseParses) {
  const RunRecordText record{{1234, (std::uint64_t{5} << 32) | 6},
                             {0x1234abcd, 0xfedcba9876543210},
                             {{L"\\\\?\\C:\\a", {1, 2}}, {L"\\\\?\\C:\\a\\b c", {3, 4}}}};
  const std::wstring text = formatRunRecord(record);
  EXPECT_EQ(text,
            L"1234 5:6\n1234abcd:fedcba9876543210\n00000001:0000000000000002 \\\\?\\C:\\a\n"
            L"00000003:0000000000000004 \\\\?\\C:\\a\\b c");
  const std::optional<RunRecordText> read = parseRunRecord(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->process, record.process);
  EXPECT_EQ(read->identity, record.identity);
  ASSERT_EQ(read->createdParents.size(), 2u);
  EXPECT_EQ(read->createdParents[1].path, L"\\\\?\\C:\\a\\b c");
  EXPECT_EQ(read->createdParents[1].identity, (FileIdentity{3, 4}));

  for (const wchar_t* damaged :
       {L"", L"1234 5:6", L"1234 5:6\n", L"1234 5:6\nC:\\a", L"x 5:6\n1:2", L"1234 5\n1:2",
        L"1234 5:6x\n1:2", L"-1 5:6\n1:2", L"4294967296 5:6\n1:2", L"1234 5:6\n1:2\n1:2",
        L"1234 5:6\n1:2\n1:2 ", L"1234 5:6\n1:2\n1:2 \\\\?\\C:\\a\n", L"1234 5:6\n1:G",
        L"1234 5:6\n1:12345678901234567"}) {
    EXPECT_FALSE(parseRunRecord(damaged)) << fs::path(damaged).string();
  }
}

// A directory with the same file ID on another volume is another directory.
TEST(Cleanup, AnIdentityOfAnotherVolumeIsAnotherDirectory) {
  TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
  const fs::path directory = scratch.path() / "pkg";
  fs::create_directory(directory);
  writeFile(directory / "kept.txt", "the user's");
  DiskTreeRemover remover;
  FileIdentity elsewhere = identityOf(directory.wstring());
  elsewhere.volume ^= 1;

  const std::optional<RemovalFailure> failure =
      removeTree(remover, directory.wstring(), DirectoryAccess::removal, elsewhere);

  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCode, errorNotTheSameFile);
  EXPECT_EQ(readFile(directory / "kept.txt"), "the user's");
  const fs::path empty = scratch.path() / "empty";
  fs::create_directory(empty);
  FileIdentity emptyElsewhere = identityOf(empty.wstring());
  emptyElsewhere.volume ^= 1;
  EXPECT_EQ(removeEmptyDirectory(remover, empty.wstring(), emptyElsewhere), errorNotTheSameFile);
  EXPECT_TRUE(fs::is_directory(empty));
}
