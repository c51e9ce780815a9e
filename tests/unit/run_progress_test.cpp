// The run as the progress window sees it: range, positions and texts, and what a cancel does.
#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "packager/configuration_writer.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

const std::map<std::uint32_t, std::wstring> threeFiles{
    {901, L"launcher.exe"}, {902, L"setup.exe"}, {903, L"setup.msi"}};

std::string contentOf(std::uint32_t id) { return "payload " + std::to_string(id); }

// A package with the given files whose target directory is a fresh one under the temporary
// directory; the directory is gone again after each test.
class RunProgress : public testing::Test {
 protected:
  RunProgress()
      : target_(fs::temp_directory_path() / fs::unique_path("sfx-progress-%%%%-%%%%-%%%%")) {}
  ~RunProgress() override { fs::remove_all(target_); }

  void package(const std::map<std::uint32_t, std::wstring>& files) {
    SfxConfiguration configuration;
    configuration.files = files;
    configuration.targetDirectory = target_.wstring();
    configuration.launchFile = L"launcher.exe";
    fake_.resources.add(configurationResourceType, configurationResourceName,
                        zlibStream(writeConfiguration(configuration)));
    for (const auto& entry : files) {
      fake_.resources.addPayload(static_cast<std::uint16_t>(entry.first), contentOf(entry.first));
    }
  }
  int runExtractMode() { return fake_.run(L"--extract=" + target_.wstring()); }
  int runNormalMode() { return fake_.run(L""); }
  const std::vector<std::wstring>& windowCalls() const { return fake_.progressWindows.calls; }

  FakePlatform fake_;
  const fs::path target_;
};

TEST_F(RunProgress, ThreeFilesCountUpThenComplete) {
  package(threeFiles);
  EXPECT_EQ(runExtractMode(), 0);
  const std::vector<std::wstring> expected{L"open",
                                           L"range 0..3",
                                           L"position 1",
                                           L"status Extracting file 1 of 3...",
                                           L"position 2",
                                           L"status Extracting file 2 of 3...",
                                           L"position 3",
                                           L"status Extracting file 3 of 3...",
                                           L"status Extraction complete.",
                                           L"close",
                                           L"destroyed"};
  EXPECT_EQ(windowCalls(), expected);
  for (const auto& [id, name] : threeFiles) EXPECT_EQ(readFile(target_ / name), contentOf(id));
  ASSERT_EQ(fake_.channels.boxes.size(), 1u);
  EXPECT_EQ(fake_.channels.boxes[0].text, L"All files extracted to '" + target_.wstring() + L"'.");
}

TEST_F(RunProgress, EmptyTableOpensWithEmptyRangeAndCompletesAtOnce) {
  package({});
  EXPECT_EQ(runExtractMode(), 0);
  const std::vector<std::wstring> expected{L"open", L"range 0..0", L"status Extraction complete.",
                                           L"close", L"destroyed"};
  EXPECT_EQ(windowCalls(), expected);
  ASSERT_EQ(fake_.channels.boxes.size(), 1u);
  EXPECT_EQ(fake_.channels.boxes[0].caption, L"Extraction complete");
}

// The click made while file 2 is written is seen by the poll before file 3.
TEST_F(RunProgress, CancelBeforeFileThreeInExtractModeKeepsTwoFilesAndEndsWithOne) {
  package(threeFiles);
  fake_.progressWindows.cancelAtPoll = 3;
  EXPECT_EQ(runExtractMode(), 1);
  const std::vector<std::wstring> expected{L"open",
                                           L"range 0..3",
                                           L"position 1",
                                           L"status Extracting file 1 of 3...",
                                           L"position 2",
                                           L"status Extracting file 2 of 3...",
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
