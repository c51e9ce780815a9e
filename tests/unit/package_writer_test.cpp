// How far the package writer's threads run ahead of the stream being written: the finished
// streams that wait hold at most the bound's bytes, and every stream still reaches the writer;
// and a file whose size is not the planned one is refused.
#include "packager/package_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "packager/compression.h"
#include "tests/fixtures/pe_fixture.h"
#include "tests/support/file_contents.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t bound = 1000;

std::string streamOf(std::size_t i, std::size_t size) {
  return std::string(size, static_cast<char>('a' + i % 26));
}

// Runs makeInOrder with the bound above, failing the whole program if it never ends: a writer
// that waits for a stream its thread holds back waits forever.
std::vector<std::string> runInOrder(std::size_t count, unsigned jobs,
                                    const std::function<std::string(std::size_t)>& make,
                                    const std::function<void(std::size_t)>& onWrite = {}) {
  std::vector<std::string> written;
  auto run = std::async(std::launch::async, [&] {
    makeInOrder(
        count, jobs, make,
        [&](const std::string& stream) {
          if (onWrite) onWrite(written.size());
          written.push_back(stream);
        },
        {}, bound);
  });
  if (run.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the streams never all reached the writer";
    std::abort();
  }
  run.get();
  return written;
}

}  // namespace

// While the writer is busy with the first stream, the threads make streams until those that
// wait fill the bound, and then each holds one more: so many streams are made, no more and no
// fewer. The second stream is the next to be written and waits whatever its size.
TEST(PackageWriter, FinishedStreamsWaitingHoldAtMostTheBound) {
  const struct {
    const char* name;
    unsigned jobs;
    std::size_t size;
    std::size_t heldBack;  // a stream whose making waits until the count is taken, or none
    std::size_t made;      // streams made while the writer holds the first
  } cases[] = {
      // The first, the second, one per thread.
      {"streams of the bound's size", 1, bound, 0, 1 + 1 + 1},
      {"streams of half the bound", 2, bound / 2, 0, 1 + 2 + 2},
      {"small streams keep every thread busy", 2, bound / 10, 0, 1 + 10 + 2},
      // The second is still being made, so the third waits alone; the other thread holds the
      // fourth.
      {"a stream larger than the bound waits alone", 2, 2 * bound, 1, 3},
  };
  constexpr std::size_t count = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> made{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::size_t madeWhileWriting = 0;
    const std::vector<std::string> written = runInOrder(
        count, c.jobs,
        [&](std::size_t i) {
          if (c.heldBack != 0 && i == c.heldBack) released.wait();
          std::string stream = streamOf(i, c.size);
          ++made;
          return stream;
        },
        [&](std::size_t index) {
          if (index != 0) return;
          // Settled once nothing more is made for a while: every thread holds a stream.
          for (std::size_t last = made.load();; last = made.load()) {
            std::this_thread::sleep_for(300ms);
            if (made.load() == last) break;
          }
          madeWhileWriting = made.load();
          release.set_value();
        });
    EXPECT_EQ(madeWhileWriting, c.made);
    ASSERT_EQ(written.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(written[i], streamOf(i, c.size)) << i;
  }
}

// The stream the writer waits for is never held back for room, even when those that wait fill
// the bound: otherwise the writer and its thread would wait for each other.
TEST(PackageWriter, TheNextStreamPassesAFullBound) {
  constexpr std::size_t count = 12;
  const std::vector<std::string> written = runInOrder(count, 2, [](std::size_t i) {
    if (i == 1) std::this_thread::sleep_for(200ms);
    return streamOf(i, bound / 2);
  });
  ASSERT_EQ(written.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(written[i], streamOf(i, bound / 2)) << i;
}

// A file whose size is not the one recorded for it, because it changed after it was planned, is
// refused with both sizes, wherever in its blocks the change falls, and no package is left.
TEST(PackageWriter, AFileChangedSinceItWasPlannedIsRefusedWithBothSizes) {
  namespace fs = boost::filesystem;
  constexpr std::uint64_t block = compressionBlockSize;
  const struct {
    const char* name;
    std::uint64_t size;      // what the file holds
    std::uint64_t recorded;  // what the plan says
  } cases[] = {
      {"grew within its last block", 20, 10},
      {"shrank within its last block", 10, 20},
      {"grew past a block's end", block + 5, block},
      {"shrank before its last block", block + 5, 3 * block},
      {"emptied", 0, 7},
  };
  const fs::path dir = fs::temp_directory_path() / fs::unique_path("package-writer-%%%%%%%%");
  fs::create_directories(dir / "out");
  const std::string stub = peFixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "file", std::string(c.size, 'f'));
    PackagePlan plan;
    plan.stub = stub;
    plan.configurationArchive = "configuration";
    plan.files = {dir / "file"};
    plan.sizes = {c.recorded};
    plan.jobs = 3;
    try {
      writePackage(plan, dir / "out" / "package.exe");
      ADD_FAILURE() << "packed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(": changed while it was packed (" +
                                           std::to_string(c.recorded) + " bytes, then " +
                                           std::to_string(c.size) + ")"),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
  fs::remove_all(dir);
}
