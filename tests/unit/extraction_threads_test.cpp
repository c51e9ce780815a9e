#include <gtest/gtest.h>

#include "payload/extraction.h"

// The threads asked for (0: the default of 4), never more than the processors or the files, and
// one at the least whatever the system says.
TEST(ExtractionThreads, TheCountIsTheRequestWithinTheProcessorsAndTheFiles) {
  const struct {
    unsigned requested, processors;
    std::size_t files;
    unsigned threads;
  } cases[] = {
      {0, 16, 100, 4},   {0, 2, 100, 2},     {0, 16, 3, 3},  {8, 4, 100, 4},
      {64, 128, 10, 10}, {64, 128, 100, 64}, {0, 0, 5, 1},   {0, 16, 0, 1},
      {1, 16, 100, 1},   {3, 16, 100, 3},    {0, 4, 100, 4}, {0, 5, 100, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractionThreadCount(c.requested, c.processors, c.files), c.threads)
        << c.requested << " asked, " << c.processors << " processors, " << c.files << " files";
  }
}
