// Whole packages extracted by the real stub: the files on disk, the reports of a missing payload,
// of a file table with a name that would leave the target directory, and of a damaged stream, and
// a link in place of a directory.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/pe_resources.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

// Bytes shaped like a program's: stretches of random bytes (which do not compress), of a few
// repeated values and of text, so that the stream is neither trivial nor incompressible.
std::string partlyCompressible(std::size_t size) {
  std::string data;
  data.reserve(size);
  std::uint32_t state = 0x9E3779B9u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  static const std::string text = "Component=Setup; Directory=bin\\tools; Version=1.2.3\r\n";
  while (data.size() < size) {
    const std::size_t length = std::min<std::size_t>(256 + next() % 768, size - data.size());
    switch (next() % 3) {
      case 0:
        for (std::size_t i = 0; i < length; ++i) data += static_cast<char>(next());
        break;
      case 1:
        for (std::size_t i = 0; i < length; ++i) data += static_cast<char>(0x40 + next() % 8);
        break;
      default:
        for (std::size_t i = 0; i < length; ++i) data += text[(data.size() + i) % text.size()];
        break;
    }
  }
  return data;
}

SfxConfiguration configurationOf(std::map<std::uint32_t, std::wstring> files,
                                 std::wstring targetDirectory = L"%TEMP%\\unused") {
  SfxConfiguration configuration;
  configuration.files = std::move(files);
  configuration.targetDirectory = std::move(targetDirectory);
  configuration.launchFile = L"setup.exe";
  return configuration;
}

RunRecord extractTo(const fs::path& package, const fs::path& directory) {
  RunRequest request;
  request.program = package.wstring();
  request.arguments = L"--extract=" + directory.wstring();
  return runWatched(request);
}

// A package of the files at the thread count, built in the scratch directory as
// <name><threads>.exe, and its run in extract mode into the scratch's out<threads>.
struct ThreadedExtraction {
  fs::path out;
  RunRecord record;
};

ThreadedExtraction extractOnThreads(const fs::path& scratch, const std::wstring& name,
                                    const std::map<std::uint32_t, std::wstring>& names,
                                    const std::map<std::uint32_t, std::string>& contents,
                                    unsigned threads) {
  PackageOptions options;
  options.threads = threads;
  const fs::path package = scratch / (name + std::to_wstring(threads) + L".exe");
  buildPackage(stubPath(), package,
               PackageContents{configurationOf(names), contents, std::nullopt, options});
  const fs::path out = scratch / (L"out" + std::to_wstring(threads));
  return {out, extractTo(package, out)};
}

// The files the directory holds, below it and by relative name, for "nothing was written".
std::vector<std::wstring> filesBelow(const fs::path& directory) {
  std::vector<std::wstring> found;
  for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
    found.push_back(fs::relative(it->path(), directory).wstring());
  }
  return found;
}

// At one thread and at four the same tree: a large file, an empty one, and small files in
// directories of their own, which the workers finish in another order than the table's.
TEST(Extraction, WritesEveryFileByteForByteAndReportsTheDirectory) {
  ScratchDirectory scratch;
  std::map<std::uint32_t, std::wstring> names = {
      {901, L"data.bin"}, {902, L"empty.txt"}, {903, L"bin\\tool.dll"}};
  std::map<std::uint32_t, std::string> contents = {{901, partlyCompressible(6 * 1024 * 1024 + 123)},
                                                   {902, ""},
                                                   {903, partlyCompressible(70000)}};
  for (std::uint32_t id = 904; id < 940; ++id) {
    names[id] = L"part" + std::to_wstring(id % 3) + L"\\file" + std::to_wstring(id) + L".txt";
    contents[id] = partlyCompressible(100 + (id * 7919) % 20000);
  }

  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const auto [out, record] =
        extractOnThreads(scratch.path(), L"package", names, contents, threads);
    const std::string context = describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Extraction complete");
    EXPECT_EQ(record.boxes[0].text, L"All files extracted to '" + out.wstring() + L"'.");
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::information);
    EXPECT_EQ(record.exitCode, 0u) << context;

    for (const auto& [id, name] : names) {
      const fs::path file = out / name;
      ASSERT_TRUE(fs::is_regular_file(file)) << id;
      const std::string written = readFile(file);
      EXPECT_EQ(written.size(), contents.at(id).size()) << id;
      EXPECT_TRUE(written == contents.at(id)) << id << ": bytes differ";
    }
    EXPECT_EQ(filesBelow(out).size(), names.size() + 4) << "the files and four directories";
  }
}

