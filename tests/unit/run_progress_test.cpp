// The run as the progress window sees it: range, positions and texts, and what a cancel does.
#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packager/configuration_writer.h"
#include "packager/file_sizes_writer.h"
#include "packager/package_options_writer.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

const std::map<std::uint32_t, std::wstring> threeFiles{
    {901, L"launcher.exe"}, {902, L"setup.exe"}, {903, L"setup.msi"}};

std::string contentOf(std::uint32_t id) { return "payload " + std::to_string(id); }

// The window's calls as the bar reads them, of the expected positions out of 10000.
std::vector<std::wstring> threeFileCalls(unsigned first, unsigned second, unsigned third) {
  return {L"open",
          L"range 0..10000",
          L"status Extracting file 1 of 3...",
          L"position " + std::to_wstring(first),
          L"status Extracting file 2 of 3...",
          L"position " + std::to_wstring(second),
          L"status Extracting file 3 of 3...",
          L"position " + std::to_wstring(third),
          L"status Extraction complete.",
          L"close",
          L"destroyed"};
}

// A package with the given files whose target directory is a fresh one under the temporary
// directory; the directory is gone again after each test.
class RunProgress : public testing::Test {
 protected:
  RunProgress()
      : target_(fs::temp_directory_path() / fs::unique_path("sfx-progress-%%%%-%%%%-%%%%")) {}
  ~RunProgress() override { fs::remove_all(target_); }

  // With withSizes, the package records each file's size, so the bar measures bytes written.
  void package(const std::map<std::uint32_t, std::wstring>& files, bool withSizes = true) {
    SfxConfiguration configuration;
    configuration.files = files;
    configuration.targetDirectory = target_.wstring();
    configuration.launchFile = L"launcher.exe";
    fake_.resources.add(configurationResourceType, configurationResourceName,
                        zlibStream(writeConfiguration(configuration)));
    FileSizes sizes;
    for (const auto& entry : files) {
      fake_.resources.addPayload(static_cast<std::uint16_t>(entry.first), contentOf(entry.first));
      sizes[entry.first] = contentOf(entry.first).size();
    }
    if (withSizes) fake_.resources.add(sizesResourceType, sizesResourceName, writeFileSizes(sizes));
  }
  int runExtractMode() { return fake_.run(L"--extract=" + target_.wstring()); }

  // Packs three uneven files, one byte, nineteen bytes and eighty, and extracts them: the bar
  // stands at the share of the payload's bytes written, by the recorded sizes, or, in a package
  // without them, by the compressed bytes taken.
  void expectShareOfBytes(bool withSizes) {
    const std::string contents[] = {"x", std::string(19, 'y'), payloadData(80, 7)};
    SfxConfiguration configuration;
    configuration.files = threeFiles;
    configuration.targetDirectory = target_.wstring();
    configuration.launchFile = L"launcher.exe";
    fake_.resources.addConfiguration(configuration);
    FileSizes sizes;
    std::uint64_t compressed[3];
    unsigned index = 0;
    for (const auto& entry : threeFiles) {
      fake_.resources.addPayload(static_cast<std::uint16_t>(entry.first), contents[index]);
      compressed[index] = zlibStream(contents[index]).size();
      sizes[entry.first] = contents[index++].size();
    }
    if (withSizes) fake_.resources.add(sizesResourceType, sizesResourceName, writeFileSizes(sizes));
    EXPECT_EQ(runExtractMode(), 0);
    const std::uint64_t total = compressed[0] + compressed[1] + compressed[2];
    const std::vector<std::wstring> expected =
        withSizes
            ? threeFileCalls(100, 2000, 10000)
            : threeFileCalls(static_cast<unsigned>(compressed[0] * 10000 / total),
                             static_cast<unsigned>((compressed[0] + compressed[1]) * 10000 / total),
                             10000);
    EXPECT_EQ(windowCalls(), expected);
  }
  int runNormalMode() { return fake_.run(L""); }
  const std::vector<std::wstring>& windowCalls() const { return fake_.progressWindows.calls; }

  FakePlatform fake_;
  const fs::path target_;
};

TEST_F(RunProgress, ThreeFilesCountUpThenComplete) {
  package(threeFiles);
  EXPECT_EQ(runExtractMode(), 0);
  EXPECT_EQ(windowCalls(), threeFileCalls(3333, 6666, 10000));
  for (const auto& [id, name] : threeFiles) EXPECT_EQ(readFile(target_ / name), contentOf(id));
  ASSERT_EQ(fake_.channels.boxes.size(), 1u);
  EXPECT_EQ(fake_.channels.boxes[0].text, L"All files extracted to '" + target_.wstring() + L"'.");
}

TEST_F(RunProgress, EmptyTableOpensWithEmptyRangeAndCompletesAtOnce) {
  package({});
  EXPECT_EQ(runExtractMode(), 0);
  const std::vector<std::wstring> expected{L"open", L"range 0..10000",
                                           L"status Extraction complete.", L"close", L"destroyed"};
  EXPECT_EQ(windowCalls(), expected);
  ASSERT_EQ(fake_.channels.boxes.size(), 1u);
  EXPECT_EQ(fake_.channels.boxes[0].caption, L"Extraction complete");
}

