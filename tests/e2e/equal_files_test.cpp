// Packages of files with equal bytes, made by sfxpack.exe and run as a user runs them: stored once
// where the stub takes aliases, as copies from an older stub or with --no-dedupe, and in every
// case each name written with its bytes and the setup started, also when it is an alias.
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <map>
#include <string>
#include <vector>

#include "packager/compression.h"
#include "packager/pe_resources.h"
#include "payload/file_aliases.h"
#include "payload/package_options.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A copy of the stub that lists the option names of a stub made before aliases.
fs::path olderStub(const fs::path& folder) {
  const fs::path stub = folder / L"older-stub.exe";
  writeFile(stub, addResources(readFile(stubPath()),
                               {{optionNamesResourceType, optionNamesResourceName,
                                 "unattended\nsetup-args\ntitle\nlog\nthreads\nquiet-switches\n"
                                 "wait\n"}},
                               /*replacePackage=*/false, {optionNamesResourceType}));
  return stub;
}

}  // namespace

TEST(EqualFiles, EachNameIsWrittenAndTheSetupStartsWhetherStoredOnceOrAsCopies) {
  ScratchDirectory scratch;
  const fs::path input = scratch.path() / L"input";
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  const std::string setup = readFile(innerSetupPath());
  // In the order sfxpack names them: of each content the first is stored, the others follow
  // the files as aliases; setup.exe, the launch file, is one of them.
  const std::map<std::string, std::string> files = {
      {"a/notes.txt", "notes\r\n"},  {"b/notes.txt", "notes\r\n"},       {"data.bin", binary},
      {"launch/setup.exe", setup},   {"own/only/copy.txt", "notes\r\n"}, {"setup.exe", setup},
      {"same-size.txt", "notez\r\n"}};
  for (const auto& [name, bytes] : files) writeFile(input / fs::path(name).make_preferred(), bytes);
  const fs::path older = olderStub(scratch.path());

  const struct {
    const char* title;
    fs::path stub;
    std::wstring options;
    std::size_t aliases;  // as list shows them
    std::string note;     // a line sfxpack says of the copies, or none
  } cases[] = {
      {"a stub that takes aliases stores each content once", stubPath(), L"", 3, ""},
      {"an older stub stores copies and says so", older, L"", 0,
       "does not list aliases: 3 equal files are stored as copies of its own"},
      {"--no-dedupe stores copies", stubPath(), L"--no-dedupe", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const fs::path package = scratch.path() / L"package.exe";
    fs::remove(package);
    const ConsoleResult made = runConsole(
        sfxpackPath(),
        L"create --stub " + quoted(c.stub.wstring()) + L" --target-dir \"%SFX_E2E_DIR%\\target\"" +
            L" --launch setup.exe " + c.options + L" -o " + quoted(package.wstring()) + L" " +
            quoted(input.wstring()),
        scratch.path() / L"create.txt");
    ASSERT_EQ(made.exitCode, 0u) << made.output;
    EXPECT_EQ(occurrences(made.output, "does not list aliases"), c.note.empty() ? 0u : 1u)
        << made.output;
    if (!c.note.empty()) {
      EXPECT_NE(made.output.find(c.note), std::string::npos) << made.output;
    }
    const ConsoleResult listed = runConsole(sfxpackPath(), L"list " + quoted(package.wstring()),
                                            scratch.path() / L"list.txt");
    EXPECT_EQ(listed.exitCode, 0u) << listed.output;
    EXPECT_EQ(occurrences(listed.output, " alias "), c.aliases) << listed.output;
    const ConsoleResult verified = runConsole(
        sfxpackPath(),
        L"verify --against " + quoted(input.wstring()) + L" " + quoted(package.wstring()),
        scratch.path() / L"verify.txt");
    EXPECT_EQ(verified.exitCode, 0u) << verified.output;

    // Normal mode: the setup, an alias in the first case, is started from the target.
    const fs::path recordFile = scratch.path() / L"record.bin";
    fs::remove(recordFile);
    const RunRecord run = runFromScratch(package, scratch.path(), {}, recordFile);
    const std::string context = describeNarrow(run);
    ASSERT_TRUE(run.finished) << context;
    EXPECT_TRUE(run.boxes.empty()) << context;
    EXPECT_EQ(run.exitCode, 0u) << context;
    const std::optional<inner_setup::Record> record = readInnerSetupRecord(recordFile);
    ASSERT_TRUE(record) << context;
    const std::wstring launchPath = (scratch.path() / L"target").wstring() + L"\\setup.exe";
    EXPECT_TRUE(record->commandLine == launchPath || record->commandLine == quoted(launchPath))
        << utf8(record->commandLine);
    // The status counts every name as a file.
    for (const std::wstring& status : run.statusTexts)
      if (status.rfind(L"Extracting file ", 0) == 0) {
        EXPECT_NE(status.find(L" of 7..."), std::wstring::npos) << utf8(status);
      }
    EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;

    // Extract mode: every name with its bytes.
    const fs::path extracted = scratch.path() / L"extracted";
    fs::remove_all(extracted);
    const RunRecord extraction =
        runFromScratch(package, scratch.path(), L"--extract=" + extracted.wstring(), recordFile);
    ASSERT_TRUE(extraction.finished) << describeNarrow(extraction);
    EXPECT_EQ(extraction.exitCode, 0u) << describeNarrow(extraction);
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(readFile(extracted / fs::path(name).make_preferred()), bytes);
    }
    EXPECT_EQ(entriesUnder(extracted).size(), files.size() + 5) << "files and their folders";
  }
}

// A damaged stream that a file and its alias share is the failure of the first of them in table
// order, the file: its name is the one the box gives, and nothing after it stays.
TEST(EqualFiles, ADamagedSharedStreamReportsTheFirstNameInTableOrder) {
  ScratchDirectory scratch;
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  std::string damaged = compressZlib(data);
  damaged.resize(damaged.size() / 2);
  const fs::path stub = scratch.path() / L"aliasing-stub.exe";
  writeFile(stub,
            addResources(readFile(stubPath()),
                         {{aliasesResourceType, aliasesResourceName,
                           writeFileAliases({{2, L"b\\data.bin"}, {1, L"own\\setup.exe"}})}}));
  SfxConfiguration configuration;
  configuration.files = {{1, L"setup.exe"}, {2, L"a\\data.bin"}};
  configuration.targetDirectory = L"%SFX_E2E_DIR%\\pkg";
  configuration.launchFile = L"own\\setup.exe";
  const fs::path package = scratch.path() / L"package.exe";
  buildPackage(stub, package, PackageContents{configuration, {{1, readFile(innerSetupPath())}}},
               {{2, damaged}});
  const fs::path recordFile = scratch.path() / L"record.bin";
  const RunRecord run = runFromScratch(package, scratch.path(), {}, recordFile);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  ASSERT_EQ(run.boxes.size(), 1u) << context;
  EXPECT_EQ(run.boxes[0].caption, L"Unable to extract file");
  EXPECT_EQ(run.boxes[0].text, L"Failed to extract file '" + scratch.path().wstring() +
                                   L"\\pkg\\a\\data.bin' with resource ID 2 (the package is "
                                   L"damaged: its compressed data ends before the file does).")
      << context;
  EXPECT_EQ(run.exitCode, 2u) << context;
  EXPECT_FALSE(fs::exists(recordFile)) << "the setup was started";
  EXPECT_FALSE(fs::exists(scratch.path() / L"pkg")) << context;
}
