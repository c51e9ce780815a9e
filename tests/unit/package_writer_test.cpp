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
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "packager/compression.h"
#include "tests/fixtures/pe_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/unit/watchdog.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t bound = 1000;

std::string streamOf(std::size_t i, std::size_t size) {
  return std::string(size, static_cast<char>('a' + i % 26));
}

// Runs makeInOrder with the bound above within the watchdog's deadline: a writer that waits for
// a stream its thread holds back waits forever.
std::vector<std::string> runInOrder(std::size_t count, unsigned jobs,
                                    const std::function<std::string(std::size_t)>& make,
                                    const std::function<void(std::size_t)>& onWrite = {}) {
  std::vector<std::string> written;
  withinDeadline("writing the streams in order", [&] {
    makeInOrder(
        count, jobs, make,
        [&](const std::string& stream) {
          if (onWrite) onWrite(written.size());
          written.push_back(stream);
        },
        {}, bound);
  });
  return written;
}

}  // namespace

// While the writer is busy with the first stream, the threads make streams until no further one
// fits. What the writer promises: the finished streams that wait, other than the next to be
// written (which waits whatever its size), hold at most the bound's bytes, or are one stream
// alone that is larger than the bound; and a thread holds its finished stream back only while it
// does not fit beside all those that wait. So the bound is reached: once every thread holds a
// stream, no held stream would have fitted.
TEST(PackageWriter, FinishedStreamsWaitingHoldAtMostTheBound) {
  const struct {
    const char* name;
    unsigned jobs;
    std::vector<std::size_t> sizes;  // of stream i, taken in turn
    std::size_t heldBack;            // a stream whose making waits until the count is taken, or 0
    // Of the streams that wait, other than the next; none where it depends on which thread
    // finishes first (the next may be done before others join, or after).
    std::optional<std::size_t> waitingBytes;
  } cases[] = {
      // The next stream waits; the one after does not fit beside it.
      {"streams of the bound's size", 1, {bound}, 0, 0},
      // Streams that fill the bound exactly all wait.
      {"streams of half the bound", 1, {bound / 2}, 0, bound / 2},
      {"streams of half the bound on two threads", 2, {bound / 2}, 0, {}},
      {"small streams", 1, {bound / 10}, 0, bound - bound / 10},
      {"small streams keep every thread busy", 2, {bound / 10}, 0, {}},
      // 700 + 100 wait beside the next; the 400 that follows would pass the bound.
      {"streams of three sizes", 1, {400, 200, 700, 100, 400}, 0, 800},
      {"streams of three sizes on three threads", 3, {400, 200, 700, 100, 400}, 0, {}},
      // The second is still being made, so the third waits alone; the fourth is held back.
      {"a stream larger than the bound waits alone", 2, {2 * bound}, 1, 2 * bound},
  };
  constexpr std::size_t count = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sizeOf = [&](std::size_t i) { return c.sizes[i % c.sizes.size()]; };
    // What each thread did last: the stream it made, and whether it is making another. Once all
    // is settled, a thread that is not making a stream holds its last one back.
    struct Maker {
      std::size_t last = count;
      bool making = false;
    };
    std::mutex mutex;
    std::map<std::thread::id, Maker> makers;
    std::set<std::size_t> made;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::set<std::size_t> heldAtWrite;
    std::set<std::size_t> madeAtWrite;
    const std::vector<std::string> written = runInOrder(
        count, c.jobs,
        [&](std::size_t i) {
          {
            const std::lock_guard<std::mutex> lock(mutex);
            makers[std::this_thread::get_id()].making = true;
          }
          if (c.heldBack != 0 && i == c.heldBack) released.wait();
          std::string stream = streamOf(i, sizeOf(i));
          const std::lock_guard<std::mutex> lock(mutex);
          makers[std::this_thread::get_id()] = {i, false};
          made.insert(i);
          return stream;
        },
        [&](std::size_t index) {
          if (index != 0) return;
          // Settled once nothing more is made for a while: every thread holds a stream, or
          // makes the one held back.
          for (std::size_t last = 0;;) {
            std::this_thread::sleep_for(300ms);
            const std::lock_guard<std::mutex> lock(mutex);
            if (made.size() == last) break;
            last = made.size();
          }
          const std::lock_guard<std::mutex> lock(mutex);
          madeAtWrite = made;
          for (const auto& [thread, maker] : makers)
            if (!maker.making && maker.last != count) heldAtWrite.insert(maker.last);
          release.set_value();
        });
    // Every thread but the one making the held-back stream holds one.
    EXPECT_EQ(heldAtWrite.size(), c.jobs - (c.heldBack != 0 ? 1 : 0));
    std::size_t waiting = 0;       // all that wait, the next among them
    std::size_t waitingOther = 0;  // those that wait, the next aside
    std::size_t waitingStreams = 0;
    for (const std::size_t i : madeAtWrite) {
      if (i == 0 || heldAtWrite.count(i) != 0) continue;
      waiting += sizeOf(i);
      if (i == 1) continue;
      waitingOther += sizeOf(i);
      ++waitingStreams;
    }
    if (c.waitingBytes) {
      EXPECT_EQ(waitingOther, *c.waitingBytes);
    }
    EXPECT_TRUE(waitingOther <= bound || waitingStreams == 1) << waitingOther;
    for (const std::size_t i : heldAtWrite)
      EXPECT_GT(waiting + sizeOf(i), bound) << "stream " << i << " would have fitted";
    ASSERT_EQ(written.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(written[i], streamOf(i, sizeOf(i))) << i;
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
