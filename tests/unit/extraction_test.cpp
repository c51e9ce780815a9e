#include "payload/extraction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/unit/fakes.h"
#include "tests/unit/watchdog.h"

namespace fs = boost::filesystem;

namespace {

const std::string longContent = payloadData(300000, 7);

// All the bytes plain zlib inflates from a stream, however it ends.
std::string inflateAsFarAsPossible(const std::string& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
  std::string out(longContent.size() * 2 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

struct ExtractionCase {
  const char* title;
  std::function<void(FakeResources&)> resources;
  std::uint32_t resourceId;
  /// What stands at the destination before the call, made in the directory.
  std::function<void(const fs::path& destination)> before;
  std::wstring fileName = L"out.bin";
  bool result = true;
  /// The destination's content afterwards; none when nothing may be there.
  std::optional<std::string> content;
  std::vector<std::wstring> debugTexts = {};
  /// Part of the message of the exception the call must throw; none for no exception.
  std::optional<std::string> error = std::nullopt;
};

}  // namespace

TEST(Extraction, WritesReplacesOrLeavesTheDestinationAsTheResourceSays) {
  const std::string cutOffStream = zlibStream(longContent).substr(0, 60000);
  const std::string inflatedBeforeCut = inflateAsFarAsPossible(cutOffStream);
  ASSERT_GT(inflatedBeforeCut.size(), 0u);

  const std::vector<ExtractionCase> cases = {
      {"an empty stream makes an empty file", [](FakeResources& r) { r.addPayload(901, ""); }, 901,
       nullptr, L"out.bin", true, std::string()},
      {"a longer old file is replaced by the new content",
       [](FakeResources& r) { r.addPayload(901, "new"); }, 901,
       [](const fs::path& d) { writeFile(d, longContent); }, L"out.bin", true, std::string("new")},
      {"a long file is written whole", [](FakeResources& r) { r.addPayload(901, longContent); },
       901, nullptr, L"out.bin", true, longContent},
      {"an empty directory at the destination gives way",
       [](FakeResources& r) { r.addPayload(901, "x"); }, 901,
       [](const fs::path& d) { fs::create_directory(d); }, L"out.bin", true, std::string("x")},
      {"an ID above 16 bits finds the resource of its low 16 bits",
       [](FakeResources& r) { r.addPayload(901, "low"); }, 65536 + 901, nullptr, L"out.bin", true,
       std::string("low")},
      {"the largest ID finds resource 65535", [](FakeResources& r) { r.addPayload(65535, "top"); },
       0xFFFFFFFFu, nullptr, L"out.bin", true, std::string("top")},
      {"a missing ID leaves an existing file alone and tells the debugger",
       [](FakeResources& r) { r.addPayload(901, "other"); },
       902,
       [](const fs::path& d) { writeFile(d, "old"); },
       L"out.bin",
       false,
       std::string("old"),
       {L"Cannot extract file with resource ID 902 to '\"<dir>/out.bin\"' (no resource exists "
        L"with the specified ID)\n."}},
      {"a missing ID creates nothing",
       [](FakeResources&) {},
       5,
       nullptr,
       L"out.bin",
       false,
       std::nullopt,
       {L"Cannot extract file with resource ID 5 to '\"<dir>/out.bin\"' (no resource exists "
        L"with the specified ID)\n."}},
      {"a missing ID above 16 bits is shown in full",
       [](FakeResources& r) { r.addPayload(901, "other"); },
       65536 + 7,
       nullptr,
       L"out.bin",
       false,
       std::nullopt,
       {L"Cannot extract file with resource ID 65543 to '\"<dir>/out.bin\"' (no resource "
        L"exists with the specified ID)\n."}},
      {"ampersands and quotes in the path are escaped in the debugger text",
       [](FakeResources&) {},
       1,
       nullptr,
       L"a&b \"c\".txt",
       false,
       std::nullopt,
       {L"Cannot extract file with resource ID 1 to '\"<dir>/a&&b &\"c&\".txt\"' (no resource "
        L"exists with the specified ID)\n."}},
      {"a cut-off stream leaves the bytes inflated so far and throws",
       [&](FakeResources& r) { r.add(payloadResourceType, std::uint16_t{901}, cutOffStream); },
       901,
       nullptr,
       L"out.bin",
       true,
       inflatedBeforeCut,
       {},
       std::string("the compressed data ends early")},
      {"a damaged stream throws",
       [](FakeResources& r) {
         r.add(payloadResourceType, std::uint16_t{901}, std::string("\x78\xDA\xFF\xFF", 4));
       },
       901,
       nullptr,
       L"out.bin",
       true,
       std::string(),
       {},
       std::string("the compressed data")},
      {"a directory that is not empty cannot be removed",
       [](FakeResources& r) { r.addPayload(901, "x"); },
       901,
       [](const fs::path& d) {
         fs::create_directory(d);
         writeFile(d / "inside", "kept");
       },
       L"out.bin",
       true,
       std::nullopt,
       {},
       std::string(message::cannotRemoveEntry) + ": " + std::strerror(ENOTEMPTY)},
      {"a file in a missing directory cannot be created",
       [](FakeResources& r) { r.addPayload(901, "x"); },
       901,
       nullptr,
       L"missing/out.bin",
       true,
       std::nullopt,
       {},
       std::string("Cannot create the file: ") + std::strerror(ENOENT)},
  };

  for (const ExtractionCase& c : cases) {
    SCOPED_TRACE(c.title);
    TemporaryDirectory directory;
    const fs::path destination = directory.path() / c.fileName;
    FakeResources resources;
    c.resources(resources);
    RecordingChannels channels;
    if (c.before) c.before(destination);

    if (c.error) {
      try {
        extractFile(resources, channels, c.resourceId, destination);
        ADD_FAILURE() << "no exception";
      } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find(*c.error), std::string::npos) << error.what();
      }
    } else {
      EXPECT_EQ(extractFile(resources, channels, c.resourceId, destination), c.result);
    }

    if (c.title == std::string("a cut-off stream leaves the bytes inflated so far and throws")) {
      // The stream raises on the read that meets the cut, so what the decompressor produced
      // for that last read (at most one buffer) does not reach the file.
      const std::string written = readFile(destination);
      EXPECT_LE(written.size(), inflatedBeforeCut.size());
      EXPECT_GE(written.size() + static_cast<std::size_t>(inflateBufferSize),
                inflatedBeforeCut.size());
      EXPECT_GT(written.size(), 0u);
      EXPECT_TRUE(inflatedBeforeCut.compare(0, written.size(), written) == 0);
    } else if (c.content) {
      ASSERT_TRUE(fs::is_regular_file(destination));
      EXPECT_TRUE(readFile(destination) == *c.content)
          << "size " << fs::file_size(destination) << " instead of " << c.content->size();
    } else if (c.title == std::string("a directory that is not empty cannot be removed")) {
      EXPECT_EQ(readFile(destination / "inside"), "kept");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    }

    std::vector<std::wstring> expectedTexts;
    for (std::wstring text : c.debugTexts) {
      const std::wstring marker = L"<dir>";
      text.replace(text.find(marker), marker.size(), directory.path().wstring());
      expectedTexts.push_back(text);
    }
    EXPECT_EQ(channels.debugTexts, expectedTexts);
    EXPECT_TRUE(channels.boxes.empty());
  }
}

