#include "driver/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <cwchar>
#include <optional>
#include <vector>

#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

// A temporary directory that can also hold files nobody may delete, not even root; they are
// made deletable again before the directory goes.
class LockingDirectory : public TemporaryDirectory {
 public:
  ~LockingDirectory() {
    for (const fs::path& file : immutable_) setImmutable(file, false);
  }

  // Makes file impossible to delete; false where the filesystem cannot.
  bool makeUndeletable(const fs::path& file) {
    if (!setImmutable(file, true)) return false;
    immutable_.push_back(file);
    return true;
  }

  // Makes file deletable again.
  void makeDeletable(const fs::path& file) { setImmutable(file, false); }

 private:
  static bool setImmutable(const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::vector<fs::path> immutable_;
};

// One normal-mode launch: the configuration, the run's target path and the platform's fakes;
// run() starts the setup and then removes the target as a run removes its directory.
struct Launch {
  explicit Launch(const fs::path& target, std::wstring launchFile = L"setup.exe")
      : targetPath(target) {
    configuration.targetDirectory = target.wstring();
    configuration.launchFile = std::move(launchFile);
  }
  int run(const std::wstring& argumentText) {
    const std::optional<std::uint32_t> setupCode = runInnerSetup(
        processes, channels, errors, configuration, targetPath, bakedArguments, argumentText);
    if (!setupCode) return exitReportedFailure;
    const int cleanupCode = cleanUp();
    return cleanupCode == exitCompleted ? static_cast<int>(*setupCode) : cleanupCode;
  }
  // Removes the target as the run removes its own directory: 0, or 4 after the report.
  int cleanUp() {
    RunDirectory directory;
    directory.path = directory.extendedPath = targetPath.wstring();
    RunDirectoryServices services{directories, remover, records, sleeper};
    const std::optional<RemovalFailure> failure = removeRunDirectory(services, directory);
    return failure ? reportCleanupFailure(channels, errors, *failure) : exitCompleted;
  }
  fs::path launchPath() const { return launchPathOf(configuration.launchFile, targetPath); }

  SfxConfiguration configuration;
  fs::path targetPath;
  /// The package's own setup arguments.
  std::wstring bakedArguments;
  FakeProcessStarter processes;
  RecordingSleeper sleeper;
  RecordingChannels channels;
  FakeSystemErrors errors;
  RecordingDirectoryCreator directories;
  DiskTreeRemover remover;
  MemoryRunRecords records;
};

std::wstring inQuotes(const std::wstring& text) { return L'"' + text + L'"'; }

}  // namespace

TEST(LaunchPath, AnAbsoluteLaunchFileStandsAloneAndARelativeOneIsJoined) {
  const fs::path target(L"C:\\Temp\\pkg");
  for (const wchar_t* absolute :
       {L"C:\\Tools\\setup.exe", L"\\\\server\\share\\setup.exe", L"\\\\?\\C:\\Tools\\setup.exe"}) {
    SCOPED_TRACE(testing::Message() << fs::path(absolute).string());
    EXPECT_EQ(launchPathOf(absolute, target), fs::path(absolute));
  }
  // Relative by Windows rules, also those that begin with a separator or a drive.
  for (const wchar_t* relative :
       {L"setup.exe", L"bin\\setup.exe", L"\\setup.exe", L"\\\\\\setup.exe", L"C:setup.exe",
        L"\\\\?\\C:setup.exe", L"\\\\server"}) {
    SCOPED_TRACE(testing::Message() << fs::path(relative).string());
    EXPECT_EQ(launchPathOf(relative, target), target / relative);
  }
}

