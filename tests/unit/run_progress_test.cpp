// The run as the progress window sees it: range, positions and texts, and what a cancel does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <cwchar>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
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

// Checks the window's calls of a run that completes: opened, the line counting up from file 1
// to the last of count, the bar moving forward through positions out of 10000 that sums of
// whole files give (each file is written in one block, and the workers finish them in any
// order) to the end, and the run's last line.
void expectCountingUp(const std::vector<std::wstring>& calls, unsigned count,
                      const std::vector<unsigned>& filePositions) {
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], L"open");
  EXPECT_EQ(calls[1], L"range 0..10000");
  EXPECT_EQ(calls[2], L"status Extracting file 1 of " + std::to_wstring(count) + L"...");
  EXPECT_EQ(std::vector<std::wstring>(calls.end() - 3, calls.end()),
            (std::vector<std::wstring>{L"status Extraction complete.", L"close", L"destroyed"}));
  std::set<unsigned> sums = {0};
  for (const unsigned position : filePositions) {
    std::set<unsigned> more = sums;
    for (const unsigned sum : sums) more.insert(sum + position);
    sums = more;
  }
  unsigned number = 0;
  std::vector<unsigned> positions;
  std::wstring lastLine;
  for (auto call = calls.begin() + 2; call != calls.end() - 3; ++call) {
    unsigned n = 0, of = 0;
    if (swscanf(call->c_str(), L"status Extracting file %u of %u...", &n, &of) == 2) {
      EXPECT_EQ(of, count);
      EXPECT_GT(n, number) << "the line repeats or goes back";
      number = n;
    } else if (call->rfind(L"position ", 0) == 0) {
      positions.push_back(static_cast<unsigned>(std::stoul(call->substr(9))));
      EXPECT_EQ(sums.count(positions.back()), 1u) << positions.back();
    } else {
      ADD_FAILURE() << "unexpected call: " << testing::PrintToString(*call);
    }
  }
  EXPECT_EQ(number, count);
  ASSERT_FALSE(positions.empty());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 10000u);
}

// Payload resources of which one ID's lookup waits until released (or five seconds have passed,
// so that a fault shows as a failed expectation, not a hang): the workers write the files after
// it first.
class HeldResources final : public ResourceFinder {
 public:
  HeldResources(const ResourceFinder& resources, std::uint16_t held)
      : resources_(resources), held_(held) {}
  void release() { released_.store(true); }
  bool released() const { return released_.load(); }

  std::optional<ResourceBytes> find(const ResourceKey& type,
                                    const ResourceKey& name) const override {
    const auto* id = std::get_if<std::uint16_t>(&name);
    if (type == payloadResourceType && id && *id == held_) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!released_.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return resources_.find(type, name);
  }

 private:
  const ResourceFinder& resources_;
  const std::uint16_t held_;
  std::atomic<bool> released_{false};
};

// The platform with other resources.
Platform withResources(const Platform& platform, const ResourceFinder& resources) {
  return {resources,
          platform.channels,
          platform.environment,
          platform.ansi,
          platform.progressWindows,
          platform.processes,
          platform.directories,
          platform.remover,
          platform.records,
          platform.sleeper,
          platform.systemErrors,
          platform.logFiles,
          platform.clock};
}

// A package with the given files whose target directory is a fresh one under the temporary
// directory; the directory is gone again after each test.
class RunProgress : public testing::Test {
 protected:
  RunProgress()
      : target_(windowsAbsolute(fs::temp_directory_path() /
                                fs::unique_path("sfx-progress-%%%%-%%%%-%%%%"))) {}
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
    if (withSizes) {
      expectCountingUp(windowCalls(), 3, {100, 1900, 8000});
    } else {
      // The position is rounded down from the sum of the compressed bytes written.
      std::vector<unsigned> positions;
      for (unsigned taken = 0; taken < 8; ++taken) {
        std::uint64_t sum = 0;
        for (unsigned file = 0; file < 3; ++file)
          if (taken & (1u << file)) sum += compressed[file];
        positions.push_back(static_cast<unsigned>(sum * 10000 / total));
      }
      // Every sum of files, given as positions whose own sums are only checked against these.
      std::vector<std::wstring> calls = windowCalls();
      for (const std::wstring& call : calls) {
        if (call.rfind(L"position ", 0) != 0) continue;
        const auto position = static_cast<unsigned>(std::stoul(call.substr(9)));
        EXPECT_NE(std::find(positions.begin(), positions.end(), position), positions.end())
            << position;
      }
      calls.erase(std::remove_if(calls.begin(), calls.end(),
                                 [](const std::wstring& call) {
                                   return call.rfind(L"position ", 0) == 0 &&
                                          call != L"position 10000";
                                 }),
                  calls.end());
      expectCountingUp(calls, 3, {10000});
    }
  }
  int runNormalMode() { return fake_.run(L""); }
  const std::vector<std::wstring>& windowCalls() const { return fake_.progressWindows.calls; }

  FakePlatform fake_;
  const fs::path target_;
};

