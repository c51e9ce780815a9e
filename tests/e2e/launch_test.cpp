// Normal mode to its end: the package's inner setup started from the target directory with the
// stub's argument text, waited for, and the target directory removed afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/fixtures/file_hold_win32.h"
#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

struct PayloadFile {
  std::uint32_t resourceId;
  std::wstring name;
  std::string content;
};

// The package's files: the inner-setup fixture as its launch file, a file beside it and one two
// directories down, so that the cleanup has a tree to remove.
std::vector<PayloadFile> payloadFiles() {
  return {{901, L"setup.exe", readFile(innerSetupPath())},
          {902, L"readme.txt", "read me first\r\n"},
          {903, L"data\\deep\\payload.bin", std::string(200000, '\x5a')}};
}

// Builds package from the stub with payloadFiles(), the target directory and the launch file.
void buildLaunchPackage(const fs::path& package, const std::wstring& targetDirectory,
                        const std::wstring& launchFile,
                        const std::optional<PackageOptions>& options = std::nullopt) {
  SfxConfiguration configuration;
  configuration.targetDirectory = targetDirectory;
  configuration.launchFile = launchFile;
  PackageContents contents;
  for (const PayloadFile& file : payloadFiles()) {
    configuration.files[file.resourceId] = file.name;
    contents.payloads[file.resourceId] = file.content;
  }
  contents.configuration = configuration;
  contents.options = options;
  buildPackage(stubPath(), package, contents);
}

// A package whose target directory lies under the variable SFX_E2E_DIR, which names the scratch
// directory, so that the target is expanded by the stub and still known exactly to the test.
// The fixture leaves its record in the scratch directory, outside the target the stub removes.
class LaunchPackage {
 public:
  explicit LaunchPackage(std::wstring launchFile = L"setup.exe",
                         std::optional<PackageOptions> options = std::nullopt)
      : launchFile_(std::move(launchFile)), options_(std::move(options)) {}

  const fs::path& scratch() const { return scratch_.path(); }
  /// The target directory as the stub expands it.
  fs::path target() const { return scratch_.path() / L"target"; }
  fs::path recordFile() const { return scratch_.path() / L"record.bin"; }

  RunRecord run(const std::wstring& arguments = {}, const Environment& extra = {}) const {
    const fs::path package = scratch_.path() / L"package.exe";
    buildLaunchPackage(package, L"%SFX_E2E_DIR%\\target", launchFile_, options_);

    RunRequest request = requestFromScratch(package, scratch_.path(), recordFile());
    request.arguments = arguments;
    request.environment.insert(request.environment.end(), extra.begin(), extra.end());
    return runWatched(request);
  }

  /// How the fixture was started; none when it did not run (or did not finish its record).
  std::optional<inner_setup::Record> record() const { return readInnerSetupRecord(recordFile()); }

 private:
  ScratchDirectory scratch_;
  std::wstring launchFile_;
  std::optional<PackageOptions> options_;
};

// A program started by its application name alone gets a command line made by the system:
// Windows passes the name as it is, Wine quotes it.
bool isApplicationNameCommandLine(const std::wstring& commandLine, const fs::path& program) {
  return commandLine == program.wstring() || commandLine == L"\"" + program.wstring() + L"\"";
}

TEST(Launch, WithoutArgumentsTheSetupRunsFromTheTargetWhichIsRemovedAfterwards) {
  LaunchPackage package;
  // The fixture records only after this delay: a stub that did not wait would have ended, and
  // removed or failed to remove the directory, before any record existed.
  const RunRecord record = package.run({}, {{inner_setup::delayVariable, L"500"}});
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;

  const std::optional<inner_setup::Record> started = package.record();
  ASSERT_TRUE(started.has_value()) << context;
  EXPECT_TRUE(isApplicationNameCommandLine(started->commandLine, package.target() / L"setup.exe"))
      << utf8(started->commandLine);
  EXPECT_EQ(started->currentDirectory, package.target().wstring());

  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_FALSE(fs::exists(package.target())) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
}

// The package ends with its setup's own code: deployment tools read it.
TEST(Launch, ThePackageEndsWithTheSetupsExitCode) {
  for (const std::wstring code : {L"0", L"5", L"3010"}) {
    LaunchPackage package;
    const RunRecord record = package.run(L"/q", {{inner_setup::exitCodeVariable, code}});
    const std::string context = utf8(code) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_TRUE(package.record().has_value()) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_FALSE(fs::exists(package.target())) << context;
    EXPECT_EQ(record.exitCode, std::wcstoul(code.c_str(), nullptr, 10)) << context;
  }
}

