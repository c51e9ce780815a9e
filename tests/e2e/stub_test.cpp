// The real stub run as a user would run it: what it shows, what a debugger reads, how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/harness.h"

namespace {

TEST(UnconfiguredStub, ReportsTheMissingConfigurationAndExitsWith2) {
  RunRequest request;
  request.program = stubPath();
  const RunRecord record = runWatched(request);
  ASSERT_TRUE(record.finished) << describeNarrow(record);

  ASSERT_EQ(record.boxes.size(), 1u) << describeNarrow(record);
  EXPECT_EQ(record.boxes[0].caption, L"Self-extractor not configured");
  EXPECT_EQ(record.boxes[0].text, L"This self-extractor has not been configured.");
  EXPECT_EQ(record.boxes[0].icon, BoxIcon::error);
  EXPECT_EQ(std::count(record.debugTexts.begin(), record.debugTexts.end(),
                       L"Stub has not been configured; could not find embedded SFXCONFIGURATION "
                       L"resource.\n"),
            1)
      << describeNarrow(record);
  EXPECT_TRUE(record.statusTexts.empty()) << describeNarrow(record);
  EXPECT_EQ(record.exitCode, 2u);
}

}  // namespace