TEST(RunInnerSetup, BlankArgumentTextStartsTheLaunchPathAsApplicationName) {
  for (const wchar_t* blank : {L"", L" ", L" \t\r\n\v\f"}) {
    SCOPED_TRACE(testing::Message() << '"' << blank << '"');
    Launch launch(fs::path(L"C:\\Temp\\pkg"));
    EXPECT_EQ(launch.run(blank), exitCompleted);
    ASSERT_EQ(launch.processes.starts.size(), 1u);
    const FakeProcessStarter::Start& start = launch.processes.starts[0];
    EXPECT_FALSE(start.viaShell);
    EXPECT_EQ(start.applicationName, launch.launchPath().wstring());
    EXPECT_EQ(start.commandLine, std::nullopt);
    EXPECT_EQ(start.currentDirectory, L"C:\\Temp\\pkg");
    EXPECT_TRUE(launch.channels.boxes.empty());
  }
}

TEST(RunInnerSetup, ArgumentTextGoesAsTheBuiltCommandLineWithoutApplicationName) {
  // The launch file is absolute, so the command line is the same on every platform.
  const struct {
    const wchar_t* text;
    const wchar_t* commandLine;
  } cases[] = {
      {L"/q", LR"("C:\Program Files\pkg\setup.exe" /q)"},
      {L"/qn  ", LR"("C:\Program Files\pkg\setup.exe" /qn  )"},
      {L"--extract", LR"("C:\Program Files\pkg\setup.exe" --extract)"},
      {LR"(a "b c" d:\e\\ "f\"")", LR"("C:\Program Files\pkg\setup.exe" a "b c" d:\e\\ "f\"")"},
      {L"/D=C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\App",
       L"\"C:\\Program Files\\pkg\\setup.exe\" "
       L"/D=C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\App"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text);
    Launch launch(fs::path(L"C:\\Program Files\\pkg"), L"C:\\Program Files\\pkg\\setup.exe");
    EXPECT_EQ(launch.run(c.text), exitCompleted);
    ASSERT_EQ(launch.processes.starts.size(), 1u);
    const FakeProcessStarter::Start& start = launch.processes.starts[0];
    EXPECT_FALSE(start.viaShell);
    EXPECT_EQ(start.currentDirectory, L"C:\\Program Files\\pkg");
    EXPECT_EQ(start.applicationName, std::nullopt);
    EXPECT_EQ(start.commandLine, std::wstring(c.commandLine));
  }
}

TEST(RunInnerSetup, ElevationRequiredStartsThroughTheShellAndOtherErrorsAreReported) {
  const struct {
    const char* name;
    std::uint32_t createError;
    StartOutcome shellOutcome;
    bool viaShell;
    int exitCode;
    std::uint32_t reportedError;
  } cases[] = {
      {"elevation, shell starts it", errorElevationRequired, {true, 0}, true, exitCompleted, 0},
      {"elevation, user declines",
       errorElevationRequired,
       {false, 1223},
       true,
       exitReportedFailure,
       1223},
      {"missing file", 2, {true, 0}, false, exitReportedFailure, 2},
      {"access denied", 5, {true, 0}, false, exitReportedFailure, 5},
      {"not an executable", 193, {true, 0}, false, exitReportedFailure, 193},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory target;
    writeFile(target.path() / "setup.exe", "MZ");
    Launch launch(target.path() / "a&b");
    fs::create_directory(launch.targetPath);
    writeFile(launch.targetPath / "data.msi", "payload");
    launch.processes.createOutcome = {false, c.createError};
    launch.processes.shellOutcome = c.shellOutcome;

    // Handed to the shell as it came, characters of no ANSI code page included.
    const std::wstring argumentText = L"/q \"x y\" /D=\u03a3\u4e2d\U0001F600";
    EXPECT_EQ(launch.run(argumentText), c.exitCode);

    ASSERT_EQ(launch.processes.starts.size(), c.viaShell ? 2u : 1u);
    EXPECT_FALSE(launch.processes.starts[0].viaShell);
    if (c.viaShell) {
      const FakeProcessStarter::Start& shell = launch.processes.starts[1];
      EXPECT_TRUE(shell.viaShell);
      EXPECT_EQ(shell.applicationName, launch.launchPath().wstring());
      EXPECT_EQ(shell.commandLine, argumentText);
      EXPECT_EQ(shell.currentDirectory, launch.configuration.targetDirectory);
    }
    if (c.exitCode == exitCompleted) {
      EXPECT_TRUE(launch.channels.boxes.empty());
      EXPECT_FALSE(fs::exists(launch.targetPath));
    } else {
      ASSERT_EQ(launch.channels.boxes.size(), 1u);
      const RecordingChannels::Box& box = launch.channels.boxes[0];
      // The path in its quoted form: between double quotes, & doubled.
      const std::wstring plain = launch.launchPath().wstring();
      std::wstring path = plain;
      path.replace(path.find(L'&'), 1, L"&&");
      const std::wstring error = std::to_wstring(c.reportedError);
      EXPECT_EQ(box.text, L"Failed to launch '" + inQuotes(path) + L"' (error " + error +
                              L" - system message " + error + L" on " + plain + L").");
      EXPECT_EQ(box.caption, L"Unable to launch application.");
      EXPECT_EQ(box.style, BoxStyle::error);
      EXPECT_FALSE(box.narrow);
      // Nothing is removed after a failed start.
      EXPECT_TRUE(fs::exists(launch.targetPath / "data.msi"));
    }
  }
}

