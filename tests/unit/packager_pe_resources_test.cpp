// The PE resource writer on small images made by code, its output read back by our own reader
// and by an independent one (python3-pefile).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "packager/pe_resources.h"
#include "tests/fixtures/pe_fixture.h"

namespace {

using Entries = std::set<std::string>;

std::string describe(const ResourceKey& key) {
  if (const auto* id = std::get_if<std::uint16_t>(&key)) return std::to_string(*id);
  std::string text;
  for (const wchar_t c : std::get<std::wstring>(key)) text.push_back(static_cast<char>(c));
  return text;
}

std::string hex(std::string_view data) {
  std::string out;
  char digits[3];
  for (const char c : data) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

std::string entry(const std::string& key, std::string_view data) { return key + "=" + hex(data); }

// The message with which addResources refuses; empty when it accepts.
std::string refusalOf(const std::string& image, const std::vector<NewResource>& resources,
                      bool replacePackage = false) {
  try {
    addResources(image, resources, replacePackage);
  } catch (const PackagingError& error) {
    return error.what();
  }
  return {};
}

// "type/name/language=data in hex" for every resource.
Entries ourReading(const std::string& image) {
  Entries entries;
  for (const ImageResource& r : readResources(image))
    entries.insert(describe(r.type) + "/" + describe(r.name) + "/" + std::to_string(r.language) +
                   "=" + hex(r.data));
  return entries;
}

// The same listing by pefile, which also recomputes the header checksum.
Entries pefileReading(const std::string& image, bool& checksumRight) {
  const std::string path = testing::TempDir() + "packager_pe_resources.exe";
  std::ofstream(path, std::ios::binary) << image;
  const std::string command = std::string(SFX_PYTHON3) + R"( -c "
import pefile, sys
pe = pefile.PE(sys.argv[1])
print('checksum', pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum())
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
  for n in t.directory.entries:
    for l in n.directory.entries:
      data = pe.get_data(l.data.struct.OffsetToData, l.data.struct.Size)
      print('%s/%s/%d=%s' % (t.name or t.id, n.name or n.id, l.id, data.hex()))
" )" + path;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  EXPECT_TRUE(pipe);
  Entries entries;
  char line[4096];
  checksumRight = false;
  while (pipe && std::fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("checksum ", 0) == 0) {
      checksumRight = text == "checksum True";
    } else {
      entries.insert(text);
    }
  }
  return entries;
}

const std::wstring sfxFile = L"SFXFILE";
const std::wstring sfxConfiguration = L"SFXCONFIGURATION";

// An image that already has resources of every kind of key, as a linked stub has.
std::string imageWithResources() {
  return addResources(peFixture(), {{std::uint16_t{24}, std::uint16_t{1}, "<manifest/>", 1033},
                                    {std::uint16_t{5}, std::uint16_t{101}, "dialog", 1033},
                                    {std::uint16_t{16}, std::uint16_t{1}, "version", 1033},
                                    {std::uint16_t{16}, std::uint16_t{1}, "version-de", 1031},
                                    {std::wstring(L"CUSTOM"), std::wstring(L"Named"), "x", 0}});
}

}  // namespace

TEST(PackagerPeResources, MergedTreeKeepsEveryResourceAndReadsTheSameIndependently) {
  const std::string stub = imageWithResources();
  const std::string package =
      addResources(stub, {{sfxConfiguration, sfxConfiguration, "config", 0},
                          {sfxFile, std::uint16_t{1}, "first", 0},
                          {sfxFile, std::uint16_t{2}, std::string("sec\0nd", 6), 0},
                          {sfxFile, std::uint16_t{65535}, "", 0},
                          {std::uint16_t{5}, std::uint16_t{101}, "new dialog", 1033}});
  const Entries expected = {
      entry("24/1/1033", "<manifest/>"), entry("5/101/1033", "new dialog"),
      entry("16/1/1033", "version"),     entry("16/1/1031", "version-de"),
      entry("CUSTOM/NAMED/0", "x"),      entry("SFXCONFIGURATION/SFXCONFIGURATION/0", "config"),
      entry("SFXFILE/1/0", "first"),     entry("SFXFILE/2/0", std::string("sec\0nd", 6)),
      entry("SFXFILE/65535/0", "")};
  EXPECT_EQ(ourReading(package), expected);
  bool checksumRight = false;
  EXPECT_EQ(pefileReading(package, checksumRight), expected);
  EXPECT_TRUE(checksumRight);
  EXPECT_EQ(peChecksum(package),
            static_cast<std::uint32_t>(static_cast<unsigned char>(package[0x80 + 24 + 64]) |
                                       static_cast<unsigned char>(package[0x80 + 24 + 65]) << 8 |
                                       static_cast<unsigned char>(package[0x80 + 24 + 66]) << 16 |
                                       static_cast<unsigned char>(package[0x80 + 24 + 67]) << 24));
}