TEST(Extraction, LinkAtTheDestinationIsReplacedWithoutTouchingItsTarget) {
  TemporaryDirectory directory;
  const fs::path outside = directory.path() / "outside.txt";
  writeFile(outside, "outside");
  const fs::path inside = directory.path() / "target";
  fs::create_directory(inside);
  FakeResources resources;
  resources.addPayload(901, "payload");
  RecordingChannels channels;

  for (const fs::path& linkTarget : {outside, directory.path() / "nowhere.txt"}) {
    SCOPED_TRACE(linkTarget.string());
    const fs::path destination = inside / "file.txt";
    fs::create_symlink(linkTarget, destination);
    EXPECT_TRUE(extractFile(resources, channels, 901, destination));
    EXPECT_FALSE(fs::is_symlink(destination));
    EXPECT_EQ(readFile(destination), "payload");
    fs::remove(destination);
  }
  EXPECT_EQ(readFile(outside), "outside");
  EXPECT_FALSE(fs::exists(directory.path() / "nowhere.txt"));
}

namespace {

struct ChildOutcome {
  bool exitedNormally;
  std::string text;
};

// Runs body in a child process whose files may not grow beyond limit bytes, with SIGXFSZ
// ignored, so that a write beyond the limit fails with EFBIG as a write to a full disk fails.
// The child's alarm turns a write that never ends into a visible failure.
ChildOutcome runWithFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    alarm(20);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    std::string text;
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
      text = "setrlimit failed";
    } else {
      try {
        text = body();
      } catch (const std::exception& error) {
        text = std::string("exception: ") + error.what();
      }
    }
    const ssize_t written = write(pipeEnds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
}

}  // namespace

