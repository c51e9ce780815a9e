// Normal-mode runs that fail, run as a user would: each ends with its code and a text in the
// system's words, and leaves nothing of the run behind and the user's files as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "packager/compression.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

struct Scenario {
  const char* name;
  /// The target directory as configured; %SFX_E2E_DIR% is the scratch directory.
  std::wstring targetDirectory = L"%SFX_E2E_DIR%\\pkg";
  std::wstring launchFile = L"setup.exe";
  /// Payload content by ID, and the name of each in the table.
  std::map<std::uint32_t, std::wstring> files;
  std::map<std::uint32_t, std::string> payloads;
  std::map<std::uint32_t, std::string> streams;
  std::uint32_t exitCode = 2;
  std::wstring caption;
  /// The box's text, given the scratch directory.
  std::function<std::wstring(const std::wstring& scratch)> text;
  /// The SFXSIZES records the package carries; none for a package without them.
  std::optional<FileSizes> sizes = std::nullopt;
  /// The package's argument text.
  std::wstring arguments = L"";
};

RunRecord runPackage(const fs::path& scratch, const fs::path& package, const Scenario& scenario,
                     const std::vector<std::pair<std::wstring, std::wstring>>& extra = {}) {
  SfxConfiguration configuration;
  configuration.targetDirectory = scenario.targetDirectory;
  configuration.launchFile = scenario.launchFile;
  configuration.files = scenario.files;
  buildPackage(stubPath(), package,
               PackageContents{configuration, scenario.payloads, scenario.sizes}, scenario.streams);
  RunRequest request = requestFromScratch(package, scratch);
  request.arguments = scenario.arguments;
  request.environment.insert(request.environment.end(), extra.begin(), extra.end());
  request.watchDescendants = true;
  return runWatched(request);
}

// Checks the ending the scenario asks of the run: its exit code and, when the scenario gives a
// text, its one box with the caption and that text.
void expectEnding(const RunRecord& record, const Scenario& scenario, const fs::path& scratch,
                  const std::string& context) {
  ASSERT_TRUE(record.finished) << context;
  EXPECT_EQ(record.exitCode, scenario.exitCode) << context;
  if (scenario.text) {
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, scenario.caption) << context;
    EXPECT_EQ(record.boxes[0].text, scenario.text(scratch.wstring())) << context;
  }
}

// Checks that the directory holds the entries alone, the user's file among them as it was
// written, and that no run record names a place in it.
void expectLeftAsItWas(const fs::path& directory, const std::vector<std::wstring>& entries,
                       const std::string& context) {
  EXPECT_EQ(entriesUnder(directory), entries) << context;
  EXPECT_EQ(readFile(directory / L"users-file.txt"), "the user's");
  EXPECT_TRUE(recordsBelow(directory).empty()) << context;
}

// Bytes that do not compress, so that the payload takes its whole size on the drive.
std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

std::string damagedStream() {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  std::string stream = compressZlib(data);
  stream.resize(stream.size() / 2);
  return stream;
}

}  // namespace