TEST(PackagerPeResources, ExistingPackageIsRefusedUnlessReplacedWhole) {
  const std::string package = addResources(
      imageWithResources(),
      {{sfxConfiguration, sfxConfiguration, "old", 0}, {sfxFile, std::uint16_t{7}, "old7", 0}});
  EXPECT_EQ(refusalOf(package, {{sfxFile, std::uint16_t{1}, "new", 0}}),
            "the image is already a package (it has SFXCONFIGURATION); use --force to replace its "
            "payload");
  const std::string again = addResources(
      package,
      {{sfxConfiguration, sfxConfiguration, "new", 0}, {sfxFile, std::uint16_t{1}, "one", 0}},
      /*replacePackage=*/true);
  const Entries entries = ourReading(again);
  EXPECT_EQ(entries.count(entry("SFXFILE/7/0", "old7")), 0u);
  EXPECT_EQ(entries.count(entry("SFXFILE/1/0", "one")), 1u);
  EXPECT_EQ(entries.count(entry("SFXCONFIGURATION/SFXCONFIGURATION/0", "new")), 1u);
  EXPECT_EQ(entries.count(entry("24/1/1033", "<manifest/>")), 1u);
  // Made again, the package's own resource section is rewritten, not stacked.
  EXPECT_EQ(again.size(), package.size());
  bool checksumRight = false;
  EXPECT_EQ(pefileReading(again, checksumRight), entries);
  EXPECT_TRUE(checksumRight);
}

TEST(PackagerPeResources, SignatureIsRemovedSoThePackageCanBeSigned) {
  std::string signedImage = imageWithResources();
  const std::size_t certificate = signedImage.size();
  signedImage += std::string(24, 'S');  // a WIN_CERTIFICATE's place at the end
  putLE(signedImage, 0x80 + 24 + 112 + 8 * 4, certificate, 4);
  putLE(signedImage, 0x80 + 24 + 112 + 8 * 4 + 4, 24, 4);
  const std::string package = addResources(signedImage, {{sfxFile, std::uint16_t{1}, "x", 0}});
  EXPECT_EQ(package, addResources(imageWithResources(), {{sfxFile, std::uint16_t{1}, "x", 0}}));
  EXPECT_EQ(package.substr(0x80 + 24 + 112 + 8 * 4, 8), std::string(8, '\0'));
}

TEST(PackagerPeResources, ImagesItCannotHandleAreRefused) {
  const std::vector<NewResource> one = {{sfxFile, std::uint16_t{1}, "x", 0}};
  std::string overlay = peFixture();
  overlay += "overlay data";
  std::string misplacedCertificate = peFixture();
  putLE(misplacedCertificate, 0x80 + 24 + 112 + 8 * 4, 0x400, 4);
  putLE(misplacedCertificate, 0x80 + 24 + 112 + 8 * 4 + 4, 16, 4);
  std::string truncated = peFixture().substr(0, 0x500);
  // The only section holds the (empty) resource directory, its data starting inside the headers:
  // rewritten in place, the new tree would overwrite them.
  std::string overlapping = peFixture({0x20B, 1});
  putLE(overlapping, 0x80 + 24 + 240 + 16, 0x300, 4);
  putLE(overlapping, 0x80 + 24 + 240 + 20, 0x300, 4);
  putLE(overlapping, 0x80 + 24 + 112 + 8 * 2, 0x1000, 4);
  putLE(overlapping, 0x80 + 24 + 112 + 8 * 2 + 4, 16, 4);
  const struct {
    const char* what;
    std::string image;
    const char* refusal;
  } cases[] = {
      {"empty file", "", "not a PE image: no MZ header"},
      {"not MZ", std::string(4096, 'x'), "not a PE image: no MZ header"},
      {"no PE signature", peFixture().replace(0x80, 2, "NE"), "not a PE image: no PE signature"},
      {"32-bit image", peFixture({0x10B}), "not a PE32+ (64-bit) image"},
      {"symbol table", peFixture({0x20B, 2, 0x800}),
       "the image carries a COFF symbol table; strip it first (strip or ld -s)"},
      // Two section headers fill 0x80 + 24 + 240 + 80 = 0x1D8 bytes of a 0x1E0-byte header.
      {"no room for a section header", peFixture({0x20B, 2, 0, 0x1E0}),
       "the image's headers have no room for another section header"},
      {"section table outside the headers", peFixture({0x20B, 2, 0, 0x1C0}),
       "not a PE image: section table outside the headers"},
      {"overlay", overlay,
       "the image has data after its last section (an overlay or a symbol table)"},
      {"certificate not at the end", misplacedCertificate,
       "the image's certificate table is not at the end of the file"},
      {"section beyond the file", truncated, "not a PE image: a section extends beyond the file"},
      {"resource section inside the headers", overlapping,
       "not a PE image: the resource section's data overlaps the headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusalOf(c.image, one), c.refusal);
  }
}

TEST(PackagerPeResources, SameResourceTwiceIsRefused) {
  EXPECT_EQ(refusalOf(peFixture(), {{sfxFile, std::uint16_t{1}, "a", 0},
                                    {std::wstring(L"sfxfile"), std::uint16_t{1}, "b", 0}}),
            "resource SFXFILE/1 is given twice");
}

namespace {

// The fixture with its resource directory replaced by tree, given as the directory's bytes:
// offsets in tree are relative to its start, as in any resource directory.
std::string imageWithTree(const std::string& tree) {
  std::string image =
      addResources(peFixture(), {{sfxFile, std::uint16_t{1}, std::string(tree.size(), 'x'), 0}});
  constexpr std::size_t directory = 0x80 + 24 + 112 + 8 * 2;
  constexpr std::size_t resourceSection = 0x80 + 24 + 240 + 40 * 2;
  const auto read32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
    return value;
  };
  image.replace(read32(resourceSection + 20), tree.size(), tree);
  putLE(image, directory + 4, tree.size(), 4);
  return image;
}

// A directory of count numbered entries, each pointing at target (a subdirectory when
// subdirectory), with room for the entries that follow it.
std::string directoryOf(std::size_t count, std::uint32_t target, bool subdirectory) {
  std::string bytes(16 + 8 * count, '\0');
  putLE(bytes, 14, count, 2);
  for (std::size_t i = 0; i < count; ++i) {
    putLE(bytes, 16 + 8 * i, i + 1, 4);
    putLE(bytes, 20 + 8 * i, (subdirectory ? 0x80000000u : 0u) | target, 4);
  }
  return bytes;
}

// A data entry for one byte of the fixture's first section.
std::string validDataEntry() {
  std::string bytes(16, '\0');
  putLE(bytes, 0, 0x1000, 4);
  putLE(bytes, 4, 1, 4);
  return bytes;
}

}  // namespace