TEST(Extraction, WriteThatFailsOnAFullDiskThrowsAndKeepsWhatWasWritten) {
  const std::string content = payloadData(1 << 20, 3);
  struct LimitCase {
    const char* title;
    rlim_t limit;
    std::size_t size;
  };
  // No byte accepted at all; a failure part-way; a failure only when the last buffered bytes go
  // out as the file is closed.
  const std::vector<LimitCase> cases = {
      {"nothing fits", 0, content.size()},
      {"the disk fills part-way", 300000, content.size()},
      {"the disk fills at the final flush", 500, 1000},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.title);
    TemporaryDirectory directory;
    const fs::path destination = directory.path() / "big.bin";
    FakeResources resources;
    resources.addPayload(901, content.substr(0, c.size));

    const ChildOutcome outcome = runWithFileSizeLimit(c.limit, [&] {
      RecordingChannels channels;
      return extractFile(resources, channels, 901, destination) ? std::string("returned true")
                                                                : std::string("returned false");
    });
    ASSERT_TRUE(outcome.exitedNormally) << "the extraction did not end: " << outcome.text;
    EXPECT_EQ(outcome.text,
              "exception: Cannot write the file: " + std::string(std::strerror(EFBIG)) +
                  " [generic:" + std::to_string(EFBIG) + "]: \"" + destination.string() + "\"");
    ASSERT_TRUE(fs::is_regular_file(destination));
    EXPECT_EQ(fs::file_size(destination), c.limit);
    EXPECT_TRUE(readFile(destination) == content.substr(0, c.limit));
  }
}

namespace {

// Records what the extraction tells its progress; cancels from a chosen report on.
class RecordingProgress final : public ExtractionProgress {
 public:
  void begin(unsigned count, std::uint64_t measure) override {
    calls.push_back("begin " + std::to_string(count));
    total = measure;
  }
  bool report(unsigned finished, std::uint64_t done) override {
    ++reports;
    dones.push_back(done);
    finishedCounts.push_back(finished);
    const bool cancel =
        (cancelAtReport != 0 && reports >= cancelAtReport) || (cancelWhen && cancelWhen());
    if (cancel) cancelled.store(true);
    return !cancel;
  }
  void fileFinished(unsigned number, const fs::path& /*destination*/) override {
    calls.push_back("finished " + std::to_string(number));
  }
  std::vector<std::string> calls;
  std::uint64_t total = 0;
  unsigned reports = 0;
  /// What each report said was done, and finished.
  std::vector<std::uint64_t> dones;
  std::vector<unsigned> finishedCounts;
  unsigned cancelAtReport = 0;
  /// The reports cancel once this answers true.
  std::function<bool()> cancelWhen;
  /// A report has answered with a cancel.
  std::atomic<bool> cancelled{false};
};

// Payload resources whose lookups can be held back, so that a test decides which of several
// workers gets how far first: a lookup of a held ID waits until its condition holds (or five
// seconds pass, so that a fault shows as a failed expectation, not a hang), and then a little
// longer, so that what the worker that released it does next is done by then.
class GatedResources final : public ResourceFinder {
 public:
  explicit GatedResources(const FakeResources& resources) : resources_(resources) {}

  /// A lookup of id waits until the lookup of another ID has been made.
  void holdUntilLookedUp(std::uint16_t id, std::uint16_t other) {
    gates_[id] = [this, other] { return looked_.count(other) != 0; };
  }
  /// A lookup of id waits until released() answers true.
  void holdUntil(std::uint16_t id, std::function<bool()> released) {
    gates_[id] = [released] { return released(); };
  }

  std::optional<ResourceBytes> find(const ResourceKey& type,
                                    const ResourceKey& name) const override {
    const auto* id = std::get_if<std::uint16_t>(&name);
    if (type == payloadResourceType && id) {
      const auto gate = gates_.find(*id);
      if (gate != gates_.end()) {
        ++waiting_;
        std::unique_lock<std::mutex> lock(lock_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!gate->second() && std::chrono::steady_clock::now() < end)
          changed_.wait_for(lock, std::chrono::milliseconds(5));
        lock.unlock();
        --waiting_;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      const std::lock_guard<std::mutex> lock(lock_);
      looked_.insert(*id);
      changed_.notify_all();
    }
    return resources_.find(type, name);
  }

  /// The IDs looked up so far.
  std::set<std::uint16_t> lookedUp() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return looked_;
  }
  /// The lookups being held now.
  unsigned waiting() const { return waiting_.load(); }

