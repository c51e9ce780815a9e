// The PE resource writer on small images made by code, its output read back by our own reader
// and by an independent one (python3-pefile).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "packager/pe_resources.h"
#include "packager/product_resources.h"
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

// A file of this run's own in the temporary directory, which other runs of the tests share.
std::string ownTempFile(const std::string& name) {
  return testing::TempDir() + std::to_string(getpid()) + "-" + name;
}

// What the command writes, line by line, however long the lines.
std::vector<std::string> outputLines(const std::string& command) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  EXPECT_TRUE(pipe);
  std::vector<std::string> lines(1);
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) {
    lines.back() += buffer;
    if (lines.back().back() == '\n') {
      lines.back().pop_back();
      lines.emplace_back();
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The same listing by pefile, which also recomputes the header checksum.
Entries pefileReading(const std::string& image, bool& checksumRight) {
  const std::string path = ownTempFile("packager_pe_resources.exe");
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
  Entries entries;
  checksumRight = false;
  const std::vector<std::string> lines = outputLines(command);
  std::remove(path.c_str());
  for (const std::string& text : lines) {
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

// A stub as the linker lays one out: code and data, the resource section, and last .reloc, with
// addresses to patch in .text and .data.
std::string stubWithRelocations(const std::string& image = imageWithResources()) {
  return withRelocations(image,
                         relocationBlock(0x1000, {0x10, 0x28}) + relocationBlock(0x2000, {8}));
}

// A package as sfxpack wrote them before: the stub's resource section stayed where it was, and
// the package's whole tree went into a second .rsrc after .reloc.
std::string packageOfTheEarlierLayout() {
  std::string package = stubWithRelocations();
  std::vector<NewResource> resources;
  for (const ImageResource& r : readResources(package))
    resources.push_back({r.type, r.name, std::string(r.data), r.language});
  resources.push_back({sfxConfiguration, sfxConfiguration, "earlier configuration", 0});
  resources.push_back({sfxFile, std::uint16_t{1}, "earlier file", 0});
  // The tree as it lies at the RVA after .reloc, made in an image whose sections end there.
  const std::string tree = sectionData(addResources(peFixture({0x20B, 4}), resources), 4);
  const std::uint32_t rva = appendSection(package, ".rsrc", tree, 0x40000040);
  putLE(package, peFixtureDirectory(2), rva, 4);
  putLE(package, peFixtureDirectory(2) + 4, tree.size(), 4);
  return package;
}

struct PefileSection {
  std::string name;
  std::uint32_t rva, virtualSize, rawPointer, rawSize;
};

// The image's layout as pefile reads it.
struct PefileLayout {
  std::vector<PefileSection> sections;
  std::uint32_t resourceRva = 0, resourceSize = 0, relocationsRva = 0, relocationsSize = 0;
  std::uint32_t sizeOfImage = 0, fileAlignment = 0, sizeOfHeaders = 0;
  std::vector<std::string> relocations;  // "RVA type" of every address to patch
  bool checksumRight = false;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const PefileSection& s : sections) out.push_back(s.name);
    return out;
  }
};

PefileLayout pefileLayout(const std::string& image) {
  const std::string path = ownTempFile("packager_pe_layout.exe");
  std::ofstream(path, std::ios::binary) << image;
  const std::string command = std::string(SFX_PYTHON3) + R"( -c "
import pefile, sys
pe = pefile.PE(sys.argv[1])
for s in pe.sections:
  print('section', s.Name.rstrip(b'\0').decode(), s.VirtualAddress, s.Misc_VirtualSize, s.PointerToRawData, s.SizeOfRawData)
d = pe.OPTIONAL_HEADER.DATA_DIRECTORY
print('directories', d[2].VirtualAddress, d[2].Size, d[5].VirtualAddress, d[5].Size)
o = pe.OPTIONAL_HEADER
print('image', o.SizeOfImage, o.FileAlignment, o.SizeOfHeaders)
for block in getattr(pe, 'DIRECTORY_ENTRY_BASERELOC', []):
  for e in block.entries:
    if e.type: print('relocation', hex(e.rva), e.type)
print('checksum', pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum())
" )" + path;
  PefileLayout layout;
  const std::vector<std::string> lines = outputLines(command);
  std::remove(path.c_str());
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "section") {
      PefileSection s;
      words >> s.name >> s.rva >> s.virtualSize >> s.rawPointer >> s.rawSize;
      layout.sections.push_back(s);
    } else if (kind == "directories") {
      words >> layout.resourceRva >> layout.resourceSize >> layout.relocationsRva >>
          layout.relocationsSize;
    } else if (kind == "image") {
      words >> layout.sizeOfImage >> layout.fileAlignment >> layout.sizeOfHeaders;
    } else if (kind == "relocation") {
      std::string rva, type;
      words >> rva >> type;
      layout.relocations.push_back(rva + " " + type);
    } else if (kind == "checksum") {
      std::string value;
      words >> value;
      layout.checksumRight = value == "True";
    }
  }
  return layout;
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++count;
  return count;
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

// A resource name holds UTF-16 code units on every platform: one beyond the BMP is its surrogate
// pair, written and read back as those units, and a directory is ordered by units (D800 DC00
// before a lone DC00 before FFFD), as Windows' search of a directory expects.
TEST(PackagerPeResources, NamesAreUtf16CodeUnitsInTheirOrder) {
  const auto units = [](std::initializer_list<unsigned> values) {
    std::wstring text;
    for (const unsigned value : values) text.push_back(static_cast<wchar_t>(value));
    return text;
  };
  const std::wstring pair = units({0xD800, 0xDC00});
  const std::wstring lone = units({0xDC00});
  const std::wstring replacement = units({0xFFFD});
  const std::vector<ImageResource> read =
      readResources(addResources(peFixture(), {{replacement, std::uint16_t{1}, "fffd", 0},
                                               {lone, std::uint16_t{1}, "lone", 0},
                                               {pair, std::uint16_t{1}, "pair", 0}}));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].type, ResourceKey{pair});
  EXPECT_EQ(read[0].data, "pair");
  EXPECT_EQ(read[1].type, ResourceKey{lone});
  EXPECT_EQ(read[2].type, ResourceKey{replacement});
}