// Each of these trees is refused at once, without allocating for what it pretends to hold.
TEST(PackagerPeResources, HostileResourceTreesAreRefused) {
  // 400 entries per level all pointing at the same next level: 64 million resources listed if
  // directories could be reached twice.
  constexpr std::size_t fan = 400;
  const std::size_t level = 16 + 8 * fan;
  std::string shared = directoryOf(fan, level, true) + directoryOf(fan, 2 * level, true) +
                       directoryOf(fan, 3 * level, false) + validDataEntry();
  std::string selfLoop = directoryOf(1, 0, true);
  std::string tooManyEntries = directoryOf(1, 16 + 8, true);
  putLE(tooManyEntries, 14, 0xFFFF, 2);
  std::string nameOutside = directoryOf(1, 16 + 8, true);
  putLE(nameOutside, 16, 0x80000000u | 0x7FFF0000u, 4);
  std::string dataEntryOutside =
      directoryOf(1, 24, true) + directoryOf(1, 48, true) + directoryOf(1, 0x7FFFFF00u, false);
  std::string directoryOutside = directoryOf(1, 0x7FFFFFF0u, true);
  // Types in directories of their own, every type named by one long string: each is listed
  // with a copy of it, a listing that grows with the square of the directory's size.
  constexpr std::size_t types = 2000, perType = 2 * (16 + 8);
  const std::size_t dataEntry = 16 + 8 * types + perType * types;
  std::string everyTypeNamed = directoryOf(types, 0, true);
  for (std::size_t i = 0; i < types; ++i) {
    const std::size_t typeDirectory = 16 + 8 * types + perType * i;
    putLE(everyTypeNamed, 16 + 8 * i, 0x80000000u | (dataEntry + 16), 4);
    putLE(everyTypeNamed, 20 + 8 * i, 0x80000000u | typeDirectory, 4);
    everyTypeNamed += directoryOf(1, static_cast<std::uint32_t>(typeDirectory + 24), true) +
                      directoryOf(1, static_cast<std::uint32_t>(dataEntry), false);
  }
  std::string longName(2 + 2 * 30000, 'n');
  putLE(longName, 0, 30000, 2);
  everyTypeNamed += validDataEntry() + longName;
  const struct {
    const char* what;
    std::string tree;
    const char* fault;
  } cases[] = {
      {"directories reached from many entries", shared, "reaches one directory twice"},
      {"a directory that contains itself", selfLoop, "reaches one directory twice"},
      {"more entries than the directory holds", tooManyEntries, "entries lies outside"},
      {"a name outside the directory", nameOutside, "name lies outside"},
      {"a data entry outside the directory", dataEntryOutside, "data entry lies outside"},
      {"a subdirectory outside the directory", directoryOutside, "directory lies outside"},
      {"one long name for every type", everyTypeNamed, "names are too long in total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      readResources(imageWithTree(c.tree));
      ADD_FAILURE() << "accepted";
    } catch (const PackagingError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
    }
  }
}