// A setup whose end cannot be waited for, or whose exit code cannot be read, has no outcome to
// pass on: the run reports it as a failure, and never ends with 0, which reads as success.
TEST(RunInnerSetup, AFailedWaitIsAReportedFailureNeverSuccess) {
  const StartOutcome waitFailed{true, 6, 0, /*waitFailed=*/true};
  const struct {
    const char* name;
    const wchar_t* launchFile;
    StartOutcome createOutcome;
    StartOutcome shellOutcome;
    std::wstring program;
  } cases[] = {
      {"started directly", L"C:\\pkg\\setup.exe", waitFailed, {true, 0}, L"C:\\pkg\\setup.exe"},
      {"started through the shell",
       L"C:\\pkg\\setup.exe",
       {false, errorElevationRequired},
       waitFailed,
       L"C:\\pkg\\setup.exe"},
      {"an installer database",
       L"C:\\pkg\\data.msi",
       waitFailed,
       {true, 0},
       L"C:\\Windows\\System32\\msiexec.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch(fs::path(L"C:\\pkg"), c.launchFile);
    launch.processes.createOutcome = c.createOutcome;
    launch.processes.shellOutcome = c.shellOutcome;

    EXPECT_EQ(launch.run(L""), exitReportedFailure);

    ASSERT_EQ(launch.channels.boxes.size(), 1u);
    const RecordingChannels::Box& box = launch.channels.boxes[0];
    EXPECT_EQ(box.text, L"Failed to wait for '" + inQuotes(c.program) +
                            L"' (error 6 - system message 6 on " + c.program + L").");
    EXPECT_EQ(box.caption, L"Unable to launch application.");
    EXPECT_EQ(box.style, BoxStyle::error);
  }
}

TEST(Cleanup, RemovesTheTargetWithEverythingInItWhateverTheSetupLeft) {
  TemporaryDirectory scratch;
  Launch launch(scratch.path() / "target");
  fs::create_directory(launch.targetPath);
  // What was there before the run, and what the inner setup adds while it runs.
  writeFile(launch.targetPath / "old.log", "from an earlier run");
  fs::create_directories(launch.targetPath / "cache" / "deep");
  writeFile(launch.targetPath / "cache" / "deep" / "old.bin", "x");
  launch.processes.whileRunning = [&] {
    writeFile(launch.targetPath / "setup.exe", "MZ");
    fs::create_directory(launch.targetPath / "created");
    writeFile(launch.targetPath / "created" / "new.tmp", "y");
  };

  EXPECT_EQ(launch.run(L""), exitCompleted);
  EXPECT_FALSE(fs::exists(fs::symlink_status(launch.targetPath)));
  EXPECT_TRUE(launch.channels.boxes.empty());
  EXPECT_TRUE(fs::exists(scratch.path()));
}

TEST(Cleanup, TargetRemovedByTheSetupItselfIsNoFailure) {
  TemporaryDirectory scratch;
  Launch launch(scratch.path() / "target");
  fs::create_directory(launch.targetPath);
  writeFile(launch.targetPath / "setup.exe", "MZ");
  launch.processes.whileRunning = [&] { fs::remove_all(launch.targetPath); };

  EXPECT_EQ(launch.run(L""), exitCompleted);
  EXPECT_TRUE(launch.channels.boxes.empty());
}

TEST(Cleanup, LinksInsideTheTargetAreRemovedWithoutTouchingWhatTheyPointAt) {
  TemporaryDirectory scratch;
  const fs::path canary = scratch.path() / "canary";
  fs::create_directories(canary / "inner");
  writeFile(canary / "keep.txt", "keep");
  writeFile(canary / "inner" / "keep.bin", "keep");
  const fs::path target = scratch.path() / "target";
  fs::create_directories(target / "sub");
  fs::create_directory_symlink(canary, target / "linked-directory");
  fs::create_directory_symlink(canary, target / "sub" / "nested-link");
  fs::create_symlink(canary / "keep.txt", target / "linked-file");
  fs::create_symlink(scratch.path() / "nowhere", target / "dangling");

  Launch launch(target);
  EXPECT_EQ(launch.cleanUp(), exitCompleted);

  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_TRUE(fs::is_regular_file(canary / "keep.txt"));
  EXPECT_TRUE(fs::is_regular_file(canary / "inner" / "keep.bin"));
  EXPECT_TRUE(launch.channels.boxes.empty());
  // Each link is listed as a reparse point and removed as itself; none is ever entered.
  const std::vector<std::wstring> entered = {target.wstring(), (target / "sub").wstring()};
  EXPECT_EQ(launch.remover.opened, entered);
  for (const char* link : {"linked-directory", "sub/nested-link", "linked-file", "dangling"}) {
    EXPECT_NE(std::find(launch.remover.removedEntries.begin(), launch.remover.removedEntries.end(),
                        (target / link).wstring()),
              launch.remover.removedEntries.end())
        << link;
  }
}

// The run's directory replaced between its creation and its cleanup (a link or another folder
// put at its name) is left alone and reported: the cleanup removes only the directory it made.
TEST(Cleanup, ADirectorySwappedInTheRunsPlaceIsNotRemoved) {
  for (const bool byLink : {false, true}) {
    SCOPED_TRACE(byLink ? "a link in its place" : "another folder in its place");
    TemporaryDirectory scratch;
    const fs::path target = scratch.path() / "target";
    const fs::path elsewhere = scratch.path() / "users-folder";
    fs::create_directory(target);
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "precious.txt", "the user's");
    Launch launch(target);
    RunDirectory directory;
    directory.path = directory.extendedPath = target.wstring();
    std::uint32_t error = 0;
    directory.hold = launch.remover.openDirectory(target.wstring(), DirectoryAccess::hold, error);
    ASSERT_TRUE(directory.hold);
    directory.identity = directory.hold->identity();
    fs::rename(target, scratch.path() / "moved-away");
    if (byLink) {
      fs::create_directory_symlink(elsewhere, target);
    } else {
      fs::rename(elsewhere, target);
    }
    RunDirectoryServices services{launch.directories, launch.remover, launch.records,
                                  launch.sleeper};

    const std::optional<RemovalFailure> failure = removeRunDirectory(services, directory);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, target.wstring());
    EXPECT_EQ(failure->errorCode, byLink ? errorReparsePoint : errorNotTheSameFile);
    EXPECT_EQ(readFile((byLink ? elsewhere : target) / "precious.txt"), "the user's");
  }
}