// A .rsrc section without raw data has no place in the file, whatever its pointer says: the new
// section's data follows the raw data before it, and a wild pointer never makes a package of
// gigabytes of nothing.
TEST(PackagerPeResources, AResourceSectionWithoutRawDataIsReplacedAfterTheDataBeforeIt) {
  std::string stub = peFixture();
  appendSection(stub, ".rsrc", std::string(16, '\0'), 0x40000040);
  const std::size_t header = peFixtureSectionTable + 40 * 2;
  putLE(stub, header + 16, 0, 4);
  putLE(stub, header + 20, 0x7FFFFFF0u, 4);
  stub.resize(0x800);  // its 16 bytes of raw data gone with their size
  const std::string package = addResources(stub, {{sfxFile, std::uint16_t{1}, "first", 0}});
  EXPECT_LT(package.size(), 0x1000u);
  EXPECT_EQ(getLE(package, header + 20, 4), 0x800u);  // after .text and .data, 0x200 each
  const std::vector<ImageResource> read = readResources(package);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].data, "first");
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
  overlapping.replace(0x80 + 24 + 240, 6, ".rsrc\0", 6);
  putLE(overlapping, 0x80 + 24 + 240 + 16, 0x300, 4);
  putLE(overlapping, 0x80 + 24 + 240 + 20, 0x300, 4);
  putLE(overlapping, 0x80 + 24 + 112 + 8 * 2, 0x1000, 4);
  putLE(overlapping, 0x80 + 24 + 112 + 8 * 2 + 4, 16, 4);
  std::string sectionAfterResources = imageWithResources();
  appendSection(sectionAfterResources, ".tls", "tls data");
  std::string sectionAfterRelocations = stubWithRelocations();
  appendSection(sectionAfterRelocations, ".didat", "delayed imports");
  std::string resourcesInData = imageWithResources();
  resourcesInData.replace(0x80 + 24 + 240 + 40 * 2, 8, std::string(".data2\0\0", 8));
  const std::string relocatedResources =
      withRelocations(imageWithResources(), relocationBlock(0x3000, {0x10}));
  std::string debugInResources = stubWithRelocations();
  putLE(debugInResources, peFixtureDirectory(6), 0x3010, 4);
  putLE(debugInResources, peFixtureDirectory(6) + 4, 28, 4);
  std::string brokenRelocations = stubWithRelocations();
  putLE(brokenRelocations, getLE(brokenRelocations, peFixtureSectionTable + 40 * 3 + 20, 4) + 4, 6,
        4);
  const struct {
    const char* what;
    std::string image;
    const char* refusal;
  } cases[] = {
      {"empty file", "", "not a PE image: no MZ header"},
      // The new resource section takes the place of the stub's, and only .reloc can move behind.
      {"a section after the resource section", sectionAfterResources,
       "the image's section '.tls' follows its resource section; only .reloc may follow it"},
      {"a section after .reloc", sectionAfterRelocations,
       "the image's section '.didat' follows its resource section; only .reloc may follow it"},
      {"resources in a section with other data", resourcesInData,
       "the image's resources lie in its section '.data2', not in a .rsrc section of their own"},
      {"an address patched in the resource section", relocatedResources,
       "the image relocates an address at 0x00003010, where its resource section is rewritten"},
      {"another directory in the resource section", debugInResources,
       "the image's debug directory lies where its resource section is rewritten"},
      {"a base relocation block shorter than its header", brokenRelocations,
       "not a PE image: a malformed base relocation block"},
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
// In each image the new section has room for two pages below the limit, the first stream and the
// tree.
TEST(PackagerPeResources, StreamPastTheImageSizeLimitIsRefusedBeforeItIsWritten) {
  std::string image = peFixture();
  const std::size_t secondSection = 0x80 + 24 + 240 + 40;
  putLE(image, secondSection + 12, maxImageSize - 0x3000, 4);
  putLE(image, 0x80 + 24 + 56, maxImageSize - 0x2000, 4);
  // The page of .reloc that moves behind the new section counts too.
  std::string relocated = peFixture();
  putLE(relocated, secondSection + 12, maxImageSize - 0x4000, 4);
  relocated = withRelocations(relocated, relocationBlock(0x1000, {0x10}));
  const struct {
    const char* what;
    std::string stub;
  } cases[] = {{"without .reloc", image}, {"with .reloc", relocated}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::stringstream out;
    ResourceImageWriter writer(c.stub, {}, {sfxFile, 1, 2});
    writer.begin(out);
    writer.add(std::string(0x1000, 'a'));
    const std::streamoff written = out.tellp();
    EXPECT_THROW(writer.add(std::string(0x1000, 'b')), PackagingError);
    EXPECT_EQ(out.tellp(), written);
  }
}

// Whatever stub it is given, the package has one resource section, in the place of the stub's
// first (and the stub's resources nowhere else in the file), and .reloc behind it as it was:
// moved to the next free RVA with its data directory, its contents unchanged, since they name
// addresses in .text and .data, which stay where they were.
TEST(PackagerPeResources, OneResourceSectionInTheStubsPlaceWithRelocationsBehind) {
  const struct {
    const char* what;
    std::string stub;
  } stubs[] = {
      {"a linked stub", stubWithRelocations()},
      {"a stub without resources", stubWithRelocations(peFixture())},
      {"a package of the earlier layout, made again", packageOfTheEarlierLayout()},
  };
  // More than a page: .reloc cannot stay at its RVA.
  const std::string payload(0x1800, 'p');
  for (const auto& c : stubs) {
    SCOPED_TRACE(c.what);
    const std::string package =
        addResources(c.stub,
                     {{sfxConfiguration, sfxConfiguration, "new configuration", 0},
                      {sfxFile, std::uint16_t{1}, payload, 0}},
                     /*replacePackage=*/true);
    const PefileLayout before = pefileLayout(c.stub);
    const PefileLayout after = pefileLayout(package);
    ASSERT_EQ(after.names(), (std::vector<std::string>{".text", ".data", ".rsrc", ".reloc"}));
    const PefileSection& resources = after.sections[2];
    const PefileSection& relocations = after.sections[3];
    // The third section of every stub here, where .text and .data end.
    EXPECT_EQ(resources.rva, 0x3000u);
    EXPECT_EQ(resources.rawPointer, 0x800u);
    EXPECT_EQ(after.resourceRva, resources.rva);
    EXPECT_EQ(after.resourceSize, resources.virtualSize);
    EXPECT_GT(resources.virtualSize, payload.size());
    // .reloc right behind, in memory and in the file, with its data directory.
    EXPECT_EQ(relocations.rva, (resources.rva + resources.virtualSize + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(relocations.rawPointer, resources.rawPointer + resources.rawSize);
    EXPECT_EQ(after.relocationsRva, relocations.rva);
    EXPECT_EQ(after.relocationsSize, before.relocationsSize);
    const std::vector<std::string> stubSections = before.names();
    const auto stubRelocations = static_cast<std::size_t>(
        std::find(stubSections.begin(), stubSections.end(), ".reloc") - stubSections.begin());
    EXPECT_EQ(sectionData(package, 3), sectionData(c.stub, stubRelocations));
    EXPECT_EQ(after.relocations, before.relocations);
    EXPECT_EQ(after.relocations, (std::vector<std::string>{"0x1010 10", "0x1028 10", "0x2008 10"}));
    EXPECT_EQ(after.sizeOfImage, relocations.rva + 0x1000);
    EXPECT_EQ(package.size(), std::size_t{relocations.rawPointer} + relocations.rawSize);
    EXPECT_TRUE(after.checksumRight);
    // One copy of each resource of the stub, and none of an earlier package's payload.
    const bool stubHasResources = !readResources(c.stub).empty();
    EXPECT_EQ(occurrences(package, "<manifest/>"), stubHasResources ? 1u : 0u);
    EXPECT_EQ(occurrences(package, "version-de"), stubHasResources ? 1u : 0u);
    EXPECT_EQ(occurrences(package, "earlier"), 0u);
    EXPECT_EQ(occurrences(package, "new configuration"), 1u);
    bool checksumRight = false;
    EXPECT_EQ(pefileReading(package, checksumRight), ourReading(package));
  }
}

// The new section and the .reloc moved behind it keep the stub's file alignment, whatever it is,
// so that a stub aligned to the page gives a package the loader can map: every section's place
// and size in the file, the headers and the file a multiple of it, as pefile reads them.
TEST(PackagerPeResources, PackageKeepsTheStubsFileAlignment) {
  const auto stubAligned = [](std::uint32_t alignment) {
    PeFixtureOptions options;
    options.fileAlignment = alignment;
    options.sizeOfHeaders = std::max<std::uint32_t>(alignment, 0x400);
    return peFixture(options);
  };
  const struct {
    const char* what;
    std::uint32_t alignment;
    std::string stub;
  } stubs[] = {
      {"512 bytes, with .reloc", 0x200, stubWithRelocations(stubAligned(0x200))},
      {"4 KiB, with .reloc", 0x1000, stubWithRelocations(stubAligned(0x1000))},
      {"4 KiB, resources and .reloc", 0x1000,
       stubWithRelocations(addResources(stubAligned(0x1000),
                                        {{std::uint16_t{24}, std::uint16_t{1}, "<m/>", 1033}}))},
      {"4 KiB, without .reloc", 0x1000, stubAligned(0x1000)},
  };
  for (const auto& c : stubs) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(alignmentFault(c.stub), std::nullopt);
    std::stringstream out;
    ResourceImageWriter writer(c.stub, {{sfxConfiguration, sfxConfiguration, "config", 0}},
                               {sfxFile, 1, 3});
    writer.begin(out);
    // Sizes that end nowhere near a boundary, one past a page.
    writer.add(std::string(0x1234, 'a'));
    writer.add("odd");
    writer.add(std::string(0x201, 'c'));
    writer.finish();
    const std::string package = out.str();
    EXPECT_EQ(alignmentFault(package), std::nullopt);
    const PefileLayout layout = pefileLayout(package);
    EXPECT_EQ(layout.fileAlignment, c.alignment);
    EXPECT_EQ(layout.sizeOfHeaders % c.alignment, 0u);
    EXPECT_EQ(layout.sizeOfImage % 0x1000, 0u);
    EXPECT_EQ(package.size() % c.alignment, 0u);
    ASSERT_FALSE(layout.sections.empty());
    for (const PefileSection& s : layout.sections) {
      SCOPED_TRACE(s.name);
      EXPECT_EQ(s.rawPointer % c.alignment, 0u);
      EXPECT_EQ(s.rawSize % c.alignment, 0u);
      EXPECT_EQ(s.rva % 0x1000, 0u);
    }
    EXPECT_TRUE(layout.checksumRight);
  }
}

// Each way an image's layout leaves the alignment its headers claim is found and named.
TEST(PackagerPeResources, MisalignedLayoutsAreFound) {
  PeFixtureOptions pageAligned;
  pageAligned.fileAlignment = 0x1000;
  pageAligned.sizeOfHeaders = 0x1000;
  const std::string good = stubWithRelocations(peFixture(pageAligned));
  ASSERT_EQ(pefileLayout(good).names(), (std::vector<std::string>{".text", ".data", ".reloc"}));
  const std::size_t relocHeader = peFixtureSectionTable + 2 * 40;
  const auto changed = [&](const std::string& image, std::size_t offset, std::uint32_t value) {
    std::string copy = image;
    putLE(copy, offset, value, 4);
    return copy;
  };
  const struct {
    const char* what;
    std::string image;
    const char* fault;
  } cases[] = {
      {"512-byte layout claiming 4 KiB",
       changed(stubWithRelocations(), peFixtureOptionalHeader + 36, 0x1000),
       "its headers' size 0x00000400 is not a multiple of its file alignment 0x00001000"},
      {"a section at a 512-byte boundary", changed(good, relocHeader + 20, 0x2200),
       "its section '.reloc' starts at 0x00002200 in the file, not at a multiple of its file "
       "alignment 0x00001000"},
      {"a raw size cut to the data", changed(good, relocHeader + 16, 0x20),
       "its section '.reloc' takes 0x00000020 bytes of the file, not a multiple of its file "
       "alignment 0x00001000"},
      {"a section between pages", changed(good, relocHeader + 12, 0x3800),
       "its section '.reloc' starts at RVA 0x00003800, not at a multiple of its section "
       "alignment 0x00001000"},
      {"an image size between pages", changed(good, peFixtureOptionalHeader + 56, 0x4200),
       "its image size 0x00004200 is not a multiple of its section alignment 0x00001000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(alignmentFault(c.image).value_or("none"), c.fault);
  }
}

// The version information names the package it is in: the stub's own kept, the product's, and
// either in a package made again from an earlier one, which would otherwise keep that one's names.
TEST(PackagerPeResources, VersionInformationNamesThePackageItIsIn) {
  VersionFields stubFields;
  stubFields.productName = L"Stub";
  const std::string stub = stubWithRelocations(addResources(
      peFixture(),
      {{std::uint16_t{16}, std::uint16_t{1}, versionResource(stubFields, L"sfxstub.exe"), 1033},
       {std::uint16_t{24}, std::uint16_t{1}, "<manifest/>", 1033}}));
  const auto pack = [](const std::string& image, const ProductOptions& options,
                       const std::wstring& name) {
    ProductChanges changes = productChanges(readResources(image), options, "", name);
    changes.resources.push_back({sfxConfiguration, sfxConfiguration, "configuration", 0});
    return addResources(image, changes.resources, /*replacePackage=*/true, changes.replacedTypes);
  };
  ProductOptions none;
  ProductOptions product;
  product.version.productName = L"Product";
  const struct {
    const char* what;
    std::string package;
    std::wstring originalFilename, internalName, productName;
  } cases[] = {
      {"the stub's version information", pack(stub, none, L"setup.exe"), L"setup.exe", L"setup",
       L"Stub"},
      {"the product's", pack(stub, product, L"Setup.EXE"), L"Setup.EXE", L"Setup", L"Product"},
      {"the stub's, made again", pack(pack(stub, none, L"first.exe"), none, L"second.exe"),
       L"second.exe", L"second", L"Stub"},
      {"the product's, made again", pack(pack(stub, product, L"first.exe"), none, L"second.exe"),
       L"second.exe", L"second", L"Product"},
      {"a name without .exe", pack(stub, none, L"setup.bin"), L"setup.bin", L"setup.bin", L"Stub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t versions = 0;
    for (const ImageResource& r : readResources(c.package))
      versions += r.type == ResourceKey(std::uint16_t{16});
    EXPECT_EQ(versions, 1u);
    std::map<std::wstring, std::wstring> strings;
    for (const auto& [key, value] : readProductInfo(readResources(c.package)).strings)
      strings[key] = value;
    EXPECT_EQ(strings[L"OriginalFilename"], c.originalFilename);
    EXPECT_EQ(strings[L"InternalName"], c.internalName);
    EXPECT_EQ(strings[L"ProductName"], c.productName);
  }
}
