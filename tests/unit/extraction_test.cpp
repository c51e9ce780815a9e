#include "payload/extraction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/unit/fakes.h"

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
       std::string("boost::filesystem::remove")},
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

// Records what the extraction tells its progress, and runs an action before a chosen file.
class RecordingProgress final : public ExtractionProgress {
 public:
  void begin(unsigned count, std::uint64_t measure) override {
    calls.push_back("begin " + std::to_string(count));
    total = measure;
  }
  bool beforeFile(unsigned number) override {
    calls.push_back("file " + std::to_string(number));
    if (number == actionBefore && action) action();
    return number != cancelAt;
  }
  void whileWriting(std::uint64_t done) override {
    if (calls.back() != "writing") calls.push_back("writing");
    ++blocks;
    dones.push_back(done);
  }
  std::vector<std::string> calls;
  unsigned blocks = 0;
  std::uint64_t total = 0;
  /// What each whileWriting said was done.
  std::vector<std::uint64_t> dones;
  unsigned cancelAt = 0;
  unsigned actionBefore = 0;
  std::function<void()> action;
};

}  // namespace

TEST(FileTableExtraction, TellsItsProgressEachFileAndEachBlockAndStopsWhenAsked) {
  const std::string big = payloadData(5 * extractionCopySize + 100, 4);
  FakeResources resources;
  resources.addPayload(1, "a");
  resources.addPayload(2, big);
  resources.addPayload(3, "c");
  const std::map<std::uint32_t, std::wstring> files = {
      {3, L"c.txt"}, {1, L"a.txt"}, {2, L"sub\\big.bin"}};

  for (const unsigned cancelAt : {0u, 3u}) {
    SCOPED_TRACE(cancelAt);
    TemporaryDirectory directory;
    RecordingChannels channels;
    RecordingProgress progress;
    progress.cancelAt = cancelAt;
    const TableExtraction result =
        extractFileTable(resources, channels, directory.path(), files, progress);

    std::vector<std::string> expected = {"begin 3", "file 1",  "writing",
                                         "file 2",  "writing", "file 3"};
    if (cancelAt == 0) expected.push_back("writing");
    EXPECT_EQ(progress.calls, expected);
    EXPECT_GE(progress.blocks, 7u);  // one per block of the big file, one for each small one
    EXPECT_EQ(result.outcome, cancelAt == 0 ? TableExtraction::Outcome::complete
                                            : TableExtraction::Outcome::cancelled);
    EXPECT_EQ(readFile(directory.path() / "a.txt"), "a");
    EXPECT_TRUE(readFile(directory.path() / "sub" / "big.bin") == big);
    EXPECT_EQ(fs::exists(directory.path() / "c.txt"), cancelAt == 0);
  }
}

// The measure is the files' original bytes when the sizes are known, else their compressed
// bytes: it grows within a large file as its blocks are written, never goes back, never passes
// what the files so far measure, and is whole at the end.
TEST(FileTableExtraction, MeasuresProgressInBytesWithinEachFile) {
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

  for (const FileSizes* given : {&sizes, static_cast<const FileSizes*>(nullptr)}) {
    SCOPED_TRACE(given ? "sizes" : "compressed bytes");
    TemporaryDirectory directory;
    RecordingChannels channels;
    RecordingProgress progress;
    const TableExtraction result =
        extractFileTable(resources, channels, directory.path(), files, progress, given);
    ASSERT_EQ(result.outcome, TableExtraction::Outcome::complete);
    const std::uint64_t total = given ? 1 + big.size() : compressed;
    EXPECT_EQ(progress.total, total);
    ASSERT_FALSE(progress.dones.empty());
    EXPECT_TRUE(std::is_sorted(progress.dones.begin(), progress.dones.end()));
    EXPECT_EQ(progress.dones.back(), total);
    // Within the big file the measure stood at several points strictly between its ends.
    const std::uint64_t before =
        given ? 1
              : compressed - resources.find(payloadResourceType, std::uint16_t{2})->size -
                    resources.find(payloadResourceType, std::uint16_t{3})->size;
    const std::uint64_t after =
        before + (given ? big.size() : resources.find(payloadResourceType, std::uint16_t{2})->size);
    std::set<std::uint64_t> inside;
    for (const std::uint64_t done : progress.dones)
      if (done > before && done < after) inside.insert(done);
    EXPECT_GE(inside.size(), given ? 30u : 1u);
  }

  // A size recorded too small never lets the measure pass the files so far.
  TemporaryDirectory directory;
  RecordingChannels channels;
  RecordingProgress progress;
  const FileSizes tooSmall = {{1, 1}, {2, 1000}, {3, 0}};
  extractFileTable(resources, channels, directory.path(), files, progress, &tooSmall);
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
      {"a missing resource stops at its entry after clearing its destination",
       {{1, L"a.txt"}, {5, L"old.txt"}, {6, L"never.txt"}},
       TableExtraction::Outcome::missingResource,
       5,
       "old.txt",
       {"begin 3", "file 1", "writing", "file 2"},
       {"a.txt"}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.title);
    TemporaryDirectory directory;
    writeFile(directory.path() / "old.txt", "from an earlier run");
    FakeResources resources;
    resources.addPayload(1, "a");
    resources.addPayload(6, "never");
    RecordingChannels channels;
    RecordingProgress progress;
    const TableExtraction result =
        extractFileTable(resources, channels, directory.path(), c.files, progress);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.resourceId, c.resourceId);
    EXPECT_EQ(result.destination, directory.path() / c.destination);
    EXPECT_EQ(progress.calls, c.calls);
    std::vector<std::string> after;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory.path()))
      after.push_back(entry.path().filename().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.filesAfter);
  }
}

TEST(FileTableExtraction, ALinkPlantedDuringTheRunInPlaceOfAMadeDirectoryIsNotFollowed) {
  TemporaryDirectory directory;
  const fs::path target = directory.path() / "target";
  const fs::path outside = directory.path() / "outside";
  fs::create_directory(target);
  fs::create_directory(outside);
  writeFile(outside / "b.txt", "outside, must stay");
  FakeResources resources;
  resources.addPayload(1, "a");
  resources.addPayload(2, "b");
  RecordingChannels channels;
  RecordingProgress progress;
  // Once the run has made bin and written into it, bin is swapped for a link to outside.
  progress.actionBefore = 2;
  progress.action = [&] {
    fs::rename(target / "bin", directory.path() / "moved");
    fs::create_directory_symlink(outside, target / "bin");
  };

  const TableExtraction result = extractFileTable(
      resources, channels, target, {{1, L"bin\\a.txt"}, {2, L"bin\\b.txt"}}, progress);

  EXPECT_EQ(result.outcome, TableExtraction::Outcome::complete);
  EXPECT_FALSE(fs::is_symlink(target / "bin"));
  EXPECT_EQ(readFile(target / "bin" / "b.txt"), "b");
  EXPECT_EQ(readFile(outside / "b.txt"), "outside, must stay");
}
