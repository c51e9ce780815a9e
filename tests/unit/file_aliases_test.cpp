/*
 * Checks file aliases, pairs of a file's ID and a further name for its bytes, from resource bytes
 * to files on disk. The helpers build resource bytes by hand, so that the parser is checked
 * against the layout itself and the writer against the same bytes. Parsed aliases then go through
 * the name rules, the table extraction and the size total, and at the end through whole runs on a
 * FakePlatform. The extraction tests share a progress recorder and a directory listing, and run
 * with one thread and with four, expecting the same results.
 */
#include "payload/file_aliases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <map>
#include <string>
#include <vector>

#include "packager/file_sizes_writer.h"
#include "packager/input_files.h"
#include "payload/configuration.h"
#include "payload/extraction.h"
#include "payload/file_names.h"
#include "payload/invalid_input.h"
#include "payload/little_endian.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

using Files = std::map<std::uint32_t, std::wstring>;

// Gives the low four bytes of the value, lowest first. The wide parameter lets a string's size()
// or a limit plus one be passed without a cast.
std::string u32(std::uint64_t value) {
  std::string bytes;
  appendLittleEndian(bytes, value, 4);
  return bytes;
}

std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) appendLittleEndian(bytes, unit, 2);
  return bytes;
}

// One alias as the resource holds it.
std::string record(std::uint32_t id, const std::u16string& name) {
  // The length field counts UTF-16 units, not bytes. record(1, u"a") is thus 4 bytes of ID, 4 of
  // length holding 1, and 2 of name: 10 bytes in all.
  return u32(id) + u32(name.size()) + utf16(name);
}

}  // namespace

// Parsing judges the layout and the limits only; an empty name or a repeated ID passes here and is
// left to refusedNames. Truncated inputs stop inside each field in turn: count, ID, length, name.
TEST(FileAliases, TheReaderTakesWellFormedResourcesAndRefusesEveryOther) {
  const struct {
    const char* title;
    // Where the bytes hold a zero, the string is built with an explicit length, since the plain
    // constructor would stop at the zero.
    std::string bytes;
    // Name units the files have already used of maxConfigurationNameUnits. With the three-unit
    // name "abc", the limit less 2 comes to one unit too many and is refused, while the limit less
    // 3 fills it exactly and is accepted.
    std::size_t nameUnitsBefore;
    FileAliases aliases;  // when refused, empty
    bool refused;
  } cases[] = {
      {"no aliases", u32(0), 0, {}, false},
      {"two aliases in their order",
       u32(2) + record(3, u"copy\\a.txt") + record(1, u"b.txt"),
       0,
       {{3, L"copy\\a.txt"}, {1, L"b.txt"}},
       false},
      {"an empty name is read, and judged with the table",
       u32(1) + record(1, u""),
       0,
       {{1, L""}},
       false},
      {"no bytes at all", "", 0, {}, true},
      {"a count cut off", std::string("\x01\x00", 2), 0, {}, true},
      {"a count the records do not back", u32(2) + record(1, u"a"), 0, {}, true},
      {"an ID cut off", u32(1) + std::string("\x01\x00", 2), 0, {}, true},
      {"a length cut off", u32(1) + u32(1) + std::string("\x01", 1), 0, {}, true},
      {"a name cut off", u32(1) + u32(1) + u32(3) + utf16(u"ab"), 0, {}, true},
      {"a name cut off in its last unit",
       u32(1) + u32(1) + u32(1) + std::string("a", 1),
       0,
       {},
       true},
      {"bytes after the last alias", u32(1) + record(1, u"a") + "x", 0, {}, true},
      {"a count past the entries a table may have", u32(maxConfigurationEntries + 1), 0, {}, true},
      {"a name longer than any path",
       u32(1) + u32(1) + u32(maxConfigurationString + 1),
       0,
       {},
       true},
      {"a length that would wrap a 32-bit offset", u32(1) + u32(1) + u32(0xFFFFFFFF), 0, {}, true},
      {"names past the table's bound with the files' own",
       u32(1) + record(1, u"abc"),
       maxConfigurationNameUnits - 2,
       {},
       true},
      {"names just within the table's bound with the files' own",
       u32(1) + record(1, u"abc"),
       maxConfigurationNameUnits - 3,
       {{1, L"abc"}},
       false},
  };
  // As many aliases as a table may have entries, each with an empty name, and one more.
  std::string most = u32(maxConfigurationEntries);
  // These records all carry ID 1 and an empty name, 8 bytes apiece, so the number of entries is
  // the only limit they come near.
  for (std::uint32_t i = 0; i < maxConfigurationEntries; ++i) most += record(1, u"");
  EXPECT_EQ(parseFileAliases(most).size(), maxConfigurationEntries);
  // substr(4) drops the old count so that a higher one can take its place. As a record follows for
  // every entry counted, the limit alone can cause the refusal; the table's case with a bare count
  // could also fail for want of records.
  std::string tooMany = u32(maxConfigurationEntries + 1) + most.substr(4) + record(1, u"");
  EXPECT_THROW(parseFileAliases(tooMany), InvalidConfiguration);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.refused) {
      EXPECT_THROW(parseFileAliases(c.bytes, c.nameUnitsBefore), InvalidConfiguration);
      continue;
    }
    const FileAliases aliases = parseFileAliases(c.bytes, c.nameUnitsBefore);
    EXPECT_EQ(aliases, c.aliases);
    // Writing the parsed aliases must give back the input byte for byte, which ties the packager's
    // writer to the layout the reader accepts.
    EXPECT_EQ(writeFileAliases(aliases), c.bytes);
  }
}

