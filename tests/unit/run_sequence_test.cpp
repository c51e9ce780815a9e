/*
 * Runs a self-extractor from start to exit code against fakes, with the files and directories it
 * makes on the real disk. Each run test puts a configuration and payloads into a FakePlatform,
 * sets any callbacks, calls run, and then compares the exit code, message boxes, window calls,
 * process starts and directory attempts the fake recorded with what is left on disk. ExtractionRun
 * supplies the temporary target and the package setup, and RunDirectoryChoice narrows it to one
 * file to test which directory a run picks. Resources and callbacks must be in place before the
 * run. Tests that loop over cases mostly build a new FakePlatform for each, so that recorded calls
 * do not carry over.
 */
#include "driver/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "payload/configuration.h"
#include "tests/unit/fakes.h"

// No resource is added to the fake, so the lookup of the configuration comes back empty. The run
// must tell it twice, as debug text and in a box, and end before a progress window is opened.
TEST(RunSequence, UnconfiguredStubSaysSoAndEndsWithTwo) {
  FakePlatform fake;
  EXPECT_EQ(fake.run(), 2);
  ASSERT_EQ(fake.channels.debugTexts.size(), 1u);
  EXPECT_EQ(fake.channels.debugTexts[0],
            L"Stub has not been configured; could not find embedded SFXCONFIGURATION resource.\n");
  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  EXPECT_EQ(fake.channels.boxes[0].text, L"This self-extractor has not been configured.");
  EXPECT_EQ(fake.channels.boxes[0].caption, L"Self-extractor not configured");
  EXPECT_EQ(fake.channels.boxes[0].style, BoxStyle::error);
  EXPECT_FALSE(fake.channels.boxes[0].narrow);
  EXPECT_TRUE(fake.progressWindows.calls.empty());
}

