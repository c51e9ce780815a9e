/*
 * Checks the reading of the stub's configuration at two levels: readConfiguration on the bytes of
 * a serialization archive, and loadConfiguration on a zlib-compressed resource that holds such an
 * archive. Small helpers write the archive's integers and strings, so that tests can build older
 * layouts, overwrite single fields at fixed offsets or cut the data short. Sound input must give
 * back exactly the fields that went in; damaged input must fail with the message and exception
 * type of its fault. Archives too large to hold in memory are generated while they are read, to
 * show that the reader stops at its bounds.
 */
#include "payload/configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>

#include "fakes.h"
#include "packager/configuration_writer.h"
#include "payload/invalid_input.h"
#include "tests/fixtures/example_configuration.h"

namespace {

using Files = std::map<std::uint32_t, std::wstring>;

// The fixture archive and the offsets in errorCases depend on these strings: a change in the
// length of one moves every field behind it.
SfxConfiguration exampleConfiguration() {
  return {
      {{901, L"KORLauncher.exe"}, {902, L"Setup.exe"}, {903, L"VeltranoInstallationManager.msi"}},
      L"%Temp%\\Veltrano Installation Manager",
      L"KORLauncher.exe"};
}

// Lets the reader's exceptions through, for the tests that expect one.
SfxConfiguration read(const std::string& bytes) {
  std::istringstream in(bytes);
  SfxConfiguration configuration;
  readConfiguration(in, configuration.files, configuration.targetDirectory,
                    configuration.launchFile);
  return configuration;
}

void expectEqual(const SfxConfiguration& actual, const SfxConfiguration& expected) {
  EXPECT_EQ(actual.files, expected.files);
  EXPECT_EQ(actual.targetDirectory, expected.targetDirectory);
  EXPECT_EQ(actual.launchFile, expected.launchFile);
}

// Writes the low byte first: 901 is 0x385 and becomes 85 03 00 00.
std::string little32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

// A string is stored as its count of code units, not of bytes, and then two bytes for each unit,
// low byte first. "ab" takes 4 + 4 bytes. With no terminator, a NUL inside the text is kept.
std::string wide(const std::wstring& text) {
  std::string out = little32(static_cast<std::uint32_t>(text.size()));
  for (const wchar_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// An archive of an older library version, laid out as that version wrote it.
std::string archiveOfVersion(unsigned version, const std::string& afterVersion,
                             const SfxConfiguration& configuration) {
  // Version 7 is the odd one out: its class versions take two bytes, those of the other versions
  // built here four.
  const std::size_t classVersionWidth = version == 7 ? 2 : 4;
  const std::string classVersion(classVersionWidth, '\0');
  std::string out = little32(22) + "serialization::archive";
  out += static_cast<char>(version);
  out += afterVersion;
  out += std::string("\x04\x04\x04\x08", 4) + little32(1);
  out += '\0' + classVersion;
  out += little32(static_cast<std::uint32_t>(configuration.files.size()));
  // The versions up to 3 have no item version between the count and the entries.
  if (version > 3) out += classVersion;  // item version
  bool first = true;
  for (const auto& [id, name] : configuration.files) {
    // The entry class's preamble, a tracking byte and a class version, is written once, before the
    // first entry. An empty table therefore has none.
    if (first) out += '\0' + classVersion;
    first = false;
    out += little32(id) + wide(name);
  }
  return out + wide(configuration.targetDirectory) + wide(configuration.launchFile);
}

// Overwrites as many bytes as it is given, so the length stays the same and offsets further on
// remain valid, also when calls are nested.
std::string replaced(std::string bytes, std::size_t offset, const std::string& with) {
  return bytes.replace(offset, with.size(), with);
}

TEST(ReadConfiguration, GoldenExampleLoadsExactly) {
  expectEqual(read(exampleConfigurationArchive), exampleConfiguration());
}

// The stale ID 5 is not in the archive, so it would show up in the result if the reader added to
// the table instead of replacing it.
TEST(ReadConfiguration, FieldsAreReplacedNotMerged) {
  std::istringstream in(exampleConfigurationArchive);
  Files files{{5, L"stale"}};
  std::wstring target = L"old", launch = L"old";
  readConfiguration(in, files, target, launch);
  EXPECT_EQ(files, exampleConfiguration().files);
}

// afterVersion is what stands between the version byte and the sizes of the native types: nothing,
// or one byte whose value must not matter. A zero byte is written as std::string(1, '\0'), because
// a literal "\0" would convert to an empty string.
struct VersionCase {
  const char* name;
  unsigned version;
  std::string afterVersion;
};

class OlderVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(OlderVersion, ReadsItsLayout) {
  const VersionCase& c = GetParam();
  expectEqual(read(archiveOfVersion(c.version, c.afterVersion, exampleConfiguration())),
              exampleConfiguration());
  // The second read has no files, so it covers the layout without an entry preamble in each
  // version.
  SfxConfiguration empty{{}, L"%TEMP%\\x", L""};
  expectEqual(read(archiveOfVersion(c.version, c.afterVersion, empty)), empty);
}

INSTANTIATE_TEST_SUITE_P(LibraryVersions, OlderVersion,
                         testing::Values(VersionCase{"V0", 0, ""}, VersionCase{"V3", 3, ""},
                                         VersionCase{"V4", 4, ""}, VersionCase{"V5", 5, ""},
                                         VersionCase{"V6", 6, std::string(1, '\0')},
                                         VersionCase{"V6SkipsAnyByte", 6, "\xFF"},
                                         VersionCase{"V7WithHighByte", 7, std::string(1, '\0')},
                                         VersionCase{"V7WithoutHighByte", 7, ""},
                                         VersionCase{"V8", 8, std::string(1, '\0')},
                                         VersionCase{"V8SkipsAnyByte", 8, "\xFF"}),
                         [](const testing::TestParamInfo<VersionCase>& param) {
                           return param.param.name;
                         });

// The bytes are a std::string because they contain NULs; the message is compared with the whole of
// what().
struct ErrorCase {
  const char* name;
  std::string bytes;
  const char* message;
};

// Keeps gtest from printing the archive's bytes with each failing case.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// The offsets count into the example's archive: 0 signature length, 4 signature, 26 version, 28 to
// 31 sizes of the native types, 32 endian probe, 36 table tracking, 37 table class version, 41
// entry count, 45 item version, 49 entry tracking, 50 entry class version, 54 first ID, 58 its
// name's length, 62 the name. KORLauncher.exe has 15 units, so the second ID is at 62 + 30 = 92.
// Setup.exe has 9, which puts the third at 92 + 8 + 18 = 118. The target's length follows at 188
// and the launch file's at 264.
std::vector<ErrorCase> errorCases() {
  const std::string good = writeConfiguration(exampleConfiguration());
  return {
      {"SignatureLength21", replaced(good, 0, little32(21)), "invalid signature"},
      {"SignatureLength23", replaced(good, 0, little32(23)), "invalid signature"},
      {"SignatureCapitalS", replaced(good, 4, "S"), "invalid signature"},
      {"SignatureLastLetter", replaced(good, 25, "E"), "invalid signature"},
      {"Empty", "", "invalid signature"},
      {"SignatureLengthOnly", good.substr(0, 4), "invalid signature"},
      {"NoVersionByte", good.substr(0, 26), "unsupported version"},
      {"Version9", replaced(good, 26, "\x09"), "unsupported version"},
      {"Version255", replaced(good, 26, "\xFF"), "unsupported version"},
      {"SizeOfInt", replaced(good, 28, "\x08"), "incompatible native format - size of int"},
      {"SizeOfLong64Bit", replaced(good, 29, "\x08"), "incompatible native format - size of long"},
      {"SizeOfFloat", replaced(good, 30, "\x08"), "incompatible native format - size of float"},
      {"SizeOfDouble", replaced(good, 31, "\x04"), "incompatible native format - size of double"},
      {"BigEndianProbe", replaced(good, 32, little32(0x01000000)),
       "incompatible native format - endian setting"},
      {"ZeroProbe", replaced(good, 32, little32(0)), "incompatible native format - endian setting"},
      {"CutInsideThirdName", good.substr(0, 150), "input stream error"},
      {"CutBeforeLaunchFile", good.substr(0, 264), "input stream error"},
      {"CutInsideLaunchFile", good.substr(0, 297), "input stream error"},
      {"TableTracked", replaced(good, 36, "\x01"),
       "input stream error-tracked objects not supported"},
      {"EntryClassTracked", replaced(good, 49, "\x01"),
       "input stream error-tracked objects not supported"},
      {"EntryCountPastTheData", replaced(good.substr(0, 188), 41, little32(65535)),
       "input stream error"},
      {"EntryCountOverLimit", replaced(good, 41, little32(65536)),
       "input stream error-more than 65535 files"},
      {"EntryCountHuge", replaced(good, 41, little32(0xFFFFFFFF)),
       "input stream error-more than 65535 files"},
      {"NameLengthPastTheData", replaced(good, 58, little32(32767)), "input stream error"},
      {"NameLengthOverLimit", replaced(good, 58, little32(32768)),
       "input stream error-string longer than 32767 code units"},
      {"NameLengthHuge", replaced(good, 58, little32(0xFFFFFFFF)),
       "input stream error-string longer than 32767 code units"},
      {"TargetLengthOverLimit", replaced(good, 188, little32(0x7FFFFFFF)),
       "input stream error-string longer than 32767 code units"},
      // A second name for an ID would be dropped unseen.
      {"IdStoredTwice", replaced(good, 92, little32(901)),
       "input stream error-file ID 901 stored twice"},
      {"IdStoredTwiceLast", replaced(good, 92 + 8 + 2 * 9, little32(902)),
       "input stream error-file ID 902 stored twice"},
  };
}

class DamagedArchive : public testing::TestWithParam<ErrorCase> {};

TEST_P(DamagedArchive, FailsWithItsMessage) {
  const ErrorCase& c = GetParam();
  try {
    // Only InvalidConfiguration is caught; an exception of another type escapes and fails the test
    // as well.
    read(c.bytes);
    FAIL() << "read without an error";
  } catch (const InvalidConfiguration& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, DamagedArchive, testing::ValuesIn(errorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& param) {
                           return param.param.name;
                         });

TEST(ReadConfiguration, EveryCutOffFailsAsTheFieldItEndsIn) {
  // Inside the first 26 bytes the signature counts as empty; the version byte is then missing;
  // from there on every field is a plain short read, placed at the end of the data.
  const std::string good = exampleConfigurationArchive;
  // Stops one byte short of the whole archive, which is the first length that reads without an
  // error.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string expected = length < 26    ? "invalid signature"
                                 : length == 26 ? "unsupported version"
                                                : "input stream error";
    try {
      read(good.substr(0, length));
      ADD_FAILURE() << "read without an error";
    } catch (const InvalidConfiguration& e) {
      EXPECT_EQ(e.text(), expected);
      // The offset is checked only past the version byte, where the error is a short read and its
      // place is the end of the data.
      if (length > 26) {
        EXPECT_EQ(e.place().offset, length);
      }
    }
  }
}

TEST(ReadConfiguration, AcceptedVariations) {
  const std::string good = writeConfiguration(exampleConfiguration());
  // Bytes after launchFile are never read.
  expectEqual(read(good + "anything at all"), exampleConfiguration());
  // Class and item versions are taken as they come.
  expectEqual(read(replaced(replaced(good, 37, little32(77)), 45, little32(5))),
              exampleConfiguration());

  // IDs in any order, IDs beyond 16 bits unchanged (the file table judges those).
  const std::string entries = std::string(1, '\0') + little32(0) + little32(70000) +
                              wide(L"big.bin") + little32(3) + wide(L"first") + little32(1) +
                              wide(L"");
  // The first 41 bytes run up to the entry count, so the signature, version and table class are
  // kept, and a new count, item version and entries follow. The entries come as 70000, 3, 1, and
  // one has an empty name; all must arrive.
  const std::string archive =
      good.substr(0, 41) + little32(3) + little32(0) + entries + wide(L"") + wide(L"");
  expectEqual(read(archive),
              SfxConfiguration{{{1, L""}, {3, L"first"}, {70000, L"big.bin"}}, L"", L""});
}

TEST(ReadConfiguration, NoEntriesMeansNoEntryPreamble) {
  // The target string comes directly after the count and the item version. A reader that expected
  // the entry preamble here would take the string's length and its first character for it.
  const std::string archive = exampleConfigurationArchive.substr(0, 41) + little32(0) +
                              little32(0) + wide(L"%TEMP%\\t") + wide(L"a.exe");
  expectEqual(read(archive), SfxConfiguration{{}, L"%TEMP%\\t", L"a.exe"});
}

TEST(ReadConfiguration, CodeUnitsAreTakenAsTheyAre) {
  // A lone surrogate and a NUL are no business of the reader.
  const std::wstring units{static_cast<wchar_t>(0xD800), L'\0', static_cast<wchar_t>(0xFFFF)};
  // Built as a list of units, since a literal would end at the NUL when converted to a string.
  const std::string archive = exampleConfigurationArchive.substr(0, 41) + little32(0) +
                              little32(0) + wide(units) + wide(L"");
  EXPECT_EQ(read(archive).targetDirectory, units);
}

TEST(ReadConfiguration, LongestStringReadsWhole) {
  const std::wstring longest(maxConfigurationString, L'x');
  const std::string archive = exampleConfigurationArchive.substr(0, 41) + little32(0) +
                              little32(0) + wide(longest) + wide(longest);
  EXPECT_EQ(read(archive).launchFile, longest);
}

// An archive made as it is read, so that a hostile one of gigabytes costs the test no memory
// beyond what the reader keeps: `count` entries with names of the lengths nameLength gives (all
// 'a'), the target and launch strings, then `filler` zero bytes, or zeros without end.
class GeneratedArchive : public std::streambuf {
 public:
  // The function is given the entry's index from 0 and returns its name's length in code units.
  // Without a value for filler the zeros never end; with 0 the archive ends after the launch
  // string.
  GeneratedArchive(std::uint32_t count, std::function<std::uint32_t(std::uint32_t)> nameLength,
                   std::optional<std::uint64_t> filler)
      : count_(count), nameLength_(std::move(nameLength)), fillerLeft_(filler) {
    // Starts with everything up to the first entry, so that the first underflow already delivers
    // an entry. The last four zero bytes are the item version.
    chunk_ = exampleConfigurationArchive.substr(0, 41) + little32(count) + little32(0);
    if (count > 0) chunk_ += std::string(5, '\0');  // the entry class's preamble
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
  }

 protected:
  // Called when the reader has used up the current chunk. Each call replaces it with the next
  // piece: one entry, then the two strings together, then up to 65536 bytes of filler. Only one
  // piece is in memory at a time.
  int_type underflow() override {
    if (entry_ < count_) {
      const std::uint32_t length = nameLength_(entry_);
      // IDs count from 1, so none repeats and the reader cannot stop at a duplicate before it
      // reaches the bound under test.
      chunk_ = little32(entry_ + 1) + little32(length);
      chunk_.resize(chunk_.size() + 2 * std::size_t{length}, '\0');
      // Starts behind the ID and the length, 8 bytes, and sets every low byte; the high bytes stay
      // zero, which makes each unit an 'a'.
      for (std::size_t i = 8; i < chunk_.size(); i += 2) chunk_[i] = 'a';
      ++entry_;
    } else if (!tailDone_) {
      chunk_ = wide(L"%TEMP%\\x") + wide(L"a");
      tailDone_ = true;
    } else {
      // Endless filler always asks for a full chunk. Counted filler shrinks with each call until
      // the size is 0, which is the end of the data.
      const std::uint64_t size = std::min<std::uint64_t>(fillerLeft_.value_or(65536), 65536);
      if (size == 0) return traits_type::eof();
      chunk_.assign(static_cast<std::size_t>(size), '\0');
      if (fillerLeft_) *fillerLeft_ -= size;
    }
    // The get area points into chunk_, whose storage may have moved with the new content, so it
    // must be set again after every change.
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    // to_int_type keeps a byte of 0xFF from looking like the end of the data, as it could if a
    // signed char were converted directly.
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::uint32_t count_;
  std::function<std::uint32_t(std::uint32_t)> nameLength_;
  std::optional<std::uint64_t> fillerLeft_;
  std::uint32_t entry_ = 0;
  bool tailDone_ = false;
  std::string chunk_;
};

// Reading uses the archive up, so each GeneratedArchive serves for one call.
SfxConfiguration readGenerated(GeneratedArchive& archive) {
  std::istream in(&archive);
  SfxConfiguration configuration;
  readConfiguration(in, configuration.files, configuration.targetDirectory,
                    configuration.launchFile);
  return configuration;
}

// Returns the full message of the configuration error, or a text that matches no expected message
// when nothing is thrown, so a caller's comparison fails either way. Exceptions of other types
// pass through.
std::string inputStreamErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const InvalidConfiguration& e) {
    // rfind with position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(e.text().rfind("input stream error", 0), 0u) << e.text();
    return e.what();
  }
  return "read without an error";
}

TEST(ReadConfiguration, BytesAfterTheFieldsAreBoundedWhateverFollows) {
  const std::string good = writeConfiguration(exampleConfiguration());
  const std::string tooMuch = "input stream error-more than 65536 bytes after the configuration";
  expectEqual(read(good + std::string(maxConfigurationTrailingBytes, 'x')), exampleConfiguration());
  // Without the bound the next read would never end: it runs only after this one failed.
  ASSERT_EQ(
      inputStreamErrorOf([&] { read(good + std::string(maxConfigurationTrailingBytes + 1, 'x')); }),
      tooMuch);
  // Zeros without end: the read stops at the bound.
  GeneratedArchive endless(
      1, [](std::uint32_t) { return 5u; }, std::nullopt);
  EXPECT_EQ(inputStreamErrorOf([&] { readGenerated(endless); }), tooMuch);
  // Exactly as many bytes as are allowed, so it must load; the bound is refused only when passed.
  GeneratedArchive withinBound(
      1, [](std::uint32_t) { return 5u; }, maxConfigurationTrailingBytes);
  EXPECT_EQ(readGenerated(withinBound).files.size(), 1u);
}

TEST(ReadConfiguration, FileNamesAreBoundedInAll) {
  // The bound as it is documented, 64 Mi UTF-16 code units, and the number its message gives.
  constexpr std::uint32_t documentedBound = 64u * 1024 * 1024;
  static_assert(documentedBound == 67108864);
  const std::string tooMuch =
      "input stream error-file names longer than 67108864 code units in all";
  // The longest names up to the bound, and then the rest of the bound in one name.
  const std::uint32_t longNames = documentedBound / maxConfigurationString;
  const std::uint32_t rest = documentedBound % maxConfigurationString;
  const auto upTo = [=](std::uint32_t lastLength) {
    // Full length for every name but the last, which takes lastLength and so sets the total to the
    // unit.
    return [=](std::uint32_t i) { return i < longNames ? maxConfigurationString : lastLength; };
  };
  GeneratedArchive atTheBound(longNames + 1, upTo(rest), 0);
  EXPECT_EQ(readGenerated(atTheBound).files.size(), longNames + 1);
  GeneratedArchive oneUnitMore(longNames + 1, upTo(rest + 1), 0);
  // Without the bound the next read would take gigabytes: it runs only after this one failed.
  ASSERT_EQ(inputStreamErrorOf([&] { readGenerated(oneUnitMore); }), tooMuch);
  // Every entry a table may have, each with the longest name: stopped at the bound.
  GeneratedArchive hostile(
      maxConfigurationEntries, [](std::uint32_t) { return maxConfigurationString; }, 0);
  // At 65535 names of 32767 units the names alone would take about 4.3 GB, so a reader that
  // checked the total only at the end would have to hold them all.
  EXPECT_EQ(inputStreamErrorOf([&] { readGenerated(hostile); }), tooMuch);
}

// Loads the configuration of a package whose configuration resource holds these bytes; for the
// cases that throw, so what it would have loaded is dropped.
void loadFromResourceHolding(const std::string& bytes) {
  // The bytes are stored as given: a caller that wants the archive to be reached must compress it
  // first.
  FakeResources resources;
  resources.add(configurationResourceType, configurationResourceName, bytes);
  RecordingChannels channels;
  SfxConfiguration configuration;
  loadConfiguration(resources, channels, configuration.files, configuration.targetDirectory,
                    configuration.launchFile);
}

TEST(LoadConfiguration, LoadsTheCompressedResource) {
  FakeResources resources;
  resources.add(configurationResourceType, configurationResourceName,
                zlibStream(exampleConfigurationArchive));
  RecordingChannels channels;
  SfxConfiguration configuration;
  EXPECT_TRUE(loadConfiguration(resources, channels, configuration.files,
                                configuration.targetDirectory, configuration.launchFile));
  expectEqual(configuration, exampleConfiguration());
  EXPECT_TRUE(channels.debugTexts.empty());
}

TEST(LoadConfiguration, MissingResourceIsFalseWithDebugText) {
  FakeResources resources;
  // Another resource is present, so the lookup must go by the configuration's type and name and
  // not take whatever it finds.
  resources.addPayload(1, "not a configuration");
  RecordingChannels channels;
  Files files{{7, L"kept"}};
  std::wstring target = L"target", launch = L"launch";
  EXPECT_FALSE(loadConfiguration(resources, channels, files, target, launch));
  EXPECT_EQ(
      channels.debugTexts,
      std::vector<std::wstring>{
          L"Stub has not been configured; could not find embedded SFXCONFIGURATION resource.\n"});
  // The caller's values must survive a missing resource, unlike a successful read, which replaces
  // them.
  EXPECT_EQ(files, (Files{{7, L"kept"}}));
  EXPECT_EQ(target, L"target");
  EXPECT_EQ(launch, L"launch");
}

TEST(LoadConfiguration, DamagedStreamRaisesInvalidStream) {
  const std::string compressed = zlibStream(exampleConfigurationArchive);
  std::string badTrailer = compressed;
  // Flipping a bit always changes the byte, whatever its value. The last four bytes of a zlib
  // stream are its Adler-32 checksum, so the data still inflates and only the check fails.
  badTrailer.back() = static_cast<char>(badTrailer.back() ^ 0x10);
  // In order: no data, a stream cut in half, one without its checksum, one with a wrong checksum,
  // and one without its two-byte zlib header.
  for (const std::string& bytes :
       {std::string(), compressed.substr(0, compressed.size() / 2),
        compressed.substr(0, compressed.size() - 4), badTrailer, compressed.substr(2)}) {
    SCOPED_TRACE(bytes.size());
    EXPECT_THROW(loadFromResourceHolding(bytes), InvalidStream);
  }
  // The run's box names the resource, and the stream's fault in its own words.
  try {
    loadFromResourceHolding(badTrailer);
  } catch (const InvalidStream& e) {
    EXPECT_STREQ(e.what(), "the SFXCONFIGURATION resource: the compressed data is not valid");
  }
}

TEST(LoadConfiguration, WrongTrailerFarBehindTheFieldsIsFound) {
  // The fields end long before the zlib trailer (ignored bytes follow them); a damaged trailer
  // must still fail rather than pass for a sound configuration.
  SfxConfiguration large{{}, L"%TEMP%\\large", L"1.bin"};
  // The large table and as many trailing bytes as are allowed put the trailer far behind the last
  // field, while the archive itself stays acceptable. The changed checksum is then the only fault.
  for (std::uint32_t id = 1; id <= 20000; ++id)
    large.files.emplace(id, std::to_wstring(id) + L".bin");
  std::string compressed =
      zlibStream(writeConfiguration(large) + std::string(maxConfigurationTrailingBytes, 'x'));
  compressed.back() = static_cast<char>(compressed.back() ^ 0x01);
  EXPECT_THROW(loadFromResourceHolding(compressed), InvalidStream);
}

TEST(LoadConfiguration, FillerInflatingFarBeyondTheFieldsIsRefused) {
  // 64 MiB of zeros compress to a small resource. The zlib stream is sound, so the refusal must
  // come from the bound on trailing bytes, as InvalidConfiguration and not as InvalidStream.
  const std::string compressed =
      zlibStream(writeConfiguration(exampleConfiguration()) + std::string(64 << 20, '\0'));
  EXPECT_THROW(loadFromResourceHolding(compressed), InvalidConfiguration);
}

TEST(LoadConfiguration, ArchiveErrorPassesThrough) {
  // The archive is cut before it is compressed, so the stream is whole and the error must be the
  // reader's own, not one of decompression.
  EXPECT_THROW(loadFromResourceHolding(zlibStream(exampleConfigurationArchive.substr(0, 200))),
               InvalidConfiguration);
}

}  // namespace