TEST(FileAliases, TheRefusalNamesTheResourceAndTheOffset) {
  try {
    // The two extra bytes follow a resource that is otherwise well formed, so the reader gets
    // through the whole alias before it refuses.
    parseFileAliases(u32(1) + record(1, u"a") + "xy");
    FAIL() << "not refused";
  } catch (const InvalidConfiguration& e) {
    EXPECT_EQ(e.place().source, "SFXALIASES");
    // The offset is that of the first byte left over: 4 for the count and 10 for the one record,
    // so 14.
    EXPECT_EQ(e.place().offset, std::optional<std::uint64_t>(4 + 10));
  }
}

TEST(FileAliases, APackageWithoutTheResourceHasNone) {
  FakeResources resources;
  EXPECT_TRUE(loadFileAliases(resources, {{1, L"a.txt"}}).empty());
  resources.add(aliasesResourceType, aliasesResourceName, u32(1) + record(1, u"b.txt"));
  EXPECT_EQ(loadFileAliases(resources, {{1, L"a.txt"}}), (FileAliases{{1, L"b.txt"}}));
  // Takes the place of the well-formed resource under the same type and name. It counts one alias
  // but holds no record, and loading must throw rather than treat the aliases as absent.
  resources.add(aliasesResourceType, aliasesResourceName, u32(1));
  EXPECT_THROW(loadFileAliases(resources, {{1, L"a.txt"}}), InvalidConfiguration);
}