TEST_F(RunProgress, TheBarIsTheShareOfTheRecordedBytesWritten) {
  expectShareOfBytes(/*withSizes=*/true);
}

TEST_F(RunProgress, WithoutSizesTheBarIsTheShareOfTheCompressedBytesTaken) {
  expectShareOfBytes(/*withSizes=*/false);
}

// The window's caption is the package's title, in either mode; without one (or with options
// that name none) the window keeps the stub's own.
TEST(RunProgressCaption, IsThePackagesTitleWhenItHasOne) {
  const struct {
    const char* what;
    std::optional<std::wstring> title;  // none: no SFXOPTIONS resource
    std::wstring opened;
  } cases[] = {
      {"no options", std::nullopt, L"open"},
      {"options without a title", L"", L"open"},
      {"a title", L"\u03a9mega Suite 3", L"open \u03a9mega Suite 3"},
  };
  for (const bool extractMode : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (extractMode ? ", extract mode" : ", normal mode"));
      const fs::path target = fs::temp_directory_path() / fs::unique_path("sfx-caption-%%%%-%%%%");
      FakePlatform fake;
      SfxConfiguration configuration;
      configuration.files = {{1, L"launcher.exe"}};
      configuration.targetDirectory = target.wstring();
      configuration.launchFile = L"launcher.exe";
      fake.resources.addConfiguration(configuration);
      fake.resources.addPayload(1, "launcher");
      if (c.title) {
        PackageOptions options;
        options.setupArguments = L"/S";
        options.title = *c.title;
        fake.resources.add(optionsResourceType, optionsResourceName, writePackageOptions(options));
      }
      fake.run(extractMode ? L"--extract=" + target.wstring() : L"");
      fs::remove_all(target);
      ASSERT_FALSE(fake.progressWindows.calls.empty());
      EXPECT_EQ(fake.progressWindows.calls.front(), c.opened);
    }
  }
}

// The click made while file 2 is written is seen by the poll before file 3.
TEST_F(RunProgress, CancelBeforeFileThreeInExtractModeKeepsTwoFilesAndEndsWithOne) {
  package(threeFiles);
  fake_.progressWindows.cancelAtPoll = 3;
  EXPECT_EQ(runExtractMode(), 1);
  const std::vector<std::wstring> expected{L"open",
                                           L"range 0..10000",
                                           L"status Extracting file 1 of 3...",
                                           L"position 3333",
                                           L"status Extracting file 2 of 3...",
                                           L"position 6666",
                                           L"status Cancelled.",
                                           L"close",
                                           L"destroyed"};
  EXPECT_EQ(windowCalls(), expected);
  EXPECT_EQ(readFile(target_ / L"launcher.exe"), contentOf(901));
  EXPECT_EQ(readFile(target_ / L"setup.exe"), contentOf(902));
  EXPECT_FALSE(fs::exists(target_ / L"setup.msi"));
  EXPECT_TRUE(fake_.channels.boxes.empty());
  EXPECT_TRUE(fake_.processes.starts.empty());
}

// A cancelled installation is not started from half its files, and the half is removed.
TEST_F(RunProgress, CancelBeforeFileThreeInNormalModeStartsNothingAndRemovesTheDirectory) {
  package(threeFiles);
  fake_.progressWindows.cancelAtPoll = 3;
  EXPECT_EQ(runNormalMode(), 1);
  ASSERT_GE(windowCalls().size(), 3u);
  EXPECT_EQ(windowCalls()[windowCalls().size() - 3], L"status Cancelled.");
  EXPECT_TRUE(fake_.processes.starts.empty());
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(fake_.channels.boxes.empty());
}

// No poll follows the last file, so a click made while it is written changes nothing.
TEST_F(RunProgress, CancelDuringTheLastFileHasNoEffect) {
  package(threeFiles);
  fake_.progressWindows.cancelAtPoll = 4;
  EXPECT_EQ(runExtractMode(), 0);
  ASSERT_GE(windowCalls().size(), 3u);
  EXPECT_EQ(windowCalls()[windowCalls().size() - 3], L"status Extraction complete.");
  for (const auto& [id, name] : threeFiles) EXPECT_EQ(readFile(target_ / name), contentOf(id));
  ASSERT_EQ(fake_.channels.boxes.size(), 1u);
  EXPECT_EQ(fake_.channels.boxes[0].caption, L"Extraction complete");
}

TEST_F(RunProgress, CancelDuringTheLastFileInNormalModeStillStartsTheSetup) {
  package(threeFiles);
  fake_.progressWindows.cancelAtPoll = 4;
  EXPECT_EQ(runNormalMode(), 0);
  EXPECT_EQ(fake_.processes.starts.size(), 1u);
}

}  // namespace