TEST(FailedRun, EveryEndingLeavesNothingOfTheRunAndSaysWhatWentWrong) {
  const std::string setup = readFile(innerSetupPath());
  std::vector<Scenario> scenarios;
  scenarios.push_back(
      {"launch file missing",
       L"%SFX_E2E_DIR%\\pkg",
       L"missing.exe",
       {{1, L"setup.exe"}},
       {{1, setup}},
       {},
       2,
       L"Unable to launch application.",
       [](const std::wstring& s) { return launchFailedText(s + L"\\pkg\\missing.exe", 2); }});
  scenarios.push_back(
      {"launch file not a program",
       L"%SFX_E2E_DIR%\\pkg",
       L"readme.txt",
       {{1, L"readme.txt"}},
       {{1, "not a program\r\n"}},
       {},
       2,
       L"Unable to launch application.",
       [](const std::wstring& s) { return launchFailedText(s + L"\\pkg\\readme.txt", 193); }});
  scenarios.push_back({"launch file a directory", L"%SFX_E2E_DIR%\\pkg", L"data",
                       {{1, L"data\\inside.txt"}}, {{1, "in a directory"}}, {}, 2,
                       L"Unable to launch application.", [](const std::wstring& s) {
                         // Windows refuses a directory with access denied; Wine 8 with an
                         // invalid handle.
                         const DWORD error = unixPathOf(L"C:\\").empty() ? 5 : 6;
                         return launchFailedText(s + L"\\pkg\\data", error);
                       }});
  scenarios.push_back({"stream missing", L"%SFX_E2E_DIR%\\pkg", L"setup.exe",
                       {{1, L"setup.exe"}, {2, L"data\\b.dat"}}, {{1, setup}}, {}, 2,
                       L"Unable to extract file", [](const std::wstring& s) {
                         return L"Failed to extract file '" + s +
                                L"\\pkg\\data\\b.dat' with resource ID 2.";
                       }});
  scenarios.push_back({"stream damaged", L"%SFX_E2E_DIR%\\pkg", L"setup.exe",
                       {{1, L"setup.exe"}, {2, L"b.dat"}}, {{1, setup}}, {{2, damagedStream()}},
                       2, L"Unable to extract file", [](const std::wstring& s) {
                         return L"Failed to extract file '" + s +
                                L"\\pkg\\b.dat' with resource ID 2 (the package is damaged: its "
                                L"compressed data ends before the file does).";
                       }});
  scenarios.push_back({"a name part Windows cannot create", L"%SFX_E2E_DIR%\\pkg", L"setup.exe",
                       {{1, L"setup.exe"}, {2, L"d\\" + std::wstring(256, L'i')}},
                       {{1, setup}, {2, "never written"}}, {}, 2, L"Unable to extract file",
                       [](const std::wstring& s) {
                         return L"Failed to extract file '" + s + L"\\pkg\\d\\" +
                                std::wstring(256, L'i') + L"' with resource ID 2.";
                       }});
  scenarios.push_back({"two IDs of one resource", L"%SFX_E2E_DIR%\\pkg", L"setup.exe",
                       {{5, L"setup.exe"}, {65541, L"b.txt"}}, {{5, setup}}, {}, 2,
                       L"Unable to extract file", [](const std::wstring& s) {
                         return L"Failed to extract file '" + s +
                                L"\\pkg\\b.txt' with resource ID 65541.";
                       }});
  scenarios.push_back({"target too long", L"%SFX_E2E_DIR%\\" + std::wstring(300, L'x'),
                       L"setup.exe", {{1, L"setup.exe"}}, {{1, setup}}, {}, 2,
                       L"Unable to extract files", [](const std::wstring& s) {
                         const std::wstring target = s + L"\\" + std::wstring(300, L'x');
                         return L"The target directory '" + target + L"' is too long (" +
                                std::to_wstring(target.size()) + L" characters; at most " +
                                std::to_wstring(259 - 5 - 1 - 9) + L").";
                       }});
  // Made below sfxpack's checks: the stub judges the target's components as sfxpack does,
  // before it makes any parent.
  for (const auto& [target, component] :
       {std::pair<std::wstring, std::wstring>{L"%SFX_E2E_DIR%\\new\\CON", L"CON"},
        {L"%SFX_E2E_DIR%\\new\\nul.txt\\x", L"nul.txt"},
        {L"%SFX_E2E_DIR%\\My App.", L"My App."},
        {L"%SFX_E2E_DIR%\\a|b", L"a|b"}}) {
    scenarios.push_back({"a target Windows cannot make",
                         target,
                         L"setup.exe",
                         {{1, L"setup.exe"}},
                         {{1, setup}},
                         {},
                         2,
                         L"Unable to extract files",
                         [target = target, component = component](const std::wstring&) {
                           return L"The target directory '" + target +
                                  L"' cannot be created: Windows makes no folder named '" +
                                  component + L"'.";
                         }});
  }
  // Windows leaves the reference as written, which would make the target below the package's
  // current directory, the scratch directory here.
  scenarios.push_back({"a reference the machine does not define", L"%SFX_E2E_NO_SUCH_VAR%\\App",
                       L"setup.exe", {{1, L"setup.exe"}}, {{1, setup}}, {}, 2,
                       L"Unable to extract files", [](const std::wstring&) {
                         return std::wstring(L"The target directory '%SFX_E2E_NO_SUCH_VAR%\\App' "
                                             L"is not an absolute path (it is relative).");
                       }});
  scenarios.push_back({"missing parents two levels deep, the setup's own end",
                       L"%SFX_E2E_DIR%\\My Company\\Apps\\pkg", L"setup.exe",
                       {{1, L"setup.exe"}}, {{1, setup}}, {}, 0, L"", nullptr});

  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    ScratchDirectory scratch;
    writeFile(scratch.path() / L"users-file.txt", "the user's");
    const fs::path package = scratch.path() / L"package.exe";

    const RunRecord record = runPackage(scratch.path(), package, scenario);

    const std::string context = describeNarrow(record);
    ASSERT_NO_FATAL_FAILURE(expectEnding(record, scenario, scratch.path(), context));
    expectLeftAsItWas(scratch.path(), {L"package.exe", L"users-file.txt"}, context);
  }
}