// A resource's bytes are read from its section's raw data only: data that the section's header
// places beyond it, or in a section that has none whatever its pointer says, is refused with the
// reader's own error, never read from elsewhere in the file nor past its end.
TEST(PackagerPeResources, ResourceDataOutsideItsSectionsRawDataIsRefused) {
  constexpr std::size_t sectionTable = 0x80 + 24 + 240;
  constexpr std::size_t directory = 0x80 + 24 + 112 + 8 * 2;
  const auto tree = [](std::uint32_t dataRva, std::uint32_t dataSize) {
    std::string bytes = directoryOf(1, 24, true) + directoryOf(1, 48, true) +
                        directoryOf(1, 72, false) + validDataEntry();
    putLE(bytes, 72, dataRva, 4);
    putLE(bytes, 76, dataSize, 4);
    return bytes;
  };
  // .data (RVA 0x2000) with no raw data and a pointer far past the end of the file.
  const auto withoutRawData = [](std::string image) {
    putLE(image, sectionTable + 40 + 16, 0, 4);
    putLE(image, sectionTable + 40 + 20, 0x7FFFFFF0u, 4);
    return image;
  };
  // .text (RVA 0x1000, 0x200 bytes of raw data) taking 0x800 bytes in memory.
  std::string longerInMemory = imageWithTree(tree(0x1000, 0x400));
  putLE(longerInMemory, sectionTable + 8, 0x800, 4);
  std::string directoryWithoutRawData = withoutRawData(imageWithTree(tree(0x1000, 1)));
  putLE(directoryWithoutRawData, directory, 0x2000, 4);
  putLE(directoryWithoutRawData, directory + 4, 0, 4);
  const struct {
    const char* what;
    std::string image;
    const char* refusal;
  } cases[] = {
      {"data in a section without raw data", withoutRawData(imageWithTree(tree(0x2000, 0))),
       "a resource's data lies outside the sections' data"},
      {"data past the raw data, inside the section in memory", longerInMemory,
       "a resource's data lies outside the sections' data"},
      {"the directory in a section without raw data", directoryWithoutRawData,
       "the resource directory lies outside the sections' data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      readResources(c.image);
      ADD_FAILURE() << "accepted";
    } catch (const PackagingError& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

// Streamed data lands after the tree with the rest, and the headers written again at the end
// carry the checksum of the whole file: pefile reads the same resources and the same sum.
TEST(PackagerPeResources, StreamedResourcesReadBackBesideTheOthers) {
  const std::string stub = imageWithResources();
  std::stringstream out;
  ResourceImageWriter writer(stub,
                             {{sfxConfiguration, sfxConfiguration, "config", 0},
                              {std::uint16_t{5}, std::uint16_t{101}, "new dialog", 1033}},
                             {sfxFile, 1, 3});
  writer.begin(out);
  writer.add("first");
  writer.add(std::string("sec\0nd", 6));
  writer.add("odd");
  writer.finish();
  const std::string package = out.str();
  const Entries expected = {
      entry("24/1/1033", "<manifest/>"), entry("5/101/1033", "new dialog"),
      entry("16/1/1033", "version"),     entry("16/1/1031", "version-de"),
      entry("CUSTOM/NAMED/0", "x"),      entry("SFXCONFIGURATION/SFXCONFIGURATION/0", "config"),
      entry("SFXFILE/1/0", "first"),     entry("SFXFILE/2/0", std::string("sec\0nd", 6)),
      entry("SFXFILE/3/0", "odd")};
  EXPECT_EQ(ourReading(package), expected);
  bool checksumRight = false;
  EXPECT_EQ(pefileReading(package, checksumRight), expected);
  EXPECT_TRUE(checksumRight);
  EXPECT_EQ(package.size() % 0x200, 0u);
}

// The writer refuses the stream that would take the image past the limit, before writing it.
TEST(PackagerPeResources, StreamPastTheImageSizeLimitIsRefusedBeforeItIsWritten) {
  std::string image = peFixture();
  const std::size_t secondSection = 0x80 + 24 + 240 + 40;
  putLE(image, secondSection + 12, maxImageSize - 0x3000, 4);
  putLE(image, 0x80 + 24 + 56, maxImageSize - 0x2000, 4);
  std::stringstream out;
  ResourceImageWriter writer(image, {}, {sfxFile, 1, 2});
  writer.begin(out);
  writer.add(std::string(0x1000, 'a'));
  const std::streamoff written = out.tellp();
  EXPECT_THROW(writer.add(std::string(0x1000, 'b')), PackagingError);
  EXPECT_EQ(out.tellp(), written);
}
