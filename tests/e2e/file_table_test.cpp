// Packages whose configuration the real stub refuses as a whole before it writes: names that
// Windows takes for one file or cannot create, and tables or filler past the configuration's
// bounds.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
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
#include "tests/fixtures/example_configuration.h"

namespace fs = boost::filesystem;

namespace {

RunRecord extractTo(const fs::path& package, const fs::path& directory) {
  RunRequest request;
  request.program = package.wstring();
  request.arguments = L"--extract=" + directory.wstring();
  return runWatched(request);
}

SfxConfiguration configurationOf(std::map<std::uint32_t, std::wstring> files) {
  return SfxConfiguration{std::move(files), L"%TEMP%\\unused", L"a.txt"};
}

// The later name is refused: the same file to Windows as the earlier, or one Windows cannot
// create whatever stands beside it.
TEST(FileTable, RefusedNamesWriteNothingAndTheLaterIsShown) {
  const struct {
    std::wstring earlier;
    std::wstring later;
  } clashes[] = {
      {L"same.txt", L"SAME.TXT"},
      {L"\u00c9.txt", L"\u00e9.txt"},
      {L"\u03a3.txt", L"\u03c3.txt"},
      {L"\u0436\\x", L"\u0416/X"},
      {L"bin", L"bin\\x"},
      {L"Bin\\x", L"bIN"},
      // A part of 256 units, of a narrow letter: the box shows the whole path as one word, and
      // must fit the test's screen for its icon to be read.
      {L"b.txt", L"dir\\" + std::wstring(256, L'i') + L"\\x.txt"},
  };
  for (const auto& clash : clashes) {
    ScratchDirectory scratch;
    const fs::path package = scratch.path() / L"package.exe";
    buildPackage(
        stubPath(), package,
        PackageContents{
            configurationOf(
                {{901, L"a.txt"}, {902, clash.earlier}, {903, L"c.txt"}, {904, clash.later}}),
            {{901, "a"}, {902, "earlier"}, {903, "c"}, {904, "later"}}});
    const fs::path out = scratch.path() / L"out";
    const RunRecord record = extractTo(package, out);
    const std::string context = fs::path(clash.later).string() + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unable to extract file") << context;
    EXPECT_EQ(record.boxes[0].text, L"Failed to extract file '" + (out / clash.later).wstring() +
                                        L"' with resource ID 904.")
        << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::error) << context;
    EXPECT_EQ(record.exitCode, 2u) << context;
    EXPECT_TRUE(fs::is_directory(out) && fs::is_empty(out)) << context;
  }
}

// Names that only Unicode's one-way mappings would join are two files on Windows: both are
// written, each with its own content.
TEST(FileTable, NamesWindowsKeepsApartAreBothExtracted) {
  ScratchDirectory scratch;
  const std::map<std::uint32_t, std::wstring> names = {
      {1, L"\u03c2.txt"}, {2, L"\u03a3.txt"}, {3, L"\u0131.txt"}, {4, L"I.txt"}};
  const std::map<std::uint32_t, std::string> contents = {
      {1, "final sigma"}, {2, "capital sigma"}, {3, "dotless i"}, {4, "capital i"}};
  const fs::path package = scratch.path() / L"package.exe";
  buildPackage(stubPath(), package, PackageContents{configurationOf(names), contents});
  const fs::path out = scratch.path() / L"out";
  const RunRecord record = extractTo(package, out);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
  for (const auto& [id, name] : names) EXPECT_EQ(readFile(out / name), contents.at(id)) << id;
}

std::string little32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

// A configuration archive of `count` names of `length` code units each, and `filler` bytes after
// its fields: what no writer makes, built byte by byte.
std::string archiveOf(std::uint32_t count, std::uint32_t length, std::size_t filler) {
  std::string archive = exampleConfigurationArchive.substr(0, 41) + little32(count) + little32(0);
  if (count > 0) archive += std::string(5, '\0');
  std::string name = little32(length);
  for (std::uint32_t i = 0; i < length; ++i) name += std::string("a\0", 2);
  archive.reserve(archive.size() + std::size_t{count} * (4 + name.size()) + filler + 64);
  for (std::uint32_t id = 1; id <= count; ++id) archive += little32(id) + name;
  archive += little32(2) + std::string("t\0t\0", 4) + little32(0);
  return archive + std::string(filler, '\0');
}

TEST(FileTable, ConfigurationsPastTheBoundsAreUnexpectedErrorsAtTheBound) {
  const struct {
    const char* what;
    std::string archive;
    std::wstring text;
  } cases[] = {
      {"names longer than the bound in all",
       archiveOf(maxConfigurationNameUnits / maxConfigurationString + 1, maxConfigurationString, 0),
       L"input stream error-file names longer than 67108864 code units in all"},
      {"filler after the fields", archiveOf(1, 5, 256 << 20),
       L"input stream error-more than 65536 bytes after the configuration"},
  };
  for (const auto& c : cases) {
    ScratchDirectory scratch;
    const fs::path package = scratch.path() / L"package.exe";
    const std::string image = addResources(
        readFile(stubPath()),
        {{configurationResourceType, configurationResourceName, compressZlib(c.archive, 1)},
         {payloadResourceType, std::uint16_t{1}, compressZlib("a")}});
    writeFile(package, image);
    const fs::path out = scratch.path() / L"out";
    const RunRecord record = extractTo(package, out);
    const std::string context = std::string(c.what) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Unexpected error") << context;
    EXPECT_EQ(record.boxes[0].text, c.text) << context;
    EXPECT_EQ(record.exitCode, 3u) << context;
    EXPECT_FALSE(fs::exists(out)) << context;
  }
}

}  // namespace