 private:
  const FakeResources& resources_;
  std::map<std::uint16_t, std::function<bool()>> gates_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable std::set<std::uint16_t> looked_;
  mutable std::atomic<unsigned> waiting_{0};
};

// The sizes of the contents by ID, so that the extraction measures by them and looks up no
// resource before the workers do.
FileSizes sizesOf(const std::map<std::uint32_t, std::string>& contents) {
  FileSizes sizes;
  for (const auto& [id, content] : contents) sizes[id] = content.size();
  return sizes;
}

const std::string damagedStream("\x78\xDA\xFF\xFF", 4);

}  // namespace

TEST(FileTableExtraction, TellsEachFileThatStaysInTableOrderAndStopsWhenAsked) {
  const std::string big = payloadData(5 * extractionCopySize + 100, 4);
  FakeResources resources;
  resources.addPayload(1, "a");
  resources.addPayload(2, big);
  resources.addPayload(3, "c");
  const std::map<std::uint32_t, std::wstring> files = {
      {3, L"c.txt"}, {1, L"a.txt"}, {2, L"sub\\big.bin"}};

  for (const unsigned threads : {1u, 4u}) {
    for (const unsigned cancelAtReport : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, cancel at report " +
                   std::to_string(cancelAtReport));
      TemporaryDirectory directory;
      RecordingChannels channels;
      RecordingProgress progress;
      progress.cancelAtReport = cancelAtReport;
      const TableExtraction result = withinDeadline("the extraction", [&] {
        return extractFileTable(resources, channels, directory.path(), files, progress, nullptr,
                                threads);
      });
      if (cancelAtReport == 0) {
        EXPECT_EQ(result.outcome, TableExtraction::Outcome::complete);
        EXPECT_EQ(progress.calls,
                  (std::vector<std::string>{"begin 3", "finished 1", "finished 2", "finished 3"}));
        EXPECT_EQ(progress.finishedCounts.front(), 0u);
        EXPECT_EQ(progress.finishedCounts.back(), 3u);
        EXPECT_EQ(treeUnder(directory.path()),
                  (std::map<std::string, std::string>{
                      {"a.txt", "a"}, {"c.txt", "c"}, {"sub", "<dir>"}, {"sub/big.bin", big}}));
      } else {
        // The first report comes before any file is handed out: a cancel there writes
        // nothing, and the directory made for the big file goes again.
        EXPECT_EQ(result.outcome, TableExtraction::Outcome::cancelled);
        EXPECT_EQ(progress.calls, (std::vector<std::string>{"begin 3"}));
        EXPECT_TRUE(treeUnder(directory.path()).empty());
      }
      EXPECT_TRUE(channels.debugTexts.empty());
    }
  }
}

// The measure is the files' original bytes when the sizes are known, else their compressed
// bytes: it never goes back, never passes what the files so far measure, and is whole at the
// end. (That it moves within a large file is seen on the window's bar, in the Windows tests.)
TEST(FileTableExtraction, MeasuresProgressInBytes) {
  const std::string big = payloadData(40 * extractionCopySize, 3);
  FakeResources resources;
  resources.addPayload(1, "a");
  resources.addPayload(2, big);
  resources.addPayload(3, "");
  const std::map<std::uint32_t, std::wstring> files = {
      {1, L"a.txt"}, {2, L"big.bin"}, {3, L"empty.txt"}};
  std::uint64_t compressed = 0;
  for (const std::uint32_t id : {1u, 2u, 3u})
    compressed += resources.find(payloadResourceType, static_cast<std::uint16_t>(id))->size;
  const FileSizes sizes = {{1, 1}, {2, big.size()}, {3, 0}};

  for (const unsigned threads : {1u, 3u}) {
    for (const FileSizes* given : {&sizes, static_cast<const FileSizes*>(nullptr)}) {
      SCOPED_TRACE(std::string(given ? "sizes, " : "compressed bytes, ") + std::to_string(threads) +
                   " threads");
      TemporaryDirectory directory;
      RecordingChannels channels;
      RecordingProgress progress;
      const TableExtraction result = withinDeadline("the extraction", [&] {
        return extractFileTable(resources, channels, directory.path(), files, progress, given,
                                threads);
      });
      ASSERT_EQ(result.outcome, TableExtraction::Outcome::complete);
      const std::uint64_t total = given ? 1 + big.size() : compressed;
      EXPECT_EQ(progress.total, total);
      ASSERT_FALSE(progress.dones.empty());
      EXPECT_EQ(progress.dones.front(), 0u);
      EXPECT_TRUE(std::is_sorted(progress.dones.begin(), progress.dones.end()));
      EXPECT_EQ(progress.dones.back(), total);
      EXPECT_TRUE(std::is_sorted(progress.finishedCounts.begin(), progress.finishedCounts.end()));
    }
  }

  // A size recorded too small never lets the measure pass the files so far.
  TemporaryDirectory directory;
  RecordingChannels channels;
  RecordingProgress progress;
  const FileSizes tooSmall = {{1, 1}, {2, 1000}, {3, 0}};
  withinDeadline("the extraction", [&] {
    return extractFileTable(resources, channels, directory.path(), files, progress, &tooSmall, 3);
  });
  EXPECT_EQ(*std::max_element(progress.dones.begin(), progress.dones.end()), 1001u);
}

