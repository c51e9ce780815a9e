#include "driver/run_sequence.h"

#include <gtest/gtest.h>

#include "tests/unit/fakes.h"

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