// A file that fails early in the table, while the workers of four threads have taken and
// written files after it: the report and the tree are those of one thread, the failed file's
// and those before it alone.
TEST(Extraction, AFailureOnFourThreadsLeavesWhatOneThreadLeaves) {
  ScratchDirectory scratch;
  std::map<std::uint32_t, std::wstring> names;
  std::map<std::uint32_t, std::string> contents;
  for (std::uint32_t id = 1; id <= 40; ++id) {
    names[id] = L"sub" + std::to_wstring(id / 10) + L"\\f" + std::to_wstring(id) + L".txt";
    if (id != 3) contents[id] = partlyCompressible(id == 2 ? 3 * 1024 * 1024 : 3000 + id);
  }
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const auto [out, record] =
        extractOnThreads(scratch.path(), L"failing", names, contents, threads);
    const std::string context = describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(
        record.boxes[0].text,
        L"Failed to extract file '" + (out / L"sub0\\f3.txt").wstring() + L"' with resource ID 3.");
    EXPECT_EQ(record.exitCode, 2u) << context;
    std::vector<std::wstring> tree = filesBelow(out);
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, (std::vector<std::wstring>{L"sub0", L"sub0\\f1.txt", L"sub0\\f2.txt"}))
        << context;
    EXPECT_TRUE(readFile(out / L"sub0\\f2.txt") == contents.at(2));
  }
}

// Normal mode, into a directory whose name holds an ampersand, which the debugger text shows
// doubled inside the path's quotes while the box shows the path as it is.
TEST(Extraction, AMissingPayloadIsReportedWithItsPathAndIdAndEndsTheRun) {
  ScratchDirectory scratch;
  const fs::path target = scratch.path() / L"R&D";
  const fs::path package = scratch.path() / L"package.exe";
  const auto configuration = configurationOf(
      {{901, L"first.txt"}, {902, L"second.txt"}, {903, L"third.txt"}}, target.wstring());
  buildPackage(stubPath(), package,
               PackageContents{configuration, {{901, "first"}, {903, "third"}}});

  RunRequest request;
  request.program = package.wstring();
  const RunRecord record = runWatched(request);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;

  const std::wstring second = target.wstring() + L"\\second.txt";
  ASSERT_EQ(record.boxes.size(), 1u) << context;
  EXPECT_EQ(record.boxes[0].caption, L"Unable to extract file");
  EXPECT_EQ(record.boxes[0].text,
            L"Failed to extract file '" + second + L"' with resource ID 902.");
  EXPECT_EQ(record.boxes[0].icon, BoxIcon::error);
  EXPECT_EQ(record.exitCode, 2u) << context;

  std::wstring quoted = L"\"";
  for (const wchar_t c : second) quoted += c == L'&' ? std::wstring(L"&&") : std::wstring(1, c);
  quoted += L"\"";
  const std::wstring debugText = L"Cannot extract file with resource ID 902 to '" + quoted +
                                 L"' (no resource exists with the specified ID)\n.";
  EXPECT_EQ(std::count(record.debugTexts.begin(), record.debugTexts.end(), debugText), 1)
      << context;

  // No launch; the run's directory goes with the first file in it.
  EXPECT_FALSE(fs::exists(target));
}

// Every name of the table is judged before the first file is written, so a bad name refuses the
// whole package: not even the good file listed before it is written, and nothing outside.
TEST(Extraction, ANameThatWouldLeaveTheDirectoryOrNameADeviceWritesNothing) {
  struct Case {
    std::wstring name;
    std::wstring shownAs;  // the box's path after the target directory
  };
  const Case cases[] = {
      {L"", L""},         {L"..\\evil.txt", L"\\..\\evil.txt"}, {L"C:\\x", L"\\C:\\x"},
      {L"a:b", L"\\a:b"}, {L"con.txt", L"\\con.txt"},           {L"trailing.", L"\\trailing."},
  };
  for (const Case& test : cases) {
    ScratchDirectory scratch;
    const fs::path package = scratch.path() / L"package.exe";
    const auto configuration =
        configurationOf({{901, L"good.txt"}, {902, test.name}, {903, L"after.txt"}});
    buildPackage(stubPath(), package,
                 PackageContents{configuration, {{901, "good"}, {902, "bad"}, {903, "after"}}});
    const fs::path out = scratch.path() / L"out";
    const RunRecord record = extractTo(package, out);
    const std::string context =
        "name '" + fs::path(test.name).string() + "'\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unable to extract file") << context;
    EXPECT_EQ(record.boxes[0].text, L"Failed to extract file '" + out.wstring() + test.shownAs +
                                        L"' with resource ID 902.")
        << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    EXPECT_EQ(record.exitCode, 2u) << context;
    EXPECT_TRUE(filesBelow(out).empty()) << context;
    // Only the package and the (empty) target directory are in the scratch directory.
    EXPECT_EQ(filesBelow(scratch.path()).size(), 2u) << context;
  }
}

// A package whose streams are stored as given, so that one can be damaged.
void buildPackageWithStreams(const fs::path& package, const SfxConfiguration& configuration,
                             const std::map<std::uint32_t, std::string>& streams) {
  std::vector<NewResource> resources = {{configurationResourceType, configurationResourceName,
                                         compressZlib(writeConfiguration(configuration))}};
  for (const auto& [id, stream] : streams) {
    resources.push_back({payloadResourceType, static_cast<std::uint16_t>(id), stream});
  }
  const std::string stub = readFile(stubPath());
  const std::string image = addResources(stub, resources);
  writeFile(package, image);
}