// Whatever follows the stub's own path reaches the setup behind its quoted path and one blank,
// byte for byte: quotes, backslashes before quotes and at the end, runs of blanks.
TEST(Launch, TheArgumentTextReachesTheSetupExactlyBehindItsQuotedPath) {
  for (const std::wstring text : {
           L"/q",
           L"/q \"C:\\Program Files\\x\\\" -d=\"a\\\"b\" \\\\server\\share\\ \"\"  end\\\\",
           L"/qn  ",
       }) {
    LaunchPackage package;
    const RunRecord record = package.run(text);
    const std::string context = utf8(text) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    const std::optional<inner_setup::Record> started = package.record();
    ASSERT_TRUE(started.has_value()) << context;
    EXPECT_EQ(started->commandLine,
              L"\"" + (package.target() / L"setup.exe").wstring() + L"\" " + text)
        << utf8(started->commandLine) << "\n"
        << context;
    EXPECT_EQ(started->currentDirectory, package.target().wstring()) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_FALSE(fs::exists(package.target())) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
  }
}

// A launch file given with drive and root is started where it is, yet from the target directory.
TEST(Launch, AnAbsoluteLaunchFileIsStartedFromTheTargetDirectory) {
  ScratchDirectory tools;
  const fs::path tool = tools.path() / L"tool setup.exe";
  fs::copy_file(innerSetupPath(), tool);
  LaunchPackage package(tool.wstring());
  const RunRecord record = package.run();
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;

  const std::optional<inner_setup::Record> started = package.record();
  ASSERT_TRUE(started.has_value()) << context;
  EXPECT_TRUE(isApplicationNameCommandLine(started->commandLine, tool))
      << utf8(started->commandLine);
  EXPECT_EQ(started->currentDirectory, package.target().wstring());
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_FALSE(fs::exists(package.target())) << context;
  EXPECT_TRUE(fs::is_regular_file(tool)) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
}

// A launch file the package does not carry is reported with its full path and the system's
// words; what was extracted goes again.
TEST(Launch, AMissingLaunchFileIsReportedAndNothingStays) {
  for (const std::wstring arguments : {L"", L"/q"}) {
    LaunchPackage package(L"missing.exe");
    const RunRecord record = package.run(arguments);
    const std::string context = utf8(arguments) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unable to launch application.") << context;
    const std::wstring missing = (package.target() / L"missing.exe").wstring();
    EXPECT_EQ(record.boxes[0].text, launchFailedText(missing, 2)) << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    EXPECT_EQ(record.exitCode, 2u) << context;
    EXPECT_FALSE(fs::exists(package.target())) << context;
    EXPECT_FALSE(package.record().has_value()) << context;
  }
}

// Windows takes a command line of at most 32,767 characters, its NUL included, and Wine cuts a
// longer one: a setup's line past that is refused with the system's words for error 206
// (ERROR_FILENAME_EXCED_RANGE), and nothing starts.
TEST(Launch, ASetupCommandLinePastWhatWindowsTakesIsRefusedAndNothingStarts) {
  LaunchPackage package;
  const std::wstring text = L"/q " + std::wstring(40000 - 3, L'x');
  const RunRecord record = package.run(text);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;

  const std::optional<inner_setup::Record> started = package.record();
  EXPECT_FALSE(started.has_value())
      << "the setup started with a line of " << started->commandLine.size() << " characters";
  ASSERT_EQ(record.boxes.size(), 1u) << context;
  EXPECT_EQ(record.boxes[0].caption, L"Unable to launch application.") << context;
  const std::wstring setup = (package.target() / L"setup.exe").wstring();
  EXPECT_EQ(record.boxes[0].text, launchFailedText(setup, 206)) << context;
  EXPECT_EQ(record.exitCode, 2u) << context;
  EXPECT_FALSE(fs::exists(package.target())) << context;
}

TEST(Launch, ASetupThatRemovesTheTargetItselfLeavesNothingToCleanUp) {
  LaunchPackage package;
  const RunRecord record = package.run({}, {{inner_setup::deleteCurrentDirectoryVariable, L"1"}});
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_TRUE(package.record().has_value()) << context;
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_FALSE(fs::exists(package.target())) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
}