TEST(Cleanup, FailureReportsTheFileTheErrorNamesAndEndsWithFour) {
  LockingDirectory scratch;
  Launch launch(scratch.path() / "target");
  fs::create_directories(launch.targetPath / "sub");
  writeFile(launch.targetPath / "a.txt", "a");
  const fs::path locked = launch.targetPath / "sub" / "locked.msi";
  writeFile(locked, "held");
  if (!scratch.makeUndeletable(locked)) {
    GTEST_SKIP() << "this filesystem cannot make a file undeletable";
  }

  EXPECT_EQ(launch.run(L""), exitCleanupFailed);

  ASSERT_EQ(launch.channels.boxes.size(), 1u);
  const RecordingChannels::Box& box = launch.channels.boxes[0];
  EXPECT_EQ(box.caption, L"Unable to clean up installation files.");
  EXPECT_EQ(box.style, BoxStyle::error);
  EXPECT_FALSE(box.narrow);
  // The entry that could not go, by its full path, the system's number and its own words.
  const std::wstring shown = fs::path(locked).wstring();
  EXPECT_EQ(box.text, L"Failed to clean up file '\"" + shown +
                          L"\"' (error 5 - system message 5 on " + shown + L").");
  // What remove_all reached before the failure stays removed; the rest stays.
  EXPECT_TRUE(fs::exists(locked));
}