namespace {

namespace fs = boost::filesystem;

// Every regular file under a directory, by its path relative to it, with its content.
std::map<std::string, std::string> filesUnder(const fs::path& directory) {
  std::map<std::string, std::string> files;
  // The iterator would throw on a missing directory. Returning an empty map makes a missing
  // directory and one without files look alike, so tests that care about the difference also check
  // fs::exists.
  if (!fs::exists(directory)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    // symlink_status describes the link itself, so a link to a file is left out, and the recursive
    // iterator does not descend into linked directories by default. A path in the result therefore
    // has real directories all the way down from the given one.
    if (fs::is_regular_file(entry.symlink_status())) {
      // generic_string writes forward slashes, so expectations can use keys such as "bin/tool.dll"
      // whichever separator the platform prefers.
      files[entry.path().lexically_relative(directory).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

// A run in normal mode on a configured package whose target directory lies in a fresh
// temporary directory.
class ExtractionRun : public ::testing::Test {
 protected:
  // The launch file is a.exe whatever the table holds. Payloads are added separately, which lets a
  // test list an ID in the table and leave out its resource.
  void configure(const std::map<std::uint32_t, std::wstring>& files) {
    fake.resources.addConfiguration(SfxConfiguration{files, target.wstring(), L"a.exe"});
  }

  // Extract mode into the target, which keeps whatever it held before the run.
  int runIntoTarget() { return fake.run(L"--extract=" + target.wstring()); }
  void expectOnlyTheExtractedToBox() {
    // A failed ASSERT leaves only this helper, not the calling test. It still guards the access to
    // boxes[0] below.
    ASSERT_EQ(fake.channels.boxes.size(), 1u);
    EXPECT_EQ(fake.channels.boxes[0].caption, L"Extraction complete");
  }

  // Records the files on disk each time the window's status text changes.
  void watchStatus() {
    fake.progressWindows.onCall = [this](const std::wstring& call) {
      // The key is the text after the seven characters of "status ". A text shown twice keeps the
      // later snapshot. Reading the disk during the run is what makes normal mode observable,
      // since its directory is gone by the time run returns.
      if (call.rfind(L"status ", 0) == 0) seen[call.substr(7)] = filesUnder(target);
    };
  }

  // Members are initialised in the order of declaration, so temporary must stand before target,
  // which is built from its path. It is also destroyed after the fake.
  TemporaryDirectory temporary{TemporaryDirectory::Naming::windowsAbsolute};
  const fs::path target = temporary.path() / "target";
  FakePlatform fake;
  std::map<std::wstring, std::map<std::string, std::string>> seen;
};

}  // namespace

TEST_F(ExtractionRun, ExtractsInAscendingIdOrderReplacingOldFiles) {
  // The IDs are listed out of order, but the map sorts them, so 901 is file 1 and 903 is file 3.
  configure({{903, L"c.msi"}, {901, L"a.exe"}, {902, L"b.exe"}});
  fake.resources.addPayload(901, "first");
  // An empty payload must still produce a file: b.exe is expected below with empty content rather
  // than missing.
  fake.resources.addPayload(902, "");
  fake.resources.addPayload(903, payloadData(100000));
  fs::create_directory(target);
  // The old content is longer than the new "first", so writing over it without truncating would
  // leave a tail that the comparison catches.
  writeFile(target / "a.exe", "an older and longer a.exe");
  writeFile(target / "other.txt", "left alone");
  watchStatus();

  EXPECT_EQ(runIntoTarget(), 0);

  // The first line comes before any file is written; the last once all are.
  using Files = std::map<std::string, std::string>;
  EXPECT_EQ(seen[L"Extracting file 1 of 3..."],
            (Files{{"a.exe", "an older and longer a.exe"}, {"other.txt", "left alone"}}));
  // Comparing inside EXPECT_TRUE keeps the 100000 bytes of c.msi out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(seen[L"Extraction complete."] == (Files{{"a.exe", "first"},
                                                      {"b.exe", ""},
                                                      {"c.msi", payloadData(100000)},
                                                      {"other.txt", "left alone"}}));
  // The line counts up, and the bar moves forward by the compressed bytes (the package records
  // no sizes), to the whole.
  std::vector<std::wstring> calls;
  std::vector<unsigned> positions;
  // Separates the bar's positions from the other calls, because how the two interleave is not
  // fixed. An Extracting line equal to the one kept before it is dropped. calls.back() is read
  // only for such a line, so another call, here "open", has to come first.
  for (const std::wstring& call : fake.progressWindows.calls) {
    if (call.rfind(L"position ", 0) == 0) {
      positions.push_back(static_cast<unsigned>(std::stoul(call.substr(9))));
    } else if (call.rfind(L"status Extracting", 0) != 0 || calls.back() != call) {
      calls.push_back(call);
    }
  }
  // Six calls are enough for the iterator arithmetic below: begin + 3 and end - 4 exist, and begin
  // + 2 does not pass end - 3.
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(
      std::vector<std::wstring>(calls.begin(), calls.begin() + 3),
      (std::vector<std::wstring>{L"open", L"range 0..10000", L"status Extracting file 1 of 3..."}));
  // The range holds just the Extracting lines, between "range" and the last three calls. Sorting
  // them as text matches counting up only while the numbers have one digit: "file 10" would sort
  // before "file 2".
  EXPECT_TRUE(std::is_sorted(calls.begin() + 2, calls.end() - 3));
  EXPECT_EQ(std::vector<std::wstring>(calls.end() - 4, calls.end()),
            (std::vector<std::wstring>{L"status Extracting file 3 of 3...",
                                       L"status Extraction complete.", L"close", L"destroyed"}));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 10000u);
  expectOnlyTheExtractedToBox();
  EXPECT_TRUE(fake.channels.debugTexts.empty());
}