// A target directory that stands before the run is the user's: the run extracts into
// "target (2)", which it creates itself, starts the setup there and removes only that.
TEST(Launch, AnExistingTargetKeepsTheUsersFilesAndTheRunUsesADirectoryOfItsOwn) {
  LaunchPackage package;
  const fs::path target = package.target();
  fs::create_directories(target / L"old" / L"nested");
  writeFile(target / L"old" / L"nested" / L"left.txt", "the user's");
  writeFile(target / L"readme.txt", "the user's own readme, not the packaged one");
  const fs::path readOnly = target / L"old" / L"read-only.txt";
  writeFile(readOnly, "kept by the user");
  ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

  const RunRecord record = package.run();
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  const std::optional<inner_setup::Record> started = package.record();
  ASSERT_TRUE(started.has_value()) << context;
  const fs::path own = target.wstring() + L" (2)";
  EXPECT_EQ(started->currentDirectory, own.wstring()) << utf8(started->currentDirectory);
  EXPECT_TRUE(isApplicationNameCommandLine(started->commandLine, own / L"setup.exe"))
      << utf8(started->commandLine);
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_FALSE(fs::exists(own)) << context;
  EXPECT_EQ(readFile(target / L"old" / L"nested" / L"left.txt"), "the user's") << context;
  EXPECT_EQ(readFile(target / L"readme.txt"), "the user's own readme, not the packaged one");
  EXPECT_EQ(readFile(readOnly), "kept by the user") << context;
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(record.exitCode, 0u) << context;
}

// A package whose target is the temporary folder itself runs beside it and leaves it alone.
TEST(Launch, ATargetOfTheTemporaryFolderItselfTouchesNothingInIt) {
  const fs::path temporary = fs::temp_directory_path();
  ScratchDirectory scratch;
  const fs::path canary = scratch.path() / L"canary.txt";
  writeFile(canary, "another program's file");
  fs::create_directory(scratch.path() / L"folder");
  const fs::path recordFile = scratch.path() / L"record.bin";

  const fs::path packagePath = scratch.path() / L"package.exe";
  buildLaunchPackage(packagePath, L"%TEMP%", L"setup.exe");
  RunRequest request;
  request.program = packagePath.wstring();
  request.currentDirectory = scratch.path().wstring();
  request.environment = {{L"TEMP", temporary.wstring()},
                         {inner_setup::recordVariable, recordFile.wstring()}};
  const RunRecord record = runWatched(request);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;

  const std::optional<inner_setup::Record> fixture = readInnerSetupRecord(recordFile);
  ASSERT_TRUE(fixture.has_value()) << context;
  const inner_setup::Record& started = *fixture;
  std::wstring temporaryText = temporary.wstring();
  while (!temporaryText.empty() && temporaryText.back() == L'\\') temporaryText.pop_back();
  EXPECT_EQ(started.currentDirectory.rfind(temporaryText + L" (", 0), 0u)
      << utf8(started.currentDirectory);
  EXPECT_FALSE(fs::exists(started.currentDirectory)) << context;
  EXPECT_TRUE(fs::is_directory(temporary)) << context;
  EXPECT_EQ(readFile(canary), "another program's file") << context;
  EXPECT_TRUE(fs::is_directory(scratch.path() / L"folder")) << context;
  EXPECT_TRUE(fs::is_regular_file(packagePath)) << context;
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
}

// Two copies of one package started together: each runs its setup from a directory of its
// own, the first one's files all stay until its setup ends, and both directories go.
TEST(Launch, TwoRunsAtOnceNeverShareADirectory) {
  LaunchPackage package;
  package.run();  // builds the package; its directory is gone again
  const fs::path image = package.scratch() / L"package.exe";
  std::wstring allFiles;
  for (const PayloadFile& file : payloadFiles()) allFiles += file.name + L"|";
  const auto request = [&](const wchar_t* record, const wchar_t* delay) {
    RunRequest run = requestFromScratch(image, package.scratch(), package.scratch() / record);
    run.environment.insert(run.environment.end(), {{inner_setup::delayVariable, delay},
                                                   {inner_setup::expectFilesVariable, allFiles}});
    return run;
  };
  // The longer setup checks its files only after the shorter run has ended and cleaned up.
  RunRecord longer;
  std::thread first([&] { longer = runWatched(request(L"long.bin", L"4000")); });
  const RunRecord shorter = runWatched(request(L"short.bin", L"500"));
  first.join();
  const std::string context = describeNarrow(longer) + "\n" + describeNarrow(shorter);
  ASSERT_TRUE(longer.finished && shorter.finished) << context;

  std::vector<std::wstring> directories;
  for (const wchar_t* name : {L"long.bin", L"short.bin"}) {
    const std::optional<inner_setup::Record> started =
        readInnerSetupRecord(package.scratch() / name);
    ASSERT_TRUE(started.has_value()) << utf8(name) << "\n" << context;
    directories.push_back(started->currentDirectory);
    EXPECT_FALSE(fs::exists(started->currentDirectory)) << context;
  }
  EXPECT_NE(directories[0], directories[1]) << context;
  for (const std::wstring& directory : directories) {
    EXPECT_TRUE(directory == package.target().wstring() ||
                directory == package.target().wstring() + L" (2)")
        << utf8(directory);
  }
  // A setup that missed one of its files would have ended with the fixture's own code.
  EXPECT_EQ(longer.exitCode, 0u) << context;
  EXPECT_EQ(shorter.exitCode, 0u) << context;
  EXPECT_TRUE(longer.boxes.empty() && shorter.boxes.empty()) << context;
}

