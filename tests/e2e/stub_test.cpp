// The real stub run as a user would run it: what it shows, what a debugger reads, how it ends.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