// An alias's name is a packaged name like any other: the same rules, judged against the files'
// names and the other aliases', and its ID must be a file's.
TEST(FileAliases, NamesAreJudgedWithTheFilesNames) {
  // Positions run over the files first and then the aliases: these two files are 0 and 1, so the
  // first alias is 2. With the aliases c.txt and C.txt, entry 3 is refused and names entry 2 as
  // the earlier one.
  const Files files = {{1, L"a.txt"}, {2, L"bin\\b.dll"}};
  const struct {
    // A fault that involves no other entry, such as an unsafe name or an unknown ID, gives the
    // entry's own position as the earlier one, hence the pairs of 2 and 2 below.
    const char* title;
    FileAliases aliases;
    // Per refused entry: its position in table order, its fault and the earlier entry's.
    std::vector<std::tuple<std::size_t, NameFault, std::size_t>> refused;
  } cases[] = {
      {"aliases in other folders and one of its own",
       {{1, L"copy\\a.txt"}, {2, L"x\\y\\b.dll"}},
       {}},
      {"an unsafe name", {{1, L"..\\a.txt"}}, {{2, NameFault::unsafe, 2}}},
      {"a device name", {{1, L"sub\\NUL.txt"}}, {{2, NameFault::unsafe, 2}}},
      {"a name part too long",
       {{1, L"d\\" + std::wstring(maxNamePartUnits + 1, L'x')}},
       {{2, NameFault::partTooLong, 2}}},
      {"a file's name in another case", {{2, L"A.TXT"}}, {{2, NameFault::sameFile, 0}}},
      {"a file's name with the other separator",
       {{1, L"bin/b.dll"}},
       {{2, NameFault::sameFile, 1}}},
      {"another alias's name", {{1, L"c.txt"}, {2, L"C.txt"}}, {{3, NameFault::sameFile, 2}}},
      {"a file where a file needs a directory",
       {{1, L"bin"}},
       {{2, NameFault::fileAndDirectory, 1}}},
      {"a directory where a file is one",
       {{2, L"a.txt\\b.dll"}},
       {{2, NameFault::fileAndDirectory, 0}}},
      {"an ID no file has", {{3, L"c.txt"}}, {{2, NameFault::noSuchFile, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Copied into tuples so that one comparison covers the number of refusals, their order and all
    // three fields.
    std::vector<std::tuple<std::size_t, NameFault, std::size_t>> refused;
    for (const RefusedName& r : refusedNames(files, c.aliases))
      refused.emplace_back(r.entry, r.fault, r.earlierEntry);
    EXPECT_EQ(refused, c.refused);
  }
}

namespace {

// Records what the extraction announces, for the tests to compare afterwards. The list of finished
// files is appended to without a lock, so fileFinished must not be called from two threads at
// once, even when four are extracting.
class CountingProgress final : public ExtractionProgress {
 public:
  void begin(unsigned count, std::uint64_t measure) override {
    files = count;
    total = measure;
  }
  // The runs that use this reach Outcome::complete, so returning true lets the extraction go on.
  bool report(unsigned /*finished*/, std::uint64_t /*done*/) override { return true; }
  void fileFinished(unsigned number, const fs::path& destination) override {
    finished.emplace_back(number, destination);
  }
  // Stays 0 when begin is not called, which the refused alias below relies on.
  unsigned files = 0;
  std::uint64_t total = 0;
  std::vector<std::pair<unsigned, fs::path>> finished;
};

// Maps each regular file's path, relative to the root and with forward slashes, to its bytes. The
// map sorts by path, so the unspecified order of directory iteration does not matter. Directories
// are left out, so an empty one goes unnoticed here.
std::map<std::string, std::string> treeBelow(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
    if (fs::is_regular_file(it->status()))
      tree[it->path().lexically_relative(root).generic_string()] = readFile(it->path());
  return tree;
}

}  // namespace

// An alias is written as a file: counted, measured, told to the log in table order after the
// files, with its ID's bytes; a damaged stream it shares is the failure of the file that comes
// first, its own name.
TEST(FileAliases, TheTableExtractionWritesEachAliasAsAFile) {
  const Files files = {{1, L"setup.exe"}, {2, L"data\\a.bin"}};
  // File 2's alias comes before file 1's, so that table order differs from ID order and the
  // numbers 3 and 4 below can tell them apart.
  const FileAliases aliases = {{2, L"more\\deep\\a.bin"}, {1, L"launch\\setup.exe"}};
  // Several times extractionCopySize, so the content does not fit in a single copy of that size.
  const std::string big = payloadData(3 * extractionCopySize, 3);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    {
      TemporaryDirectory directory;
      FakeResources resources;
      resources.addPayload(1, "MZ setup");
      resources.addPayload(2, big);
      // Sizes are keyed by ID and given for the files alone; "MZ setup" is 8 bytes long.
      const FileSizes sizes = {{1, 8}, {2, big.size()}};
      RecordingChannels channels;
      CountingProgress progress;
      const TableExtraction result = extractFileTable(resources, channels, directory.path(), files,
                                                      progress, &sizes, threads, aliases);
      EXPECT_EQ(result.outcome, TableExtraction::Outcome::complete);
      EXPECT_EQ(progress.files, 4u);
      // Both payloads are written twice, once under the file's name and once under the alias.
      EXPECT_EQ(progress.total, 2 * (8 + big.size()));
      const std::map<std::string, std::string> expected = {{"setup.exe", "MZ setup"},
                                                           {"data/a.bin", big},
                                                           {"more/deep/a.bin", big},
                                                           {"launch/setup.exe", "MZ setup"}};
      EXPECT_EQ(treeBelow(directory.path()), expected);
      ASSERT_EQ(progress.finished.size(), 4u);
      // Numbers start at 1 while the vector starts at 0: index 2 holds file number 3, the first
      // alias. The order must hold with four threads as well.
      EXPECT_EQ(progress.finished[2],
                std::make_pair(3u, directory.path() / "more" / "deep" / "a.bin"));
      EXPECT_EQ(progress.finished[3],
                std::make_pair(4u, directory.path() / "launch" / "setup.exe"));
    }
    {
      TemporaryDirectory directory;
      FakeResources resources;
      resources.addPayload(1, "MZ setup");
      // Put in as the stream itself, for the extraction to find damaged. File 2 and the first
      // alias both draw on it.
      resources.add(payloadResourceType, std::uint16_t{2}, std::string("\x78\xDA\xFF\xFF", 4));
      RecordingChannels channels;
      CountingProgress progress;
      const TableExtraction result = extractFileTable(resources, channels, directory.path(), files,
                                                      progress, nullptr, threads, aliases);
      EXPECT_EQ(result.outcome, TableExtraction::Outcome::damaged);
      EXPECT_EQ(result.resourceId, 2u);
      // The failure carries the file's own path, not more/deep/a.bin, although both depend on the
      // same stream.
      EXPECT_EQ(result.destination, directory.path() / "data" / "a.bin");
      // The damaged file stays as far as it came, as one thread leaves it; no alias is written.
      std::vector<std::string> names;
      for (const auto& entry : treeBelow(directory.path())) names.push_back(entry.first);
      // The alias of setup.exe is missing too, though its own payload is good: a damaged file
      // keeps every alias from being written. Only names are compared, since how much of
      // data/a.bin was written is not fixed here.
      EXPECT_EQ(names, (std::vector<std::string>{"data/a.bin", "setup.exe"}));
    }
    {
      // A refused alias writes nothing at all, and names itself.
      TemporaryDirectory directory;
      FakeResources resources;
      resources.addPayload(1, "MZ setup");
      resources.addPayload(2, "a");
      RecordingChannels channels;
      CountingProgress progress;
      const TableExtraction result =
          extractFileTable(resources, channels, directory.path(), files, progress, nullptr, threads,
                           {{1, L"SETUP.EXE"}});
      EXPECT_EQ(result.outcome, TableExtraction::Outcome::refusedName);
      // The path keeps the alias's spelling, which differs from the file's setup.exe in case
      // alone; that shows which of the two was refused.
      EXPECT_EQ(result.destination, directory.path() / "SETUP.EXE");
      EXPECT_EQ(progress.files, 0u);
      // Stricter than treeBelow, as it would also notice an empty directory such as data.
      EXPECT_TRUE(fs::is_empty(directory.path()));
    }
  }
}

TEST(FileAliases, TheWholeTableCountsEachAliasWithItsFilesSize) {
  const FileSizes sizes = {{1, 10}, {2, 5}};
  EXPECT_EQ(totalSize(sizes, {}), 15u);
  // The files give 10 + 5, and the aliases add 5 for each of the two names of file 2 and 10 for
  // file 1: 35.
  EXPECT_EQ(totalSize(sizes, {{2, L"b"}, {2, L"c"}, {1, L"d"}}), 35u);
  // The sum stops at the largest 64-bit value instead of wrapping. Two files of that value less 1
  // would otherwise come out as a small total, which a check for free space would let through.
  EXPECT_EQ(totalSize({{1, ~std::uint64_t{0} - 1}}, {{1, L"b"}}), ~std::uint64_t{0});
}

// Files are stored once by their bytes: a size or a hash alone never makes two files one.
TEST(EqualFiles, OnlyEqualBytesMakeOneFileAnotherOnesAlias) {
  TemporaryDirectory directory;
  const struct {
    const char* title;
    std::vector<std::string> contents;
    // For each file, the index of the first one with equal bytes, or its own index when none comes
    // before it. The contents abcd, abce, abcd, abce give 0, 1, 0, 1.
    std::vector<std::size_t> first;
  } cases[] = {
      {"all different sizes", {"a", "bb", "ccc"}, {0, 1, 2}},
      {"equal bytes in three files", {"same", "other", "same", "same"}, {0, 1, 0, 0}},
      {"one size, other bytes", {"abcd", "abce", "abcd", "abce"}, {0, 1, 0, 1}},
      {"a difference past the first block",
       {std::string(70000, 'a'), std::string(70000, 'a'), std::string(69999, 'a') + "b"},
       {0, 0, 2}},
      {"empty files", {"", "x", ""}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<fs::path> paths;
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
      // The cases share one directory, so the title and the index together keep their files apart.
      paths.push_back(directory.path() / (std::string(c.title) + std::to_string(i)));
      writeFile(paths.back(), c.contents[i]);
      // Sizes run parallel to the paths: entry i of one belongs to entry i of the other.
      sizes.push_back(c.contents[i].size());
    }
    EXPECT_EQ(firstEqualFiles(paths, sizes), c.first);
  }
}

// The free space a run needs counts every alias with its file's size, and the run writes each
// alias: extract mode with room for the files alone is refused before anything is made.
TEST(FileAliases, TheRunNeedsRoomForEveryAlias) {
  // The package's files take big + 1 bytes, and the alias of file 2 adds another big. The refused
  // case has half of big to spare beyond the files, so only counting the alias can refuse it; the
  // other case has exactly the bytes needed, which must be enough.
  const std::uint64_t big = 1048576;
  const struct {
    const char* what;
    std::optional<std::uint64_t> free;
    bool refused;
  } cases[] = {
      {"room for the files alone", big + 1 + big / 2, true},
      {"room for the files and the alias", 2 * big + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path target = scratch.path() / "new" / "pkg";
    FakePlatform run;
    addSizedPackage(run.resources, target.wstring(), big);
    run.resources.add(aliasesResourceType, aliasesResourceName,
                      writeFileAliases({{2, L"copy\\big.dat"}}));
    run.directories.free = c.free;

    const int exitCode = run.run(L"--extract=" + target.wstring());

    if (!c.refused) {
      EXPECT_EQ(exitCode, 0);
      EXPECT_EQ(readFile(target / "copy" / "big.dat"), std::string(big, 'b'));
      continue;
    }
    EXPECT_EQ(exitCode, 2);
    // ASSERT rather than EXPECT, because the next check indexes boxes[0] and must not run on an
    // empty list.
    ASSERT_EQ(run.channels.boxes.size(), 1u);
    // The two figures round in opposite directions: 2097153 bytes needed is just over 2 MB and
    // shows as 2.1, while 1572865 bytes free is just over 1.5 MB and shows as 1.5.
    EXPECT_EQ(run.channels.boxes[0].text, L"There is not enough space on '" + target.wstring() +
                                              L"' (2.1 MB needed, 1.5 MB free).");
    // Checks the parent of the target, which did not exist before the run either, so a directory
    // made on the way to the target would show as well.
    EXPECT_FALSE(fs::exists(scratch.path() / "new"));
  }
}

// Aliases that do not parse are names the run cannot write: it refuses to start, as for a
// configuration that does not parse, before it makes anything.
TEST(FileAliases, ARunWithAliasesThatDoNotParseMakesNothing) {
  for (const bool extract : {false, true}) {
    SCOPED_TRACE(extract ? "extract mode" : "normal mode");
    TemporaryDirectory scratch{TemporaryDirectory::Naming::windowsAbsolute};
    const fs::path target = scratch.path() / "new" / "pkg";
    FakePlatform run;
    // The target is also in the configuration, since normal mode gets an empty command line and so
    // no path from there.
    run.resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}}, target.wstring(), L"a.exe"});
    run.resources.addPayload(1, "x");
    // A well-formed resource with one byte too many, so the alias itself is valid and the parse
    // fails only at the end.
    run.resources.add(aliasesResourceType, aliasesResourceName,
                      writeFileAliases({{1, L"b.exe"}}) + "x");
    const int exitCode = run.run(extract ? L"--extract=" + target.wstring() : L"");
    // Differs from the 2 given for lack of space, so a caller can tell the two refusals apart.
    EXPECT_EQ(exitCode, 3);
    ASSERT_EQ(run.channels.boxes.size(), 1u);
    EXPECT_NE(run.channels.boxes[0].text.find(L"SFXALIASES"), std::wstring::npos)
        << std::string(run.channels.boxes[0].text.begin(), run.channels.boxes[0].text.end());
    EXPECT_FALSE(fs::exists(scratch.path() / "new"));
    EXPECT_TRUE(run.directories.attempts.empty());
  }
}