// The setup leaves a second process behind that holds a payload file open without sharing, so
// the cleanup's first attempts fail on that file. Held for 2 seconds, a later attempt succeeds;
// held past the 10 seconds of attempts, the box carries the last filesystem error as the library
// made it: the held file's own path, system:32 (a sharing violation) and the library's
// description, which names the operation, the system's text, the code again and the path.
TEST(Launch, AFileHeldAfterTheSetupEndsIsWaitedForThenReportedAsACleanupFailure) {
  const struct {
    const wchar_t* held;
    const wchar_t* seconds;
    bool released;
  } cases[] = {{L"data\\deep\\payload.bin", L"2", true}, {L"readme.txt", L"14", false}};
  for (const auto& c : cases) {
    LaunchPackage package;
    const fs::path heldFile = package.target() / c.held;
    // A hold the cleanup cannot wait out is ended by the test once the box was seen.
    FileHold hold;
    const RunRecord record = package.run({}, {{inner_setup::holdFileVariable, heldFile.wstring()},
                                              {inner_setup::holdSecondsVariable, c.seconds},
                                              {inner_setup::holdReleaseVariable, hold.name()}});
    const std::string context = utf8(c.held) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_TRUE(package.record().has_value()) << context;

    if (c.released) {
      EXPECT_TRUE(record.boxes.empty()) << context;
      EXPECT_FALSE(fs::exists(package.target())) << context;
      EXPECT_EQ(record.exitCode, 0u) << context;
      continue;
    }
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unable to clean up installation files.") << context;
    EXPECT_EQ(record.boxes[0].text, L"Failed to clean up file '\"" + heldFile.wstring() +
                                        L"\"' (error 32 - " + systemWords(32, heldFile.wstring()) +
                                        L").")
        << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    // The box comes after the ten seconds of attempts, not at once.
    EXPECT_GE(record.boxes[0].shownAfter, std::chrono::seconds(10)) << context;
    EXPECT_EQ(record.exitCode, 4u) << context;
    EXPECT_TRUE(fs::is_regular_file(heldFile)) << context;

    ASSERT_TRUE(hold.release()) << context;
    boost::system::error_code error;
    fs::remove_all(package.target(), error);
    EXPECT_FALSE(error) << error.message() << "\n" << context;
  }
}

// One package with quiet switches: run plainly it shows its window; with a switch, as a whole
// argument of any case and among others, it shows nothing, sends its status lines to the
// debugger and ends with the setup's code. The setup gets the argument text as typed each time.
TEST(Launch, AQuietSwitchSilencesThatRunAndTheSetupStillGetsIt) {
  PackageOptions options;
  options.quietSwitches = {L"/S", L"/quiet"};
  const struct {
    const wchar_t* arguments;
    bool quiet;
  } cases[] = {
      {L"", false},
      {L"/S", true},
      {L"/D=C:\\App /s \"two words\"", true},
      {L"/Src", false},
  };
  for (const auto& c : cases) {
    LaunchPackage package(L"setup.exe", options);
    const RunRecord record = package.run(c.arguments, {{inner_setup::exitCodeVariable, L"5"}});
    const std::string context = utf8(c.arguments) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_EQ(record.exitCode, 5u) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    const bool statusSent = std::find(record.debugTexts.begin(), record.debugTexts.end(),
                                      L"Extraction complete.\n") != record.debugTexts.end();
    EXPECT_EQ(statusSent, c.quiet) << context;
    if (c.quiet) {
      EXPECT_TRUE(record.windowsShown.empty()) << context;
      EXPECT_TRUE(record.statusTexts.empty()) << context;
    }
    const std::optional<inner_setup::Record> started = package.record();
    ASSERT_TRUE(started.has_value()) << context;
    const fs::path setup = package.target() / L"setup.exe";
    if (*c.arguments) {
      EXPECT_EQ(started->commandLine, L"\"" + setup.wstring() + L"\" " + c.arguments) << context;
    } else {
      EXPECT_TRUE(isApplicationNameCommandLine(started->commandLine, setup)) << context;
    }
    EXPECT_FALSE(fs::exists(package.target())) << context;
  }
}