// Extract mode keeps what it wrote, the user's directory being theirs: the partial file stays.
TEST(Extraction, AStreamCutOffMidwayIsReportedAsDamageAndLeavesWhatWasInflated) {
  ScratchDirectory scratch;
  const std::string first = partlyCompressible(10000);
  const std::string large = partlyCompressible(4 * 1024 * 1024);
  const std::string stream = compressZlib(large);
  const fs::path package = scratch.path() / L"package.exe";
  buildPackageWithStreams(package, configurationOf({{901, L"first.bin"}, {902, L"cut.bin"}}),
                          {{901, compressZlib(first)}, {902, stream.substr(0, stream.size() / 2)}});

  const fs::path out = scratch.path() / L"out";
  const RunRecord record = extractTo(package, out);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  ASSERT_EQ(record.boxes.size(), 1u) << context;
  EXPECT_EQ(record.boxes[0].caption, L"Unable to extract file");
  EXPECT_EQ(record.boxes[0].text,
            L"Failed to extract file '" + (out / L"cut.bin").wstring() +
                L"' with resource ID 902 (the package is damaged: its compressed data ends before "
                L"the file does).");
  EXPECT_EQ(record.boxes[0].icon, BoxIcon::error);
  EXPECT_EQ(record.exitCode, 2u) << context;

  EXPECT_EQ(readFile(out / L"first.bin"), first);
  const std::string partial = readFile(out / L"cut.bin");
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), large.size());
  EXPECT_TRUE(large.compare(0, partial.size(), partial) == 0) << "the partial file is no prefix";
}

}  // namespace

namespace {

// Extract mode takes any length: a destination of 400 characters and more, made with its
// missing parents and written through the long form of each path.
TEST(Extraction, ADestinationPastMaxPathIsExtracted) {
  ScratchDirectory scratch;
  fs::path out = scratch.path();
  for (int level = 0; level < 4; ++level)
    out /= std::wstring(100, static_cast<wchar_t>(L'a' + level));
  ASSERT_GE(out.wstring().size(), 400u);
  const fs::path package = scratch.path() / L"package.exe";
  buildPackage(stubPath(), package,
               PackageContents{configurationOf({{1, L"first.txt"}, {2, L"sub\\second.bin"}}),
                               {{1, "first"}, {2, std::string(100000, 'x')}}});

  const RunRecord record = extractTo(package, out);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  ASSERT_EQ(record.boxes.size(), 1u) << context;
  EXPECT_EQ(record.boxes[0].text, L"All files extracted to '" + out.wstring() + L"'.") << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
  const std::wstring longForm = L"\\\\?\\" + out.wstring();
  EXPECT_EQ(readFile(fs::path(longForm) / L"first.txt"), "first");
  EXPECT_EQ(readFile(fs::path(longForm) / L"sub" / L"second.bin"), std::string(100000, 'x'));
  // Removed through the long form as well: the scratch directory's own removal could not.
  fs::remove_all(fs::path(L"\\\\?\\" + (scratch.path() / std::wstring(100, L'a')).wstring()));
}

}  // namespace

// A directory of the table that stands in the extract directory as a Unix symbolic link, which
// Wine shows as a reparse point yet follows: the run never writes through it, so nothing of the
// package reaches where it leads, and what stands there stays.
TEST(Extraction, AUnixLinkInPlaceOfADirectoryIsNeverWrittenThrough) {
  ScratchDirectory scratch;
  if (unixPathOf(scratch.path()).empty()) GTEST_SKIP() << "not under Wine";
  const fs::path out = scratch.path() / L"out";
  const fs::path elsewhere = scratch.path() / L"elsewhere";
  fs::create_directory(out);
  fs::create_directory(elsewhere);
  writeFile(elsewhere / L"kept.txt", "kept");
  const LinuxCommandOutcome linked =
      runLinuxCommand(scratch.path(), "ln -s ../elsewhere out/sub", std::chrono::seconds(20));
  ASSERT_EQ(linked.status, 0) << linked.output;
  ASSERT_TRUE(GetFileAttributesW((out / L"sub").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  const fs::path package = scratch.path() / L"package.exe";
  buildPackage(stubPath(), package,
               PackageContents{configurationOf({{1, L"sub\\a.txt"}}), {{1, "payload"}}});
  const RunRecord record = extractTo(package, out);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_FALSE(fs::exists(elsewhere / L"a.txt")) << context;
  EXPECT_EQ(readFile(elsewhere / L"kept.txt"), "kept") << context;
  // Either the link gave way to a real directory that holds the file, or the run failed on it.
  if (record.exitCode == 0) {
    EXPECT_FALSE(GetFileAttributesW((out / L"sub").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(readFile(out / L"sub\\a.txt"), "payload") << context;
  } else {
    EXPECT_EQ(record.boxes.size(), 1u) << context;
  }
}
