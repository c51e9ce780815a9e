// The SFXSIZES resource and what the run does with it: the sizes read back only when they match
// the file table, and a payload larger than the free space is refused before anything is
// written, in readable units.
#include "payload/file_sizes.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>

#include "packager/file_sizes_writer.h"
#include "report/messages.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

const std::map<std::uint32_t, std::wstring> table{{1, L"a.txt"}, {2, L"b.txt"}, {70000, L"c"}};

TEST(FileSizes, ReadBackOnlyWhenTheyAreExactlyTheTablesFiles) {
  const FileSizes sizes{{1, 5}, {2, 0}, {70000, 0x123456789ABull}};
  const std::string written = writeFileSizes(sizes);
  EXPECT_EQ(written.size(), 3 * fileSizeRecordBytes);
  EXPECT_EQ(written.substr(0, 12), std::string("\1\0\0\0\5\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(parseFileSizes(written, table), sizes);

  const struct {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"nothing", ""},
      {"one record short", written.substr(0, 24)},
      {"a record cut off", written.substr(0, 35)},
      {"a record too many", written + written.substr(0, 12)},
      {"another ID", writeFileSizes({{1, 5}, {3, 0}, {70000, 1}})},
      {"the IDs out of order", written.substr(12, 12) + written.substr(0, 12) + written.substr(24)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseFileSizes(c.bytes, table), std::nullopt);
  }
  EXPECT_EQ(parseFileSizes("", {}), FileSizes{});
  EXPECT_EQ(totalSize({{1, ~0ull}, {2, 5}}), ~0ull);
}

TEST(FileSizes, ASizeReadsInOneDecimalRoundedTheWayThatKeepsAShortfallVisible) {
  const struct {
    std::uint64_t bytes;
    const wchar_t* up;
    const wchar_t* down;
  } cases[] = {
      {0, L"0 bytes", L"0 bytes"},
      {1, L"1 byte", L"1 byte"},
      {1023, L"1023 bytes", L"1023 bytes"},
      {1024, L"1.0 KB", L"1.0 KB"},
      {1025, L"1.1 KB", L"1.0 KB"},
      {3355443, L"3.2 MB", L"3.1 MB"},  // 3.19999... MB
      {3355444, L"3.3 MB", L"3.2 MB"},
      {1048576ull * 1024 * 5, L"5.0 GB", L"5.0 GB"},
      {1048576ull * 1048576 * 2048, L"2048.0 TB", L"2048.0 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatByteSize(c.bytes, true), c.up);
    EXPECT_EQ(formatByteSize(c.bytes, false), c.down);
  }
}

// A payload of 3 MiB and a byte on a volume with less free: both modes refuse it before they
// make any directory; with room enough, or without the sizes, the run goes on.
TEST(FileSizes, APayloadThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
  const std::uint64_t payload = 3 * 1048576 + 1;
  const struct {
    const char* what;
    bool extract;
    bool withSizes;
    std::optional<std::uint64_t> free;
    bool refused;
  } cases[] = {
      {"normal mode, too little", false, true, payload - 1, true},
      {"extract mode, too little", true, true, 1048576, true},
      {"exactly enough", false, true, payload, false},
      {"the system cannot say", true, true, std::nullopt, false},
      {"no sizes recorded", false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path target = scratch.path() / "new" / "pkg";
    FakePlatform run;
    addSizedPackage(run.resources, target.wstring(), payload - 1, c.withSizes);
    run.directories.free = c.free;

    const int exitCode = run.run(c.extract ? L"--extract=" + target.wstring() : L"");

    if (!c.refused) {
      EXPECT_EQ(exitCode, 0);
      continue;
    }
    EXPECT_EQ(exitCode, 2);
    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_EQ(run.channels.boxes[0].caption, L"Unable to extract files");
    EXPECT_EQ(run.channels.boxes[0].text, L"There is not enough space on '" + target.wstring() +
                                              L"' (3.1 MB needed, " +
                                              formatByteSize(*c.free, false) + L" free).");
    EXPECT_EQ(run.directories.freeSpaceAsked, std::vector<std::wstring>{target.wstring()});
    EXPECT_TRUE(run.directories.attempts.empty());
    EXPECT_TRUE(run.progressWindows.calls.empty());
    EXPECT_FALSE(fs::exists(scratch.path() / "new"));
  }
}

}  // namespace