// The setup finds the package's path and folder in its environment; the package's own arguments
// reach it with their references expanded (these two variables among them, and one not set left
// as written), the person's text as typed.
TEST(Launch, TheSetupFindsThePackageAndGetsTheBakedArgumentsExpanded) {
  PackageOptions options;
  options.setupArguments =
      L"CONFIG=\"%SFX_PACKAGE_DIR%\\site.ini\" LOG=\"%Temp%\\app.log\" %SFX_E2E_NOT_SET%";
  LaunchPackage package(L"setup.exe", options);
  const RunRecord record = package.run(L"/D=%Temp%\\x");
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;

  wchar_t temp[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"Temp", temp, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::optional<inner_setup::Record> started = package.record();
  ASSERT_TRUE(started.has_value()) << context;
  const fs::path packagePath = package.scratch() / L"package.exe";
  EXPECT_EQ(started->commandLine, L"\"" + (package.target() / L"setup.exe").wstring() +
                                      L"\" CONFIG=\"" + package.scratch().wstring() +
                                      L"\\site.ini\" LOG=\"" + std::wstring(temp, length) +
                                      L"\\app.log\" %SFX_E2E_NOT_SET% /D=%Temp%\\x")
      << context;
  EXPECT_EQ(started->package, packagePath.wstring()) << context;
  EXPECT_EQ(started->packageDirectory, package.scratch().wstring()) << context;
}

// The time of day in milliseconds of the log's first line whose text starts with the words; none
// when there is no such line.
std::optional<long> millisecondsOfLine(const std::string& log, const std::string& words) {
  const std::size_t text = log.find(" " + words);
  if (text == std::string::npos) return std::nullopt;
  const std::size_t line = log.rfind('\n', text);
  const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 23);
  // 2026-12-19T03:04:05.123
  if (stamp.size() != 23 || stamp[10] != 'T') return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t digits) {
    return std::stol(stamp.substr(at, digits));
  };
  return ((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3);
}

// A bootstrapper: the setup starts a child process from outside the run's directory, which holds
// one of its files for 3 seconds after the setup has returned. A package that waits for the setup's
// children cleans up once the child has ended, at the first attempt; one that does not waits
// the hold out with its attempts. Both end with the setup's code and leave nothing.
TEST(Launch, ASetupsChildIsWaitedForWhenThePackageAsks) {
  for (const bool waitForChildren : {true, false}) {
    PackageOptions options;
    options.waitForChildren = waitForChildren;
    options.logPath = L"%SFX_E2E_DIR%\\setup.log";
    LaunchPackage package(L"setup.exe", options);
    const fs::path heldFile = package.target() / L"readme.txt";
    const RunRecord record = package.run({}, {{inner_setup::holdFileVariable, heldFile.wstring()},
                                              {inner_setup::holdSecondsVariable, L"3"}});
    const std::string log = readFile(package.scratch() / L"setup.log");
    const std::string context = (waitForChildren ? "waiting for children\n" : "the setup alone\n") +
                                describeNarrow(record) + "\n" + log;
    ASSERT_TRUE(record.finished) << context;
    EXPECT_TRUE(package.record().has_value()) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
    EXPECT_FALSE(fs::exists(package.target())) << context;
    EXPECT_GE(record.elapsed, std::chrono::milliseconds(2900)) << context;
    EXPECT_EQ(log.find("only the setup is waited for"), std::string::npos) << context;
    // The setup's end is logged before the cleanup: with its children, once the child has let
    // go; alone, at once.
    const std::optional<long> started = millisecondsOfLine(log, "starting ");
    const std::optional<long> exited = millisecondsOfLine(log, "setup exited with code 0\r\n");
    const std::optional<long> finished = millisecondsOfLine(log, "finished with exit code 0\r\n");
    ASSERT_TRUE(started && exited && finished) << context;
    EXPECT_LE(*exited, *finished) << context;
    if (waitForChildren) {
      EXPECT_GE(*exited - *started, 2900) << context;
    } else {
      EXPECT_LT(*exited - *started, 2900) << context;
    }
  }
}

}  // namespace