// A drive too small for the payload: the write fails with the system's reason, and what was
// written is removed again, so the drive is as empty as before.
TEST(FailedRun, AFullDriveIsReportedAndLeftEmpty) {
  ScratchDirectory scratch;
  if (winePrefix().empty()) GTEST_SKIP() << "not under Wine with a known prefix";
  const SmallDrive drive(scratch.path(), 1);
  // Run as root, as the tests are, a drive must be had: a skip would hide the case.
  ASSERT_EQ(drive.mounting().status, 0) << drive.mounting().output;
  writeFile(fs::path(L"Q:\\users-file.txt"), "the user's");

  // The launch is never reached: a small file stands in for the setup.
  Scenario scenario{"full drive",
                    L"Q:\\pkg",
                    L"setup.exe",
                    {{1, L"setup.exe"}, {2, L"big.bin"}},
                    {{1, "MZ"}, {2, incompressible(3 * 1024 * 1024)}},
                    {},
                    2,
                    L"Unable to extract file",
                    [](const std::wstring&) {
                      const std::wstring file = L"Q:\\pkg\\big.bin";
                      return L"Failed to extract file '" + file +
                             L"' with resource ID 2 (error 112 - " + systemWords(112, file) + L").";
                    }};
  const fs::path package = scratch.path() / L"package.exe";

  const RunRecord record = runPackage(scratch.path(), package, scenario);

  const std::string context = describeNarrow(record);
  ASSERT_NO_FATAL_FAILURE(expectEnding(record, scenario, scratch.path(), context));
  expectLeftAsItWas(SmallDrive::root(), {L"users-file.txt"}, context);
}

// With the sizes known, a payload larger than the target's volume has free is refused before
// anything is written, in either mode: the drive holds what it held, and no directory. Free
// space is asked of the volume itself, for a target whose parents do not exist yet too.
TEST(FailedRun, APayloadLargerThanTheDriveIsRefusedBeforeAnythingIsWritten) {
  ScratchDirectory scratch;
  if (winePrefix().empty()) GTEST_SKIP() << "not under Wine with a known prefix";
  const SmallDrive drive(scratch.path(), 1);
  ASSERT_EQ(drive.mounting().status, 0) << drive.mounting().output;
  // One page of the tmpfs: 1020 KiB stay free.
  writeFile(SmallDrive::root() / L"users-file.txt", "the user's");

  // 3 MiB in all: the setup's two bytes and the rest.
  const std::size_t bigSize = 3 * 1024 * 1024 - 2;
  const std::string big = incompressible(bigSize);
  const struct {
    const char* name;
    std::wstring targetDirectory;
    std::wstring arguments;
    std::wstring shownTarget;
  } cases[] = {
      {"normal mode", L"Q:\\pkg", L"", L"Q:\\pkg"},
      {"extract mode, below missing parents", L"%SFX_E2E_DIR%\\pkg", L"--extract=Q:\\out\\deeper",
       L"Q:\\out\\deeper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario{c.name,
                      c.targetDirectory,
                      L"setup.exe",
                      {{1, L"setup.exe"}, {2, L"big.bin"}},
                      {{1, "MZ"}, {2, big}},
                      {},
                      2,
                      L"Unable to extract files",
                      [&c](const std::wstring&) {
                        return L"There is not enough space on '" + c.shownTarget +
                               L"' (3.0 MB needed, 1020.0 KB free).";
                      },
                      FileSizes{{1, 2}, {2, bigSize}},
                      c.arguments};
    const fs::path package = scratch.path() / L"package.exe";

    const RunRecord record = runPackage(scratch.path(), package, scenario);

    const std::string context = describeNarrow(record);
    ASSERT_NO_FATAL_FAILURE(expectEnding(record, scenario, scratch.path(), context));
    EXPECT_EQ(record.windowsShown, std::vector<std::wstring>{L"#32770"}) << context;
    expectLeftAsItWas(SmallDrive::root(), {L"users-file.txt"}, context);
  }
}