TEST(FileTableExtraction, ARefusedNameOrAMissingResourceEndsItWithTheEntry) {
  struct TableCase {
    const char* title;
    std::map<std::uint32_t, std::wstring> files;
    TableExtraction::Outcome outcome;
    std::uint32_t resourceId;
    std::string destination;
    std::vector<std::string> calls;
    std::vector<std::string> filesAfter;
  };
  const std::vector<TableCase> cases = {
      {"a refused name after good ones writes nothing and opens no progress",
       {{1, L"a.txt"}, {2, L"..\\escape.txt"}},
       TableExtraction::Outcome::refusedName,
       2,
       "..\\escape.txt",
       {},
       {"old.txt"}},
      {"a name part Windows cannot create writes nothing",
       {{1, L"a.txt"}, {2, L"dir\\" + std::wstring(256, L'x')}},
       TableExtraction::Outcome::refusedName,
       2,
       "dir\\" + std::string(256, 'x'),
       {},
       {"old.txt"}},
      {"two IDs of one resource write nothing",
       {{1, L"a.txt"}, {65537, L"b.txt"}},
       TableExtraction::Outcome::refusedName,
       65537,
       "b.txt",
       {},
       {"old.txt"}},
      // In extract mode the file at the name is the user's; nothing came to replace it.
      {"a missing resource stops at its entry and leaves the file at its name",
       {{1, L"a.txt"}, {2, L"old.txt"}, {3, L"never.txt"}, {4, L"sub\\never.txt"}},
       TableExtraction::Outcome::missingResource,
       2,
       "old.txt",
       {"begin 4", "finished 1"},
       {"a.txt", "old.txt"}},
  };
  for (const unsigned threads : {1u, 4u}) {
    for (const TableCase& c : cases) {
      SCOPED_TRACE(std::string(c.title) + ", " + std::to_string(threads) + " threads");
      TemporaryDirectory directory;
      writeFile(directory.path() / "old.txt", "from an earlier run");
      FakeResources resources;
      resources.addPayload(1, "a");
      resources.addPayload(3, "never");
      resources.addPayload(4, "never");
      RecordingChannels channels;
      RecordingProgress progress;
      const TableExtraction result = withinDeadline("the extraction", [&] {
        return extractFileTable(resources, channels, directory.path(), c.files, progress, nullptr,
                                threads);
      });
      EXPECT_EQ(result.outcome, c.outcome);
      EXPECT_EQ(result.resourceId, c.resourceId);
      EXPECT_EQ(result.destination, directory.path() / c.destination);
      EXPECT_EQ(progress.calls, c.calls);
      std::vector<std::string> after;
      for (const fs::directory_entry& entry : fs::directory_iterator(directory.path()))
        after.push_back(entry.path().filename().string());
      std::sort(after.begin(), after.end());
      EXPECT_EQ(after, c.filesAfter);
      EXPECT_EQ(readFile(directory.path() / "old.txt"), "from an earlier run");
      const std::vector<std::wstring> told =
          c.outcome == TableExtraction::Outcome::missingResource
              ? std::vector<std::wstring>{L"Cannot extract file with resource ID 2 to '\"" +
                                          (directory.path() / "old.txt").wstring() +
                                          L"\"' (no resource exists with the specified ID)\n."}
              : std::vector<std::wstring>{};
      EXPECT_EQ(channels.debugTexts, told);
    }
  }
}