TEST(Cleanup, ReportComposesPathCodeAndTheSystemsWords) {
  RecordingChannels channels;
  FakeSystemErrors errors;

  EXPECT_EQ(reportCleanupFailure(channels, errors,
                                 RemovalFailure{L"\\\\?\\C:\\Temp\\pkg\\R&D\\data.msi", 32}),
            exitCleanupFailed);

  ASSERT_EQ(channels.boxes.size(), 1u);
  const RecordingChannels::Box& box = channels.boxes[0];
  EXPECT_EQ(box.text,
            L"Failed to clean up file '\"C:\\Temp\\pkg\\R&&D\\data.msi\"' (error 32 - system "
            L"message 32 on C:\\Temp\\pkg\\R&D\\data.msi).");
  EXPECT_EQ(box.caption, L"Unable to clean up installation files.");
  EXPECT_EQ(box.style, BoxStyle::error);
}

TEST(RunInnerSetup, AnInstallerPackageStartsMsiexecWithItsOptionAndTheArgumentText) {
  const std::wstring msiexec = L"\"C:\\Windows\\System32\\msiexec.exe\" ";
  const struct {
    const wchar_t* launchFile;
    const wchar_t* argumentText;
    const wchar_t* expectedTail;  // after the quoted msiexec path; %1 is the quoted launch path
  } cases[] = {
      {L"product.msi", L"/qn INSTALLDIR=\"C:\\a b\"", L"/i %1 /qn INSTALLDIR=\"C:\\a b\""},
      {L"product.msi", L"", L"/i %1"},
      {L"PRODUCT.MSI", L" ", L"/i %1"},
      {L"sub\\fix.Msp", L"/qb", L"/p %1 /qb"},
      {L"D:\\Share\\product.msi", L"/qn", L"/i %1 /qn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.launchFile).string() + " " + fs::path(c.argumentText).string());
    Launch launch(fs::path(L"C:\\Temp\\pkg"), c.launchFile);
    launch.processes.createOutcome = {true, 0, 1603};

    EXPECT_EQ(launch.run(c.argumentText), 1603);

    ASSERT_EQ(launch.processes.starts.size(), 1u);
    const FakeProcessStarter::Start& start = launch.processes.starts[0];
    std::wstring tail = c.expectedTail;
    tail.replace(tail.find(L"%1"), 2, inQuotes(launch.launchPath().wstring()));
    EXPECT_FALSE(start.viaShell);
    EXPECT_EQ(start.applicationName, std::nullopt);
    EXPECT_EQ(start.commandLine, msiexec + tail);
    EXPECT_EQ(start.currentDirectory, L"C:\\Temp\\pkg");
    EXPECT_TRUE(launch.channels.boxes.empty());
  }
}

// The package's own arguments stand between the launch path (msiexec's option and the quoted
// package for an installer) and the person's text, which follows as it was typed.
TEST(RunInnerSetup, ThePackagesSetupArgumentsComeBeforeThePersonsText) {
  const std::wstring msiexec = L"\"C:\\Windows\\System32\\msiexec.exe\" ";
  const struct {
    const wchar_t* launchFile;
    const wchar_t* baked;
    const wchar_t* argumentText;
    const wchar_t* expected;  // %1 is the quoted launch path
  } cases[] = {
      {L"setup.exe", L"/S", L"", L"%1 /S"},
      {L"setup.exe", L"/S", L" \t", L"%1 /S"},
      {L"setup.exe", L"/S", L"/D=C:\\My App", L"%1 /S /D=C:\\My App"},
      {L"setup.exe", L"/S", L"  /q ", L"%1 /S   /q "},
      {L"setup.exe", L"-o \"a b\"", L"x", L"%1 -o \"a b\" x"},
      {L"product.msi", L"/qn", L"", L"MSI/i %1 /qn"},
      {L"product.msi", L"/qn", L"INSTALLDIR=\"C:\\a b\"", L"MSI/i %1 /qn INSTALLDIR=\"C:\\a b\""},
      {L"fix.msp", L"/qb", L"", L"MSI/p %1 /qb"},
      {L"install.cmd", L"/quiet", L"", L"%1 /quiet"},
      {L"install.cmd", L"/quiet", L"/log x", L"%1 /quiet /log x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.launchFile).string() + " [" + fs::path(c.baked).string() + "] " +
                 fs::path(c.argumentText).string());
    Launch launch(fs::path(L"C:\\Temp\\pkg"), c.launchFile);
    launch.bakedArguments = c.baked;
    EXPECT_EQ(launch.run(c.argumentText), exitCompleted);
    ASSERT_EQ(launch.processes.starts.size(), 1u);
    const FakeProcessStarter::Start& start = launch.processes.starts[0];
    std::wstring expected = c.expected;
    expected.replace(expected.find(L"%1"), 2, inQuotes(launch.launchPath().wstring()));
    if (expected.compare(0, 3, L"MSI") == 0) expected.replace(0, 3, msiexec);
    EXPECT_EQ(start.applicationName, std::nullopt);
    EXPECT_EQ(start.commandLine, expected);
  }
}

// A setup that asks for elevation gets the same arguments from the shell.
TEST(RunInnerSetup, TheShellGetsTheSetupArgumentsBeforeThePersonsText) {
  for (const wchar_t* argumentText : {L"", L"/D=C:\\x"}) {
    Launch launch(fs::path(L"C:\\Temp\\pkg"));
    launch.bakedArguments = L"/S";
    launch.processes.createOutcome = {false, errorElevationRequired};
    launch.processes.shellOutcome = {true, 0};
    EXPECT_EQ(launch.run(argumentText), exitCompleted);
    ASSERT_EQ(launch.processes.starts.size(), 2u);
    EXPECT_EQ(launch.processes.starts[1].commandLine,
              *argumentText ? L"/S " + std::wstring(argumentText) : L"/S");
  }
}

// CreateProcessW takes 32,767 UTF-16 code units of command line, its NUL included: a line of
// 32,766 characters starts, one of 32,767 starts nothing, neither directly nor through the
// shell, and is reported as Windows refuses it, with error 206.
TEST(RunInnerSetup, ACommandLinePastWhatCreateProcessTakesStartsNothing) {
  const std::wstring msiexec = L"C:\\Windows\\System32\\msiexec.exe";
  const struct {
    const char* name;
    const wchar_t* launchFile;
    StartOutcome createOutcome;
    std::wstring started;  // the program the box names, empty for the launch path
    std::wstring prefix;   // the line before the arguments; %1 is the quoted launch path
  } cases[] = {
      {"a setup", L"setup.exe", {true, 0}, L"", L"%1 "},
      {"a setup that requires elevation",
       L"setup.exe",
       {false, errorElevationRequired},
       L"",
       L"%1 "},
      {"an installer package", L"product.msi", {true, 0}, msiexec, inQuotes(msiexec) + L" /i %1 "},
  };
  for (const auto& c : cases) {
    for (const std::size_t units : {maxCommandLineUnits, maxCommandLineUnits + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(units) + " units with the NUL");
      Launch launch(fs::path(L"C:\\Temp\\pkg"), c.launchFile);
      launch.bakedArguments = L"/S";
      launch.processes.createOutcome = c.createOutcome;
      std::wstring prefix = c.prefix;
      prefix.replace(prefix.find(L"%1"), 2, inQuotes(launch.launchPath().wstring()));
      const std::size_t textLength = units - 1 - prefix.size() - std::wcslen(L"/S ");
      const std::wstring text = L"/D=" + std::wstring(textLength - 3, L'x');

      const int code = launch.run(text);

      if (units == maxCommandLineUnits) {
        EXPECT_EQ(code, exitCompleted);
        ASSERT_FALSE(launch.processes.starts.empty());
        EXPECT_EQ(launch.processes.starts[0].commandLine->size() + 1, units);
        EXPECT_EQ(launch.processes.starts.back().viaShell,
                  c.createOutcome.errorCode == errorElevationRequired);
        EXPECT_TRUE(launch.channels.boxes.empty());
        continue;
      }
      EXPECT_EQ(code, exitReportedFailure);
      EXPECT_TRUE(launch.processes.starts.empty());
      ASSERT_EQ(launch.channels.boxes.size(), 1u);
      const std::wstring started = c.started.empty() ? launch.launchPath().wstring() : c.started;
      EXPECT_EQ(launch.channels.boxes[0].caption, L"Unable to launch application.");
      EXPECT_EQ(launch.channels.boxes[0].text, L"Failed to launch '" + inQuotes(started) +
                                                   L"' (error 206 - system message 206 on " +
                                                   started + L").");
    }
  }
}

TEST(RunInnerSetup, OnlyAnMsiOrMspEndingGoesToTheInstaller) {
  for (const wchar_t* launchFile : {L"setup.msi.exe", L"setup.msix", L"msi", L"setup.exe"}) {
    SCOPED_TRACE(fs::path(launchFile).string());
    EXPECT_EQ(installerOptionOf(fs::path(launchFile)), nullptr);
    Launch launch(fs::path(L"C:\\Temp\\pkg"), launchFile);
    EXPECT_EQ(launch.run(L"/q"), exitCompleted);
    ASSERT_EQ(launch.processes.starts.size(), 1u);
    EXPECT_EQ(launch.processes.starts[0].commandLine,
              inQuotes(launch.launchPath().wstring()) + L" /q");
  }
}

TEST(RunInnerSetup, AnInstallerThatCannotStartIsReportedByItsOwnPath) {
  TemporaryDirectory scratch;
  Launch launch(scratch.path() / "target", L"product.msi");
  fs::create_directory(launch.targetPath);
  writeFile(launch.targetPath / "product.msi", "database");
  launch.processes.createOutcome = {false, errorElevationRequired};

  EXPECT_EQ(launch.run(L"/qn"), exitReportedFailure);

  // No second try through the shell, whose association would drop the arguments.
  EXPECT_EQ(launch.processes.starts.size(), 1u);
  ASSERT_EQ(launch.channels.boxes.size(), 1u);
  EXPECT_EQ(
      launch.channels.boxes[0].text,
      L"Failed to launch '\"C:\\Windows\\System32\\msiexec.exe\"' (error 740 - system message 740 "
      L"on C:\\Windows\\System32\\msiexec.exe).");
  EXPECT_TRUE(fs::exists(launch.targetPath / "product.msi"));
}

// The setup's own code becomes the run's, started directly or through the shell; a cleanup
// that fails ends the run with 4, whatever the setup returned.
TEST(RunInnerSetup, TheSetupsExitCodeIsReturnedUnlessTheCleanupFails) {
  const struct {
    const char* name;
    bool viaShell;
    std::uint32_t setupCode;
  } cases[] = {{"direct, 0", false, 0},
               {"direct, 5", false, 5},
               {"direct, 3010", false, 3010},
               {"direct, 2", false, 2},
               {"through the shell, 7", true, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory scratch;
    Launch launch(scratch.path() / "target");
    fs::create_directory(launch.targetPath);
    if (c.viaShell) {
      launch.processes.createOutcome = {false, errorElevationRequired};
      launch.processes.shellOutcome = {true, 0, c.setupCode};
    } else {
      launch.processes.createOutcome = {true, 0, c.setupCode};
    }
    EXPECT_EQ(launch.run(L""), static_cast<int>(c.setupCode));
    EXPECT_FALSE(fs::exists(launch.targetPath));
    EXPECT_TRUE(launch.channels.boxes.empty());
  }

  LockingDirectory scratch;
  Launch launch(scratch.path() / "target");
  fs::create_directory(launch.targetPath);
  const fs::path locked = launch.targetPath / "locked.msi";
  writeFile(locked, "held");
  if (!scratch.makeUndeletable(locked)) {
    GTEST_SKIP() << "this filesystem cannot make a file undeletable";
  }
  launch.processes.createOutcome = {true, 0, 3010};
  EXPECT_EQ(launch.run(L""), exitCleanupFailed);
  EXPECT_EQ(launch.channels.boxes.size(), 1u);
}

TEST(Cleanup, PausesGrowAndComeToTenSecondsInAll) {
  const std::vector<std::chrono::milliseconds> pauses = cleanupPauses();
  ASSERT_GE(pauses.size(), 3u);
  EXPECT_EQ(pauses.front(), std::chrono::milliseconds(100));
  std::chrono::milliseconds total(0);
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    // Each longer than the one before; the last one only makes up the rest of the ten seconds.
    if (i > 0 && i + 1 < pauses.size()) {
      EXPECT_GT(pauses[i], pauses[i - 1]);
    }
    EXPECT_GT(pauses[i].count(), 0);
    total += pauses[i];
  }
  EXPECT_EQ(total, std::chrono::seconds(10));
}

TEST(Cleanup, OnlyTheErrorsOfAFileStillHeldAreTriedAgain) {
  const struct {
    std::uint32_t error;
    bool transient;
  } cases[] = {{errorAccessDenied, true},        {errorSharingViolation, true},
               {errorDirectoryNotEmpty, true},   {errorFileNotFound, false},
               {errorReparsePoint, false},       {errorNotTheSameFile, false},
               {19 /* write protected */, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(isTransientRemovalError(c.error), c.transient);
  }
}

// A file that cannot be deleted for a while: the cleanup waits and tries again, and succeeds
// once the file may go; a file that never may is reported after the last pause.
TEST(Cleanup, AFileHeldForAWhileIsRemovedOnALaterAttempt) {
  for (const std::size_t releasedAtPause : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
    SCOPED_TRACE(releasedAtPause);
    LockingDirectory scratch;
    Launch launch(scratch.path() / "target");
    fs::create_directories(launch.targetPath / "sub");
    const fs::path locked = launch.targetPath / "sub" / "locked.msi";
    writeFile(locked, "held");
    if (!scratch.makeUndeletable(locked)) {
      GTEST_SKIP() << "this filesystem cannot make a file undeletable";
    }
    launch.sleeper.onPause = [&](std::size_t pause) {
      // Still there at every pause: each attempt before it failed.
      EXPECT_TRUE(fs::exists(locked));
      if (pause == releasedAtPause) scratch.makeDeletable(locked);
    };

    const int exitCode = launch.run(L"");

    const std::vector<std::chrono::milliseconds> all = cleanupPauses();
    if (releasedAtPause == 0) {
      EXPECT_EQ(exitCode, exitCleanupFailed);
      EXPECT_EQ(launch.sleeper.pauses, all);
      EXPECT_EQ(launch.channels.boxes.size(), 1u);
      EXPECT_TRUE(fs::exists(locked));
    } else {
      EXPECT_EQ(exitCode, exitCompleted);
      EXPECT_EQ(launch.sleeper.pauses,
                std::vector<std::chrono::milliseconds>(all.begin(), all.begin() + releasedAtPause));
      EXPECT_TRUE(launch.channels.boxes.empty());
      EXPECT_FALSE(fs::exists(launch.targetPath));
    }
  }
}