TEST_F(ExtractionRun, MissingSecondResourceIsReportedWithItsFullPathAndId) {
  // The table lists 902 but no payload is added for it, while its neighbours have theirs. The
  // failure thus comes during extraction, not from the check of the table.
  configure({{901, L"a.exe"}, {902, L"b.exe"}, {903, L"c.msi"}});
  fake.resources.addPayload(901, "first");
  fake.resources.addPayload(903, "third");

  EXPECT_EQ(fake.run(), 2);

  // The run's directory goes with the file written before the failure.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  const std::wstring secondPath = (target / L"b.exe").wstring();
  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  EXPECT_EQ(fake.channels.boxes[0].text,
            L"Failed to extract file '" + secondPath + L"' with resource ID 902.");
  EXPECT_EQ(fake.channels.boxes[0].caption, L"Unable to extract file");
  EXPECT_EQ(fake.channels.boxes[0].style, BoxStyle::error);
  EXPECT_FALSE(fake.channels.boxes[0].narrow);
  EXPECT_EQ(
      fake.channels.debugTexts,
      (std::vector<std::wstring>{L"Cannot extract file with resource ID 902 to '\"" + secondPath +
                                 L"\"' (no resource exists with the specified ID)\n."}));
  // The window stays until the run ends, behind the box; nothing is started or removed.
  EXPECT_EQ(fake.progressWindows.calls.back(), L"destroyed");
  EXPECT_EQ(
      std::count(fake.progressWindows.calls.begin(), fake.progressWindows.calls.end(), L"close"),
      0);
  EXPECT_TRUE(fake.processes.starts.empty());
}

TEST_F(ExtractionRun, BadNameWritesNothingNotEvenTheGoodFilesBeforeIt) {
  const std::vector<std::wstring> badNames = {L"",
                                              L".",
                                              L"..",
                                              L"..\\..\\evil.exe",
                                              L"sub\\..\\..\\x",
                                              L"\\x.exe",
                                              L"/x.exe",
                                              L"C:x",
                                              L"C:\\x",
                                              L"\\\\server\\x",
                                              L"a.txt:stream",
                                              L"CON",
                                              L"nul.txt",
                                              L"COM1",
                                              L"lpt\u00b9",
                                              L"CONIN$",
                                              L"x.",
                                              L"x ",
                                              L"a<b",
                                              L"a\tb",
                                              L"sub\\\\x"};
  for (const std::wstring& bad : badNames) {
    // PrintToString escapes what a trace could not show plainly, such as the tab in one of the
    // names or the empty name.
    SCOPED_TRACE(testing::PrintToString(fs::path(bad).string()));
    TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path badTarget = directory.path() / "target";
    FakePlatform run;
    run.resources.addConfiguration(SfxConfiguration{
        {{901, L"a.exe"}, {902, bad}, {903, L"c.exe"}}, badTarget.wstring(), L"a.exe"});
    run.resources.addPayload(901, "first");
    run.resources.addPayload(902, "second");
    run.resources.addPayload(903, "third");

    EXPECT_EQ(run.run(), 2);

    EXPECT_FALSE(fs::exists(badTarget));
    // Looks at the target's parent as well. For example, "sub\..\..\x" joined to target would land
    // beside it, where a look into target alone would miss it.
    EXPECT_EQ(filesUnder(directory.path()), (std::map<std::string, std::string>{}));
    EXPECT_EQ(run.channels.boxes.size(), 1u);
    // EXPECT with continue, rather than ASSERT, lets the remaining names run when one of them
    // produces no box.
    if (run.channels.boxes.empty()) continue;
    EXPECT_EQ(
        run.channels.boxes[0].text,
        L"Failed to extract file '" + (badTarget / bad).wstring() + L"' with resource ID 902.");
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract file");
    EXPECT_TRUE(run.progressWindows.calls.empty());
    EXPECT_TRUE(run.processes.starts.empty());
  }
}