// Several workers, each held back at a chosen lookup, so that a later file fails (or is
// written) before an earlier one: whatever the order they got there, the outcome is the one
// thread's, the first failure in table order with nothing after it left on disk.
TEST(FileTableExtraction, TheFirstFailureInTableOrderIsReportedAndNothingAfterItStays) {
  struct OrderCase {
    const char* title;
    std::map<std::uint32_t, std::string> contents;  // missing: no resource; damaged: damaged
    std::pair<std::uint16_t, std::uint16_t> held;   // the first looked up once the second is
    TableExtraction::Outcome outcome;
    std::uint32_t resourceId;
    std::map<std::string, std::string> tree;
    /// The user's own files in the target before the run, by the names the tree shows.
    std::map<std::string, std::string> usersFiles = {};
    std::pair<std::uint16_t, std::uint16_t> alsoHeld = {0, 0};  // as held, or none
    /// The lookup of first waits until that many lookups wait, itself among them; or none.
    std::pair<std::uint16_t, unsigned> heldUntilWaiting = {0, 0};
  };
  const std::string big = payloadData(20 * extractionCopySize, 5);
  const std::map<std::uint32_t, std::wstring> files = {
      {1, L"a.txt"},      {2, L"b.txt"},      {3, L"c.txt"},      {4, L"d.txt"},
      {5, L"sub\\e.txt"}, {6, L"sub\\f.txt"}, {7, L"sub\\g.txt"}, {8, L"sub\\h.txt"}};
  const auto contents = [&](std::map<std::uint32_t, std::string> changed) {
    std::map<std::uint32_t, std::string> all;
    for (const auto& [id, name] : files) all[id] = "content " + std::to_string(id);
    for (auto& [id, content] : changed) all[id] = content;
    return all;
  };
  const std::vector<OrderCase> cases = {
      {"a damaged file before a missing one that failed first",
       contents({{2, "damaged"}, {4, "missing"}}),
       {2, 4},
       TableExtraction::Outcome::damaged,
       2,
       {{"a.txt", "content 1"}, {"b.txt", ""}}},
      {"a missing file before a damaged one that failed first",
       contents({{3, "missing"}, {4, "damaged"}}),
       {3, 4},
       TableExtraction::Outcome::missingResource,
       3,
       {{"a.txt", "content 1"}, {"b.txt", "content 2"}}},
      {"a missing file while a big one before it is still written",
       contents({{1, big}, {3, "missing"}}),
       {1, 3},
       TableExtraction::Outcome::missingResource,
       3,
       {{"a.txt", big}, {"b.txt", "content 2"}}},
      {"a late failure after later files were written",
       contents({{4, "damaged"}}),
       {4, 8},
       TableExtraction::Outcome::damaged,
       4,
       {{"a.txt", "content 1"}, {"b.txt", "content 2"}, {"c.txt", "content 3"}, {"d.txt", ""}}},
      // One thread would have stopped before replacing them, so they are the user's still.
      {"a late failure, with the user's files at later names",
       contents({{4, "damaged"}}),
       {4, 8},
       TableExtraction::Outcome::damaged,
       4,
       {{"a.txt", "content 1"},
        {"b.txt", "content 2"},
        {"c.txt", "content 3"},
        {"d.txt", ""},
        {"sub", "<dir>"},
        {"sub/f.txt", "the user's f"},
        {"sub/h.txt", "the user's h"}},
       {{"sub/f.txt", "the user's f"}, {"sub/h.txt", "the user's h"}}},
      // The later failure is known first; the earlier one must still stop the file between
      // them, which waits to replace the user's file until the files before it are written.
      {"two failures, the later one first, with the user's file between them",
       contents({{2, "damaged"}, {4, "damaged"}}),
       {2, 4},
       TableExtraction::Outcome::damaged,
       2,
       {{"a.txt", "content 1"}, {"b.txt", ""}, {"c.txt", "the user's c"}},
       {{"c.txt", "the user's c"}}},
      // The earlier failure is known first, and the later one after it; the file between them
      // comes to the user's file only then, and must still see the earlier failure, not wait
      // for files before it that will never be written.
      {"two failures, the earlier one first, with the user's file between them",
       contents({{2, "missing"}, {4, "missing"}}),
       {4, 2},
       TableExtraction::Outcome::missingResource,
       2,
       {{"a.txt", "content 1"}, {"c.txt", "the user's c"}},
       {{"c.txt", "the user's c"}},
       {3, 4},
       // Every file is handed out before the first failure, the third and fourth held.
       {2, 3}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.title);
    FakeResources stored;
    for (const auto& [id, content] : c.contents) {
      if (content == "missing") continue;
      if (content == "damaged") {
        stored.add(payloadResourceType, static_cast<std::uint16_t>(id), damagedStream);
      } else {
        stored.addPayload(static_cast<std::uint16_t>(id), content);
      }
    }
    GatedResources resources(stored);
    resources.holdUntilLookedUp(c.held.first, c.held.second);
    if (c.alsoHeld.first != 0) resources.holdUntilLookedUp(c.alsoHeld.first, c.alsoHeld.second);
    if (c.heldUntilWaiting.first != 0) {
      resources.holdUntil(c.heldUntilWaiting.first,
                          [&] { return resources.waiting() >= c.heldUntilWaiting.second; });
    }
    const FileSizes sizes = sizesOf(c.contents);
    TemporaryDirectory directory;
    for (const auto& [name, content] : c.usersFiles) {
      fs::create_directories((directory.path() / name).parent_path());
      writeFile(directory.path() / name, content);
    }
    RecordingChannels channels;
    RecordingProgress progress;
    // A worker that waits for a file that never comes would hang the suite: it fails instead.
    const TableExtraction result = withinDeadline(std::string(c.title) + ": the extraction", [&] {
      return extractFileTable(resources, channels, directory.path(), files, progress, &sizes, 4);
    });
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.resourceId, c.resourceId);
    EXPECT_EQ(result.destination, directory.path() / fs::path(files.at(c.resourceId)));
    EXPECT_EQ(treeUnder(directory.path()), c.tree);
    std::vector<std::string> told = {"begin 8"};
    for (const auto& entry : files) {
      if (entry.first >= c.resourceId) break;
      told.push_back("finished " + std::to_string(entry.first));
    }
    EXPECT_EQ(progress.calls, told);
    // Only the missing file the extraction stopped at is told to the debugger.
    EXPECT_EQ(channels.debugTexts.size(),
              c.outcome == TableExtraction::Outcome::missingResource ? 1u : 0u);
  }
}

