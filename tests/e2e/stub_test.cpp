// The real stub run as a user would run it: what it shows, what a debugger reads, how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

// The bare stub, and a package that carries payload streams but no configuration: both are
// unconfigured, and the second shows that the packed image still starts and finds no record.
TEST(UnconfiguredStub, ReportsTheMissingConfigurationAndExitsWith2) {
  ScratchDirectory scratch;
  const fs::path payloadsOnly = scratch.path() / L"payloads-only.exe";
  buildPackage(stubPath(), payloadsOnly, PackageContents{std::nullopt, {{901, "file"}}});

  for (const std::wstring& program : {stubPath(), payloadsOnly.wstring()}) {
    RunRequest request;
    request.program = program;
    const RunRecord record = runWatched(request);
    const std::string context = describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Self-extractor not configured");
    EXPECT_EQ(record.boxes[0].text, L"This self-extractor has not been configured.");
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error);
    EXPECT_EQ(std::count(record.debugTexts.begin(), record.debugTexts.end(),
                         L"Stub has not been configured; could not find embedded "
                         L"SFXCONFIGURATION resource.\n"),
              1)
        << context;
    EXPECT_TRUE(record.statusTexts.empty()) << context;
    EXPECT_EQ(record.exitCode, 2u) << context;
  }
}

// A package whose target directory is configured under scratchVariable, which names the test's
// scratch directory, so that its expansion is part of the run and its result known exactly.
RunRecord runPackage(const ScratchDirectory& scratch, const SfxConfiguration& configuration) {
  const fs::path package = scratch.path() / L"package.exe";
  buildPackage(stubPath(), package, PackageContents{configuration, {}});
  return runWatched(requestFromScratch(package, scratch.path()));
}

// Configurations the stub refuses before it writes anything: each with its one box, exit 2,
// and a file in the way left as it was.
TEST(ConfiguredStub, RefusesATargetDirectoryThatIsEmptyOrAFile) {
  struct Case {
    const char* name;
    std::wstring targetDirectory;
    bool fileInTheWay;
    std::wstring caption;
    std::wstring text;  // "%1" stands for the scratch directory
  };
  const Case cases[] = {
      {"empty target directory", L"", false, L"Self-extractor not configured",
       L"This self-extractor has not been configured correctly (target directory was not "
       L"specified)."},
      {"target is a file", L"%SFX_E2E_DIR%\\occupied", true, L"Unable to extract files",
       L"The target directory '%1\\occupied' exists, but is not a directory."},
  };
  for (const Case& test : cases) {
    ScratchDirectory scratch;
    const fs::path occupied = scratch.path() / L"occupied";
    const std::string keep = "a file that is no directory";
    if (test.fileInTheWay) {
      writeFile(occupied, keep);
    }
    SfxConfiguration configuration;
    configuration.files = {};
    configuration.targetDirectory = test.targetDirectory;
    configuration.launchFile = L"setup.exe";
    const RunRecord record = runPackage(scratch, configuration);
    const std::string context = std::string(test.name) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    std::wstring text = test.text;
    const std::size_t placeholder = text.find(L"%1");
    if (placeholder != std::wstring::npos) text.replace(placeholder, 2, scratch.path().wstring());
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, test.caption) << context;
    EXPECT_EQ(record.boxes[0].text, text) << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    EXPECT_EQ(record.exitCode, 2u) << context;
    if (test.fileInTheWay) {
      EXPECT_TRUE(fs::is_regular_file(occupied)) << context;
      EXPECT_EQ(readFile(occupied), keep) << context;
    }
  }
}

// With nothing to extract, the run still prepares its directory, missing parents included. The
// package carries no launch file, so the launch fails; the directory and the parents made for it
// then go again.
TEST(ConfiguredStub, CreatesAMissingTargetDirectoryWithItsParentsAndRemovesThemOnFailure) {
  for (const std::wstring relative : {L"created", L"missing\\deeper\\created"}) {
    ScratchDirectory scratch;
    SfxConfiguration configuration;
    configuration.targetDirectory = L"%SFX_E2E_DIR%\\" + relative;
    configuration.launchFile = L"setup.exe";
    const RunRecord record = runPackage(scratch, configuration);
    const std::string context = utf8(relative) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unable to launch application.") << context;
    const std::wstring launchPath = (scratch.path() / relative / L"setup.exe").wstring();
    EXPECT_EQ(record.boxes[0].text, launchFailedText(launchPath, 2)) << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    EXPECT_EQ(record.exitCode, 2u) << context;
    EXPECT_FALSE(fs::exists(scratch.path() / L"created")) << context;
    EXPECT_FALSE(fs::exists(scratch.path() / L"missing")) << context;
  }
}

}  // namespace