// Extract mode's directory is the user's: a run that ends in a failure, a refused table among
// them, leaves it and what it held before the run.
TEST_F(ExtractionRun, AFailedExtractKeepsTheUsersDirectoryAndItsFiles) {
  // The first two tables are refused for their names; the other two have acceptable names and fail
  // on a payload, one absent and one that does not decompress. Both kinds of failure must spare
  // the directory.
  const struct {
    const char* name;
    std::map<std::uint32_t, std::wstring> files;
  } cases[] = {
      {"a refused name", {{901, L"a.exe"}, {902, L"..\\x"}}},
      {"two names for one file", {{901, L"a.exe"}, {902, L"A.EXE"}}},
      {"a missing resource", {{901, L"a.exe"}, {903, L"c.exe"}}},
      {"a damaged stream", {{901, L"a.exe"}, {904, L"d.exe"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path users = directory.path() / "users";
    fs::create_directory(users);
    writeFile(users / "mine.txt", "the user's");
    FakePlatform run;
    run.resources.addConfiguration(SfxConfiguration{c.files, users.wstring(), L"a.exe"});
    run.resources.addPayload(901, "first");
    run.resources.addPayload(902, "second");
    // Added through add rather than addPayload, so these four bytes are the stored stream itself:
    // a zlib header followed by data that cannot be decompressed.
    run.resources.add(payloadResourceType, std::uint16_t{904}, std::string("\x78\xDA\xFF\xFF", 4));

    EXPECT_EQ(run.run(L"--extract=" + users.wstring()), 2);

    ASSERT_TRUE(fs::is_directory(users));
    // Only the user's file is compared. Whether a.exe was written depends on how far the case got
    // before failing, so the test leaves that open.
    EXPECT_EQ(filesUnder(users)["mine.txt"], "the user's");
    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract file");
  }
}

TEST_F(ExtractionRun, TwoNamesForOneFileWriteNothingAndTheLaterIsReported) {
  // Names clash when they differ only in case, beyond ASCII too, or in the kind of separator. They
  // also clash when one needs a directory where the other is a file: "bin" cannot be a file while
  // "bin\x" needs it as a directory, and this holds in either order.
  const struct {
    std::wstring earlier;
    std::wstring later;
  } clashes[] = {
      {L"same.txt", L"SAME.TXT"},
      {L"\u00c9.txt", L"\u00e9.txt"},
      {L"\u03a3.txt", L"\u03c3.txt"},
      {L"bin\\x.dll", L"BIN/X.DLL"},
      {L"bin", L"bin\\x"},
      {L"Bin\\x", L"bIN"},
      {L"lib\\a\\b.dll", L"LIB\\A"},
  };
  for (const auto& clash : clashes) {
    SCOPED_TRACE(testing::PrintToString(fs::path(clash.later).string()));
    TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path clashTarget = directory.path() / "target";
    FakePlatform run;
    run.resources.addConfiguration(SfxConfiguration{
        {{901, L"a.exe"}, {902, clash.earlier}, {903, L"c.exe"}, {904, clash.later}},
        clashTarget.wstring(),
        L"a.exe"});
    // All four IDs have a payload, so nothing but the names can make the run fail.
    for (std::uint32_t id = 901; id <= 904; ++id) run.resources.addPayload(id, "content");

    EXPECT_EQ(run.run(), 2);

    EXPECT_FALSE(fs::exists(clashTarget));
    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_EQ(run.channels.boxes[0].text, L"Failed to extract file '" +
                                              (clashTarget / clash.later).wstring() +
                                              L"' with resource ID 904.");
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract file");
    EXPECT_TRUE(run.progressWindows.calls.empty());
    EXPECT_TRUE(run.processes.starts.empty());
  }
}

TEST_F(ExtractionRun, NamesWithDirectoriesGetTheirParentsMadeInsideTheTarget) {
  // Mixes both separators, even within one name: "bin/sub\deep.txt" has to end up as deep.txt in
  // bin/sub.
  configure({{901, L"bin\\tool.dll"}, {902, L"bin/sub\\deep.txt"}, {903, L"top.txt"}});
  fake.resources.addPayload(901, "tool");
  fake.resources.addPayload(902, "deep");
  fake.resources.addPayload(903, "top");
  // Normal mode removes its directory at the end, so the written files can only be checked through
  // the snapshot taken at "Extraction complete.".
  watchStatus();

  EXPECT_EQ(fake.run(), 0);

  EXPECT_EQ(seen[L"Extraction complete."],
            (std::map<std::string, std::string>{
                {"bin/sub/deep.txt", "deep"}, {"bin/tool.dll", "tool"}, {"top.txt", "top"}}));
  EXPECT_TRUE(fake.channels.boxes.empty());
}

TEST_F(ExtractionRun, LinkInPlaceOfAParentDirectoryIsReplacedWithoutTouchingItsTarget) {
  // The directory extract mode is given holds links where the table's names have directories:
  // neither the removal of an old file nor the new file may go through them.
  const fs::path outside = temporary.path() / "outside";
  fs::create_directories(outside / "deeper");
  writeFile(outside / "tool.dll", "outside, must stay");
  writeFile(outside / "deeper" / "data.txt", "outside too");
  fs::create_directory(target);
  fs::create_directory_symlink(outside, target / "bin");
  fs::create_directory(target / "lib");
  fs::create_directory_symlink(outside, target / "lib" / "nested");
  // The first name meets a link at its first level, the second one below the real directory lib.
  // Both files also exist behind the links under the same names, so going through a link would
  // replace or remove content that the check of outside compares.
  configure({{901, L"bin\\tool.dll"}, {902, L"lib\\nested\\deeper\\data.txt"}});
  fake.resources.addPayload(901, "tool");
  fake.resources.addPayload(902, "data");
  watchStatus();

  EXPECT_EQ(runIntoTarget(), 0);

  // filesUnder does not descend into links, so finding these paths also proves that bin and
  // lib/nested have become real directories.
  EXPECT_EQ(seen[L"Extraction complete."],
            (std::map<std::string, std::string>{{"bin/tool.dll", "tool"},
                                                {"lib/nested/deeper/data.txt", "data"}}));
  EXPECT_EQ(filesUnder(outside),
            (std::map<std::string, std::string>{{"deeper/data.txt", "outside too"},
                                                {"tool.dll", "outside, must stay"}}));
  expectOnlyTheExtractedToBox();
}

namespace {

// Normal-mode runs of a one-file package whose configured target lies in a fresh temporary
// directory.
class RunDirectoryChoice : public ExtractionRun {
 protected:
  void SetUp() override {
    // The package is ready before each test body. A test that needs more files calls configure
    // again and adds the further payloads.
    ExtractionRun::SetUp();
    configure({{901, L"a.exe"}});
    fake.resources.addPayload(901, "setup");
  }

  // Numbering starts at 2: the first candidate is target itself, without a number.
  fs::path numbered(unsigned number) const {
    return fs::path(target.wstring() + L" (" + std::to_wstring(number) + L")");
  }
};

}  // namespace

TEST(RunDirectoryName, NumberFollowsTheDirectoryWithoutItsTrailingSeparators) {
  const struct {
    const wchar_t* configured;
    const wchar_t* second;
  } cases[] = {
      {L"C:\\Temp\\pkg", L"C:\\Temp\\pkg (2)"},
      {L"C:\\Temp\\pkg\\", L"C:\\Temp\\pkg (2)"},
      {L"C:\\Temp\\pkg/\\", L"C:\\Temp\\pkg (2)"},
      {L"C:\\", L"C:\\ (2)"},
      {L"\\\\server\\share\\x\\", L"\\\\server\\share\\x (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.configured).string());
    EXPECT_EQ(numberedDirectoryName(c.configured, 2), c.second);
  }
}

// Whatever stands at the configured place and at the first numbered names, the run takes the
// first name it creates itself, starts the setup from there, removes only that directory, and
// leaves everything else as it was.
TEST_F(RunDirectoryChoice, TheRunTakesTheFirstNameItCreatesAndRemovesOnlyThat) {
  const struct {
    const char* name;
    unsigned taken;  // how many of target, target (2), ... already stand
  } cases[] = {{"nothing there", 0}, {"target exists", 1}, {"target and (2) exist", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path configured = scratch.path() / "target";
    FakePlatform run;
    run.resources.addConfiguration(
        SfxConfiguration{{{901, L"a.exe"}}, configured.wstring(), L"a.exe"});
    run.resources.addPayload(901, "setup");
    // The list runs in the order the run tries the names, so taken is also the index of the name
    // it should get. With two taken, names[0] and names[1] fail and names[2], "target (3)", is
    // used.
    std::vector<fs::path> names = {configured};
    for (unsigned number = 2; number <= 3; ++number) {
      names.emplace_back(configured.wstring() + L" (" + std::to_wstring(number) + L")");
    }
    if (c.taken >= 1) {
      // The user's own files in the configured directory, one in a folder of theirs.
      fs::create_directories(configured / "folder");
      writeFile(configured / "notes.txt", "the user's");
      writeFile(configured / "folder" / "kept.txt", "also the user's");
    }
    // A plain file blocks a name just as a directory does, and it must survive the run unchanged.
    if (c.taken >= 2) writeFile(names[1], "a file, not a directory, of another program");
    // Taken after the user's files are in place and before the run, to be compared with the same
    // tree afterwards.
    const std::map<std::string, std::string> userFiles = filesUnder(scratch.path());
    std::map<std::string, std::string> whileRunning;
    // The run's directory exists only until the setup has ended, so its content is read while the
    // fake process is running.
    run.processes.whileRunning = [&] {
      whileRunning = filesUnder(fs::path(run.processes.starts.back().currentDirectory));
    };

    EXPECT_EQ(run.run(), 0);

    const fs::path used = names[c.taken];
    std::vector<std::wstring> attempts;
    for (unsigned i = 0; i <= c.taken; ++i) attempts.push_back(names[i].wstring());
    EXPECT_EQ(run.directories.attempts, attempts);
    ASSERT_EQ(run.processes.starts.size(), 1u);
    EXPECT_EQ(run.processes.starts[0].currentDirectory, used.wstring());
    EXPECT_EQ(run.processes.starts[0].applicationName, (used / "a.exe").wstring());
    EXPECT_EQ(whileRunning, (std::map<std::string, std::string>{{"a.exe", "setup"}}));
    // Asking symlink_status means that even a dangling link left at that name would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(used)));
    EXPECT_EQ(filesUnder(scratch.path()), userFiles);
    EXPECT_EQ(fs::is_directory(configured / "folder"), c.taken >= 1);
    EXPECT_TRUE(run.channels.boxes.empty());
  }
}

// The run's directory is the first of the configured name and "(2)" to "(99)" that the run
// creates itself, whatever stands after it; the last of them, 99, is still tried.
TEST_F(RunDirectoryChoice, TheFirstFreeNameUpToNinetyNineIsTaken) {
  // Numbers 1 to 98 are taken, which leaves 99 as the only name to be had.
  std::vector<unsigned> allButTheLast;
  for (unsigned number = 1; number <= 98; ++number) allButTheLast.push_back(number);
  const struct {
    const char* name;
    std::vector<unsigned> taken;  // 1 is the configured name, n > 1 is "<target> (n)"
    unsigned used;
  } cases[] = {
      {"the configured name free, others taken", {2, 3}, 1},
      {"a gap after the configured name", {1, 3, 4}, 2},
      {"several taken in a row", {1, 2, 3}, 4},
      {"every name but the last", allButTheLast, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path configured = scratch.path() / "target";
    // Lets number 1 stand for the configured name, so taken, used and the expected attempts share
    // one count.
    const auto nameOf = [&](unsigned number) {
      return number == 1 ? configured
                         : fs::path(configured.wstring() + L" (" + std::to_wstring(number) + L")");
    };
    for (const unsigned number : c.taken) fs::create_directory(nameOf(number));
    FakePlatform run;
    run.resources.addConfiguration(
        SfxConfiguration{{{901, L"a.exe"}}, configured.wstring(), L"a.exe"});
    run.resources.addPayload(901, "setup");

    EXPECT_EQ(run.run(), 0);

    std::vector<std::wstring> attempts;
    // Trying stops at the first success. With 1, 3 and 4 taken the attempts are 1 and 2, and the
    // directories after the gap are never tried.
    for (unsigned number = 1; number <= c.used; ++number)
      attempts.push_back(nameOf(number).wstring());
    EXPECT_EQ(run.directories.ownAttempts, attempts);
    ASSERT_EQ(run.processes.starts.size(), 1u);
    EXPECT_EQ(run.processes.starts[0].currentDirectory, nameOf(c.used).wstring());
    for (const unsigned number : c.taken) EXPECT_TRUE(fs::is_directory(nameOf(number)));
    EXPECT_FALSE(fs::exists(nameOf(c.used)));
  }
}

TEST_F(RunDirectoryChoice, EveryNameTakenIsReportedBeforeAnythingIsWritten) {
  fs::create_directory(target);
  // Together with target this occupies all 99 candidates.
  for (unsigned number = 2; number <= 99; ++number) fs::create_directory(numbered(number));

  EXPECT_EQ(fake.run(), 2);

  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  // The box names the configured directory, although the last attempt was at "(99)".
  EXPECT_EQ(fake.channels.boxes[0].text,
            L"The target directory '" + target.wstring() +
                L"' could not be created (error 183 - system message 183 on " + target.wstring() +
                L").");
  EXPECT_EQ(fake.channels.boxes[0].caption, L"Unable to extract files");
  EXPECT_EQ(fake.channels.boxes[0].style, BoxStyle::error);
  EXPECT_EQ(fake.directories.attempts.size(), 99u);
  EXPECT_EQ(fake.directories.attempts.back(), numbered(99).wstring());
  EXPECT_TRUE(fake.progressWindows.calls.empty());
  EXPECT_TRUE(fake.processes.starts.empty());
  EXPECT_EQ(filesUnder(temporary.path()), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(fs::exists(numbered(100)));
}

TEST_F(RunDirectoryChoice, ACancelRemovesTheRunsDirectoryAndNotTheUsersFiles) {
  // The package now has a b.txt of its own, the same name as the user's file. As target is taken
  // the run moves to "(2)", and a write or a clean-up in the wrong directory would show in the
  // user's b.txt.
  configure({{901, L"a.exe"}, {902, L"b.txt"}});
  fake.resources.addPayload(902, "second");
  fs::create_directory(target);
  writeFile(target / "b.txt", "the user's b.txt");
  fake.progressWindows.cancelAtPoll = 1;

  EXPECT_EQ(fake.run(), 1);

  EXPECT_EQ(filesUnder(temporary.path()),
            (std::map<std::string, std::string>{{"target/b.txt", "the user's b.txt"}}));
  EXPECT_FALSE(fs::exists(numbered(2)));
  EXPECT_TRUE(fake.processes.starts.empty());
  EXPECT_TRUE(fake.channels.boxes.empty());
}

TEST_F(RunDirectoryChoice, ExtractModeWritesIntoTheDirectoryItIsGivenAndCreatesNoOther) {
  fs::create_directory(target);
  writeFile(target / "mine.txt", "the user's");

  EXPECT_EQ(runIntoTarget(), 0);

  EXPECT_EQ(filesUnder(temporary.path()),
            (std::map<std::string, std::string>{{"target/a.exe", "setup"},
                                                {"target/mine.txt", "the user's"}}));
  // Normal mode would have moved on to "target (2)" here. Extract mode is expected to make no
  // attempt at a directory of its own, and to start nothing.
  EXPECT_TRUE(fake.directories.attempts.empty());
  EXPECT_TRUE(fake.processes.starts.empty());
}

// The package ends with the setup's own code, whatever it is, also one of the stub's own.
TEST_F(RunDirectoryChoice, TheSetupsExitCodeIsTheRunsOnceTheDirectoryIsGone) {
  // The list includes 1, which is also the result of a cancelled run. The same fake serves all the
  // codes, so each run has to remove target before the next can take it again.
  for (const std::uint32_t setupCode : {0u, 1u, 4u, 5u, 3010u, 0xC0000005u}) {
    SCOPED_TRACE(setupCode);
    fake.processes.createOutcome = {true, 0, setupCode};
    // run returns an int, in which 0xC0000005 is negative. Casting back to 32 unsigned bits makes
    // the comparison one of the same bit pattern.
    EXPECT_EQ(static_cast<std::uint32_t>(fake.run()), setupCode);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fake.channels.boxes.empty());
  }
}

// A name that cannot be created for another reason than something standing there ends the
// search: the box names that directory with the system's words, and nothing is left.
TEST_F(RunDirectoryChoice, ACreationThatFailsOtherwiseIsReportedNamingThatDirectory) {
  const struct {
    const char* name;
    fs::path failing;
  } cases[] = {
      {"second name denied", numbered(2)},
      {"a missing parent denied", temporary.path() / "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform run;
    // In this case the configured directory lies two levels below "missing", and the failure is
    // set for the topmost parent. The box must therefore name that parent, not the configured
    // directory.
    const bool parentCase = c.failing == temporary.path() / "missing";
    const fs::path configured =
        parentCase ? temporary.path() / "missing" / "deeper" / "target" : target;
    run.resources.addConfiguration(
        SfxConfiguration{{{901, L"a.exe"}}, configured.wstring(), L"a.exe"});
    run.resources.addPayload(901, "setup");
    // Target has to be taken in the other case, or the run would succeed there and never reach the
    // denied second name.
    if (!parentCase) fs::create_directory(target);
    run.directories.failures[c.failing.wstring()] = 5;

    EXPECT_EQ(run.run(), 2);

    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract files");
    EXPECT_EQ(run.channels.boxes[0].text, L"The directory '" + c.failing.wstring() +
                                              L"' could not be created (error 5 - system "
                                              L"message 5 on " +
                                              c.failing.wstring() + L").");
    EXPECT_EQ(run.directories.attempts.back(), c.failing.wstring());
    EXPECT_TRUE(run.processes.starts.empty());
    // A failure of this kind must not be taken for an occupied name, which would send the run on
    // to "(3)".
    EXPECT_FALSE(fs::exists(numbered(3)));
    EXPECT_FALSE(fs::exists(temporary.path() / "missing"));
    // fs::remove takes a directory only when it is empty, so this also fails if the run left
    // something in target.
    if (!parentCase) fs::remove(target);
  }
}

// Missing parents are made, two levels deep, and go again with the run's directory; a parent
// that holds something of somebody else's by then stays.
TEST_F(RunDirectoryChoice, MissingParentsAreMadeAndRemovedWhenEmpty) {
  for (const bool somethingAdded : {false, true}) {
    SCOPED_TRACE(somethingAdded ? "another program's file beside the run" : "nothing added");
    FakePlatform run;
    const fs::path company = temporary.path() / "My Company";
    const fs::path configured = company / "Apps" / "My App";
    run.resources.addConfiguration(
        SfxConfiguration{{{901, L"a.exe"}}, configured.wstring(), L"a.exe"});
    run.resources.addPayload(901, "setup");
    writeFile(temporary.path() / "users-file.txt", "the user's");
    // The hook runs after the parents were made and before they are cleaned up, the moment at
    // which another program's file can keep a parent alive.
    run.processes.whileRunning = [&] {
      EXPECT_EQ(readFile(configured / "a.exe"), "setup");
      if (somethingAdded) writeFile(company / "log.txt", "another program's");
    };

    EXPECT_EQ(run.run(), 0);

    EXPECT_TRUE(run.channels.boxes.empty());
    // Two parents are created on the way, yet only the configured name is expected in ownAttempts.
    EXPECT_EQ(run.directories.ownAttempts, std::vector<std::wstring>{configured.wstring()});
    EXPECT_FALSE(fs::exists(configured));
    EXPECT_FALSE(fs::exists(company / "Apps"));
    // Apps is empty in both passes and goes. Its parent stays only when log.txt is in it.
    EXPECT_EQ(fs::exists(company), somethingAdded);
    EXPECT_EQ(readFile(temporary.path() / "users-file.txt"), "the user's");
    // Both passes share the fixture's temporary directory, so the parent that was kept is cleared
    // here.
    if (somethingAdded) fs::remove_all(company);
  }
}

namespace {

// An exception whose text is empty, as a runtime may give std::bad_alloc.
struct Untold : std::exception {
  const char* what() const noexcept override { return ""; }
};

}  // namespace

TEST_F(ExtractionRun, AnUnexpectedErrorBoxAlwaysHasAText) {
  // The text of std::bad_alloc differs between standard libraries, so the expected text is taken
  // from what() at run time. The second case requires a substitute sentence when there is no text.
  const struct {
    const char* what;
    std::function<void()> fail;
    std::wstring text;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, widenBytes(std::bad_alloc().what())},
      {"no text", [] { throw Untold(); }, L"An error occurred that carries no description."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform run;
    run.resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}}, target.wstring(), L"a.exe"});
    run.resources.addPayload(1, "content");
    // Throws from within the window's first call, so the error arises in the middle of a run that
    // was otherwise set up to succeed.
    run.progressWindows.onCall = [&c](const std::wstring&) { c.fail(); };

    // The code 3 keeps an unexpected error apart from a reported failure, which ends with 2, and a
    // cancel, which ends with 1.
    EXPECT_EQ(run.run(), 3);

    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unexpected error");
    EXPECT_EQ(run.channels.boxes[0].text, c.text);
    // Not covered by the comparison above: if what() were empty, the expected text would be empty
    // too, and an empty box would pass.
    EXPECT_NE(run.channels.boxes[0].text, L"");
  }
}