// A cancel hands out no further file, and the files being written go.
TEST(FileTableExtraction, ACancelHandsOutNoFurtherFileAndRemovesThoseBeingWritten) {
  struct CancelCase {
    const char* title;
    unsigned threads;
    /// Files written whole before the held ones.
    unsigned before;
    std::set<std::uint16_t> lookedUp;
    std::map<std::string, std::string> tree;
  };
  const std::string big = payloadData(8 * extractionCopySize, 6);
  const std::vector<CancelCase> cases = {
      {"one thread, a cancel after the first file", 1, 1, {1, 2}, {{"a.txt", "content 1"}}},
      {"four threads, a cancel while each writes its first", 4, 0, {1, 2, 3, 4}, {}},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.title);
    FakeResources stored;
    std::map<std::uint32_t, std::wstring> files;
    std::map<std::uint32_t, std::string> contents;
    for (std::uint16_t id = 1; id <= 8; ++id) {
      contents[id] = id == 1 ? "content 1" : big;
      stored.addPayload(id, contents[id]);
      files[id] = std::wstring(1, static_cast<wchar_t>(L'a' + id - 1)) + L".txt";
    }
    GatedResources resources(stored);
    RecordingProgress progress;
    // Each held file is handed out before the cancel and looked up only after it; the cancel
    // comes once each thread holds one.
    for (auto id = static_cast<std::uint16_t>(c.before + 1); id <= c.threads + c.before; ++id)
      resources.holdUntil(id, [&] { return progress.cancelled.load(); });
    progress.cancelWhen = [&] { return resources.waiting() == c.threads; };
    const FileSizes sizes = sizesOf(contents);
    TemporaryDirectory directory;
    RecordingChannels channels;
    const TableExtraction result = withinDeadline("the extraction", [&] {
      return extractFileTable(resources, channels, directory.path(), files, progress, &sizes,
                              c.threads);
    });
    EXPECT_EQ(result.outcome, TableExtraction::Outcome::cancelled);
    EXPECT_EQ(resources.lookedUp(), c.lookedUp);
    EXPECT_EQ(treeUnder(directory.path()), c.tree);
  }
}

