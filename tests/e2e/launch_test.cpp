// Normal mode to its end: the package's inner setup started from the target directory with the
// stub's argument text, waited for, and the target directory removed afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <optional>
#include <string>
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

void writeFile(const fs::path& path, const std::string& content) {
  fs::ofstream(path, std::ios::binary) << content;
}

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

// A package whose target directory lies under the variable SFX_E2E_DIR, which names the scratch
// directory, so that the target is expanded by the stub and still known exactly to the test.
// The fixture leaves its record in the scratch directory, outside the target the stub removes.
class LaunchPackage {
 public:
  explicit LaunchPackage(std::wstring launchFile = L"setup.exe")
      : launchFile_(std::move(launchFile)) {}

  const fs::path& scratch() const { return scratch_.path(); }
  /// The target directory as the stub expands it.
  fs::path target() const { return scratch_.path() / L"target"; }
  fs::path recordFile() const { return scratch_.path() / L"record.bin"; }

  RunRecord run(const std::wstring& arguments = {}, const Environment& extra = {}) const {
    SfxConfiguration configuration;
    configuration.targetDirectory = L"%SFX_E2E_DIR%\\target";
    configuration.launchFile = launchFile_;
    PackageContents contents;
    for (const PayloadFile& file : payloadFiles()) {
      configuration.files[file.resourceId] = file.name;
      contents.payloads[file.resourceId] = file.content;
    }
    contents.configuration = configuration;
    const fs::path package = scratch_.path() / L"package.exe";
    buildPackage(stubPath(), package, contents);

    RunRequest request;
    request.program = package.wstring();
    request.arguments = arguments;
    request.currentDirectory = scratch_.path().wstring();
    request.environment = {{L"SFX_E2E_DIR", scratch_.path().wstring()},
                           {inner_setup::recordVariable, recordFile().wstring()}};
    request.environment.insert(request.environment.end(), extra.begin(), extra.end());
    return runWatched(request);
  }

  /// How the fixture was started; none when it did not run (or did not finish its record).
  std::optional<inner_setup::Record> record() const {
    const std::string bytes = readFile(recordFile());
    std::wstring content(bytes.size() / sizeof(wchar_t), L'\0');
    bytes.copy(reinterpret_cast<char*>(content.data()), content.size() * sizeof(wchar_t));
    inner_setup::Record record;
    if (!inner_setup::decode(content, record)) return std::nullopt;
    return record;
  }

 private:
  ScratchDirectory scratch_;
  std::wstring launchFile_;
};

// A narrow text as the stub shows it: each byte one code unit.
std::wstring widenBytes(const std::string& text) {
  std::wstring wide;
  for (const char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

// A program started by its application name alone gets a command line made by the system:
// Windows passes the name as it is, Wine quotes it.
bool isApplicationNameCommandLine(const std::wstring& commandLine, const fs::path& program) {
  return commandLine == program.wstring() || commandLine == L"\"" + program.wstring() + L"\"";
}

void expectPayloadOnDisk(const fs::path& target, const std::string& context) {
  for (const PayloadFile& file : payloadFiles()) {
    EXPECT_EQ(readFile(target / file.name), file.content) << utf8(file.name) << "\n" << context;
  }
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
  // The fixture ended with a failure code of its own, which is not the stub's to pass on.
  EXPECT_EQ(record.exitCode, 0u) << context;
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

// A launch file the package does not carry is reported with its full path; what was extracted
// stays for the user to look at.
TEST(Launch, AMissingLaunchFileIsReportedAndTheFilesStay) {
  for (const std::wstring arguments : {L"", L"/q"}) {
    LaunchPackage package(L"missing.exe");
    const RunRecord record = package.run(arguments);
    const std::string context = utf8(arguments) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unable to launch application.") << context;
    EXPECT_EQ(
        record.boxes[0].text,
        L"Failed to launch '\"" + (package.target() / L"missing.exe").wstring() + L"\"' (error 2).")
        << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    EXPECT_EQ(record.exitCode, 2u) << context;
    expectPayloadOnDisk(package.target(), context);
    EXPECT_FALSE(package.record().has_value()) << context;
  }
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

// Files and directories that stood in the target before the run go with the extracted ones, a
// read-only file among them.
TEST(Launch, TheCleanupRemovesWhatTheTargetHeldBeforeTheRun) {
  LaunchPackage package;
  const fs::path target = package.target();
  fs::create_directories(target / L"old" / L"nested");
  fs::create_directory(target / L"empty");
  writeFile(target / L"old" / L"nested" / L"left.txt", "left over");
  writeFile(target / L"readme.txt", "an older copy, longer than the packaged one");
  const fs::path readOnly = target / L"old" / L"read-only.txt";
  writeFile(readOnly, "kept by a previous run");
  ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

  const RunRecord record = package.run();
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_TRUE(package.record().has_value()) << context;
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_FALSE(fs::exists(target)) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
}

// The setup leaves a second process behind that holds a payload file open without sharing, so
// the cleanup fails on that file. The box carries the filesystem error as the library made it:
// the held file's own path, system:32 (a sharing violation) and the library's description,
// which names the operation, the system's text for the code, the code again and the path.
TEST(Launch, AFileHeldAfterTheSetupEndsIsReportedAsACleanupFailure) {
  for (const std::wstring held : {L"data\\deep\\payload.bin", L"readme.txt"}) {
    LaunchPackage package;
    const fs::path heldFile = package.target() / held;
    FileHold hold;
    const RunRecord record = package.run({}, {{inner_setup::holdFileVariable, heldFile.wstring()},
                                              {inner_setup::holdReleaseVariable, hold.name()}});
    const std::string context = utf8(held) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_TRUE(package.record().has_value()) << context;

    const boost::system::error_code reported(ERROR_SHARING_VIOLATION,
                                             boost::system::system_category());
    const std::wstring description = L"boost::filesystem::remove_all: " +
                                     widenBytes(reported.message()) + L" [system:32]: \"" +
                                     heldFile.wstring() + L"\"";
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unable to clean up installation files.") << context;
    EXPECT_EQ(record.boxes[0].text, L"Failed to clean up file '\"" + heldFile.wstring() +
                                        L"\"' (error system:32 - " + description + L").")
        << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    EXPECT_EQ(record.exitCode, 4u) << context;
    EXPECT_TRUE(fs::is_regular_file(heldFile)) << context;

    ASSERT_TRUE(hold.release()) << context;
    boost::system::error_code error;
    fs::remove_all(package.target(), error);
    EXPECT_FALSE(error) << error.message() << "\n" << context;
  }
}

}  // namespace