// A run killed in the middle of its extraction leaves its directory and its record; the next
// run of any package removes that directory and drops the record, and leaves the rest alone.
TEST(FailedRun, WhatAKilledRunLeftIsReclaimedByTheNextRun) {
  ScratchDirectory scratch;
  writeFile(scratch.path() / L"users-file.txt", "the user's");
  const fs::path killedDirectory = scratch.path() / L"killed";
  ASSERT_TRUE(
      killWhileExtracting(scratch.path() / L"killed-package.exe", scratch.path(), L"killed"));
  ASSERT_TRUE(fs::exists(killedDirectory / L"first.txt"));
  ASSERT_FALSE(fs::exists(killedDirectory / L"setup.exe")) << "killed too late";
  ASSERT_EQ(recordsBelow(killedDirectory).size(), 1u);

  Scenario next{"the next run", L"%SFX_E2E_DIR%\\next", L"setup.exe", {{1, L"setup.exe"}},
                {{1, readFile(innerSetupPath())}}, {}, 0, L"", nullptr};
  const RunRecord record = runPackage(scratch.path(), scratch.path() / L"next.exe", next);

  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_EQ(entriesUnder(scratch.path()),
            (std::vector<std::wstring>{L"killed-package.exe", L"next.exe", L"users-file.txt"}))
      << context;
  EXPECT_TRUE(recordsBelow(scratch.path()).empty()) << context;
}

// No other program can move the run's directory away (to put something else in its place for
// the cleanup to remove) while the run uses it: not while a file is written into it, when
// nothing but the run's own hold keeps it, nor while the setup runs there.
TEST(FailedRun, TheRunsDirectoryCannotBeMovedWhileTheRunUsesIt) {
  ScratchDirectory scratch;
  const fs::path target = scratch.path() / L"pkg";
  Scenario scenario{"held", L"%SFX_E2E_DIR%\\pkg", L"setup.exe",
                    {{1, L"setup.exe"}, {2, L"large.bin"}},
                    {{1, readFile(innerSetupPath())}, {2, std::string(300u * 1024 * 1024, '\0')}},
                    {}, 0, L"", nullptr};
  std::vector<DWORD> moveErrors;
  std::thread mover([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto tryMove = [&] {
      const bool moved = MoveFileW(target.c_str(), (scratch.path() / L"moved away").c_str()) != 0;
      moveErrors.push_back(moved ? 0 : GetLastError());
    };
    while (!fs::exists(target / L"large.bin") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    tryMove();
    // The setup runs for two seconds once the large file is complete.
    boost::system::error_code ignored;
    while (fs::file_size(target / L"large.bin", ignored) < 300u * 1024 * 1024 &&
           fs::exists(target) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    tryMove();
  });
  const RunRecord record = runPackage(scratch.path(), scratch.path() / L"package.exe", scenario,
                                      {{inner_setup::delayVariable, L"2000"}});
  mover.join();
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
  EXPECT_EQ(moveErrors, (std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}))
      << context;
  EXPECT_FALSE(fs::exists(target)) << context;
  EXPECT_FALSE(fs::exists(scratch.path() / L"moved away")) << context;
}