TEST_F(RunProgress, ThreeFilesCountUpThenComplete) {
  package(threeFiles);
  EXPECT_EQ(runExtractMode(), 0);
  expectCountingUp(windowCalls(), 3, {3333, 3333, 3334});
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

// A file that fails after later ones were written: those go again, and the line, which named a
// later file meanwhile, stays at the highest it named until the failure's box, rather than
// counting down to the failed file as if something were undone.
TEST_F(RunProgress, TheLineNeverCountsDownWhenAFileFailsAfterLaterOnesWereWritten) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one thread writes in table order";
  package({{1, L"a.dat"}, {2, L"b.dat"}, {3, L"c.dat"}, {4, L"d.dat"}, {5, L"e.dat"}});
  fake_.resources.add(payloadResourceType, std::uint16_t{2}, std::string("\x78\xDA\xFF\xFF", 4));
  HeldResources resources(fake_.resources, 2);
  fake_.progressWindows.onCall = [&](const std::wstring& call) {
    unsigned n = 0, of = 0;
    if (swscanf(call.c_str(), L"status Extracting file %u of %u...", &n, &of) == 2 && n > 2)
      resources.release();
  };
  Platform platform = withResources(fake_.platform, resources);
  EXPECT_EQ(withinDeadline("the run",
                           [&] { return runStub(platform, L"--extract=" + target_.wstring()); }),
            2);
  EXPECT_TRUE(resources.released()) << "no line named a file after the second";
  unsigned highest = 0;
  for (const std::wstring& call : windowCalls()) {
    unsigned n = 0, of = 0;
    if (swscanf(call.c_str(), L"status Extracting file %u of %u...", &n, &of) != 2) continue;
    EXPECT_GT(n, highest) << "the line repeats or counts down: " << testing::PrintToString(call);
    highest = std::max(highest, n);
  }
  ASSERT_EQ(fake_.channels.boxes.size(), 1u);
  EXPECT_EQ(fake_.channels.boxes[0].caption, L"Unable to extract file");
  // The failed file stays as far as it was written, nothing of a damaged stream.
  EXPECT_EQ(treeUnder(target_),
            (std::map<std::string, std::string>{{"a.dat", contentOf(1)}, {"b.dat", ""}}));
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
      const fs::path target =
          windowsAbsolute(fs::temp_directory_path() / fs::unique_path("sfx-caption-%%%%-%%%%"));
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

// The first poll comes before any file is handed out: a click there writes nothing.
TEST_F(RunProgress, CancelBeforeTheFirstFileInExtractModeWritesNothingAndEndsWithOne) {
  package(threeFiles);
  fake_.progressWindows.cancelAtPoll = 1;
  EXPECT_EQ(runExtractMode(), 1);
  const std::vector<std::wstring> expected{
      L"open",  L"range 0..10000", L"status Extracting file 1 of 3...", L"status Cancelled.",
      L"close", L"destroyed"};
  EXPECT_EQ(windowCalls(), expected);
  EXPECT_TRUE(fs::is_empty(target_));
  EXPECT_TRUE(fake_.channels.boxes.empty());
  EXPECT_TRUE(fake_.processes.starts.empty());
}

// A cancelled installation is not started, and its directory is removed.
TEST_F(RunProgress, CancelInNormalModeStartsNothingAndRemovesTheDirectory) {
  package(threeFiles);
  fake_.progressWindows.cancelAtPoll = 1;
  EXPECT_EQ(runNormalMode(), 1);
  ASSERT_GE(windowCalls().size(), 3u);
  EXPECT_EQ(windowCalls()[windowCalls().size() - 3], L"status Cancelled.");
  EXPECT_TRUE(fake_.processes.starts.empty());
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(fake_.channels.boxes.empty());
}

// A click that comes once the bar is full, every file written, still cancels: in extract mode
// the files stay, whole, with no box saying they were extracted; in normal mode the setup is not
// started and the run's directory goes. The extraction itself counts as complete then, so only
// the run's last look at Cancel sees it.
TEST_F(RunProgress, CancelOnceEveryFileIsWrittenStillCancelsInExtractMode) {
  package(threeFiles);
  fake_.progressWindows.onCall = [this](const std::wstring& call) {
    if (call == L"position 10000") fake_.progressWindows.cancelAtPoll = 1;
  };
  EXPECT_EQ(runExtractMode(), 1);
  ASSERT_GE(windowCalls().size(), 3u);
  EXPECT_EQ(windowCalls()[windowCalls().size() - 3], L"status Cancelled.");
  for (const auto& [id, name] : threeFiles) EXPECT_EQ(readFile(target_ / name), contentOf(id));
  EXPECT_TRUE(fake_.channels.boxes.empty());
}

// A Cancel that only the run's look after the extraction's last report sees: the workers were
// done and no report was told of it; it cancels all the same.
TEST_F(RunProgress, ACancelSeenOnlyAfterTheLastReportKeepsTheFilesWithoutABox) {
  package(threeFiles);
  fake_.progressWindows.cancelAtLookAfterReports = true;
  EXPECT_EQ(runExtractMode(), 1);
  for (const auto& [id, name] : threeFiles) EXPECT_EQ(readFile(target_ / name), contentOf(id));
  EXPECT_TRUE(fake_.channels.boxes.empty());
}

TEST_F(RunProgress, ACancelSeenOnlyAfterTheLastReportStartsNoSetup) {
  package(threeFiles);
  fake_.progressWindows.cancelAtLookAfterReports = true;
  EXPECT_EQ(runNormalMode(), 1);
  EXPECT_TRUE(fake_.processes.starts.empty());
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(RunProgress, CancelOnceEveryFileIsWrittenStartsNoSetupInNormalMode) {
  package(threeFiles);
  fake_.progressWindows.onCall = [this](const std::wstring& call) {
    if (call == L"position 10000") fake_.progressWindows.cancelAtPoll = 1;
  };
  EXPECT_EQ(runNormalMode(), 1);
  EXPECT_TRUE(fake_.processes.starts.empty());
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(fake_.channels.boxes.empty());
}

}  // namespace