// An error no outcome names, on a worker, is thrown on the calling thread, with what one thread
// would have left; an earlier failure in table order is returned in its place.
TEST(FileTableExtraction, AnUnforeseenErrorOnAWorkerIsThrownUnlessAnEarlierFileFailed) {
  // Looks the resource up and then throws std::bad_alloc for one ID.
  class ThrowingResources final : public ResourceFinder {
   public:
    ThrowingResources(const ResourceFinder& resources, std::uint16_t id)
        : resources_(resources), id_(id) {}
    std::optional<ResourceBytes> find(const ResourceKey& type,
                                      const ResourceKey& name) const override {
      std::optional<ResourceBytes> found = resources_.find(type, name);
      const auto* id = std::get_if<std::uint16_t>(&name);
      if (type == payloadResourceType && id && *id == id_) throw std::bad_alloc();
      return found;
    }

   private:
    const ResourceFinder& resources_;
    std::uint16_t id_;
  };
  struct UnforeseenCase {
    const char* title;
    std::map<std::uint32_t, std::string> contents;  // "damaged" stands for a damaged stream
    bool throws;
    std::map<std::string, std::string> tree;
  };
  // The third file throws; the second is looked up only after it, so it fails later in time.
  const std::vector<UnforeseenCase> cases = {
      {"the files before it stay",
       {{1, "content 1"}, {2, "content 2"}, {3, "content 3"}, {4, "content 4"}},
       true,
       {{"a.txt", "content 1"}, {"b.txt", "content 2"}}},
      {"an earlier damaged file is the outcome",
       {{1, "content 1"}, {2, "damaged"}, {3, "content 3"}, {4, "content 4"}},
       false,
       {{"a.txt", "content 1"}, {"b.txt", ""}}},
  };
  const std::map<std::uint32_t, std::wstring> files = {
      {1, L"a.txt"}, {2, L"b.txt"}, {3, L"c.txt"}, {4, L"d.txt"}};
  for (const UnforeseenCase& c : cases) {
    SCOPED_TRACE(c.title);
    FakeResources stored;
    for (const auto& [id, content] : c.contents) {
      if (content == "damaged") {
        stored.add(payloadResourceType, static_cast<std::uint16_t>(id), damagedStream);
      } else {
        stored.addPayload(static_cast<std::uint16_t>(id), content);
      }
    }
    GatedResources gated(stored);
    gated.holdUntilLookedUp(2, 3);
    const ThrowingResources resources(gated, 3);
    const FileSizes sizes = sizesOf(c.contents);
    TemporaryDirectory directory;
    RecordingChannels channels;
    RecordingProgress progress;
    const std::optional<TableExtraction> result =
        withinDeadline("the extraction", [&]() -> std::optional<TableExtraction> {
          try {
            return extractFileTable(resources, channels, directory.path(), files, progress, &sizes,
                                    4);
          } catch (const std::bad_alloc&) {
            return std::nullopt;
          }
        });
    EXPECT_EQ(!result, c.throws);
    if (result) {
      EXPECT_EQ(result->outcome, TableExtraction::Outcome::damaged);
      EXPECT_EQ(result->resourceId, 2u);
    }
    EXPECT_EQ(treeUnder(directory.path()), c.tree);
  }
}

TEST(FileTableExtraction, ALinkPlantedDuringTheRunInPlaceOfAMadeDirectoryIsNotFollowed) {
  TemporaryDirectory directory;
  const fs::path target = directory.path() / "target";
  const fs::path outside = directory.path() / "outside";
  fs::create_directory(target);
  fs::create_directory(outside);
  writeFile(outside / "b.txt", "outside, must stay");
  FakeResources stored;
  stored.addPayload(1, "a");
  stored.addPayload(2, "b");
  GatedResources resources(stored);
  // Once the run has made bin and written into it, bin is swapped for a link to outside, just
  // before the worker looks up the second file.
  bool swapped = false;
  resources.holdUntil(2, [&] {
    if (!swapped && fs::exists(target / "bin" / "a.txt")) {
      fs::rename(target / "bin", directory.path() / "moved");
      fs::create_directory_symlink(outside, target / "bin");
      swapped = true;
    }
    return swapped;
  });
  RecordingChannels channels;
  RecordingProgress progress;
  const FileSizes sizes = {{1, 1}, {2, 1}};

  const TableExtraction result = withinDeadline("the extraction", [&] {
    return extractFileTable(resources, channels, target, {{1, L"bin\\a.txt"}, {2, L"bin\\b.txt"}},
                            progress, &sizes);
  });

  EXPECT_TRUE(swapped);
  EXPECT_EQ(result.outcome, TableExtraction::Outcome::complete);
  EXPECT_FALSE(fs::is_symlink(target / "bin"));
  EXPECT_EQ(readFile(target / "bin" / "b.txt"), "b");
  EXPECT_EQ(readFile(outside / "b.txt"), "outside, must stay");
}
