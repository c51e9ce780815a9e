#include "packager/pe_resources.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "packager/text.h"
#include "payload/little_endian.h"
#include "payload/package_options.h"

namespace {

constexpr std::uint16_t pe32PlusMagic = 0x20B;
constexpr std::size_t sectionHeaderSize = 40;
constexpr std::size_t resourceDirectoryIndex = 2;
constexpr std::size_t securityDirectoryIndex = 4;
constexpr std::size_t baseRelocationDirectoryIndex = 5;
constexpr std::uint32_t resourceSectionCharacteristics = 0x40000040;  // initialised data, read
// Type, name and language: the three levels every resource compiler writes and loaders expect.
constexpr int resourceTreeDepth = 3;

// The image's fields, refused as truncated headers when the file ends before them.
std::uint64_t readField(std::string_view bytes, std::size_t offset, std::size_t size) {
  const std::optional<std::uint64_t> value = littleEndianAt(bytes, offset, size);
  if (!value) throw NotAPeImage("not a PE image: truncated headers", true);
  return *value;
}
std::uint16_t read16(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(readField(bytes, offset, 2));
}
std::uint32_t read32(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(readField(bytes, offset, 4));
}

void write16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  writeLittleEndian(&bytes[offset], value, 2);
}
void write32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  writeLittleEndian(&bytes[offset], value, 4);
}

std::uint64_t alignUp(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct Section {
  std::size_t headerOffset;
  std::uint32_t virtualSize;
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawPointer;
  std::string name;  // up to 8 characters: a stripped image has no long names

  // The end of the section in memory, as the loader maps it.
  std::uint64_t virtualEnd(std::uint32_t sectionAlignment) const {
    return alignUp(std::uint64_t{virtualAddress} + std::max(virtualSize, rawSize),
                   sectionAlignment);
  }
  bool holds(std::uint32_t rva) const {
    return rva >= virtualAddress && rva - virtualAddress < std::max(virtualSize, rawSize);
  }
};

// The headers of a PE32+ image, with the offsets of the fields the writer changes.
struct PeLayout {
  std::size_t optionalHeader = 0;
  std::size_t sectionCountField = 0;
  std::size_t sectionTable = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t directoryCount = 0;
  std::vector<Section> sections;

  std::size_t checksumField() const { return optionalHeader + 64; }
  std::size_t sizeOfImageField() const { return optionalHeader + 56; }
  std::size_t directoryField(std::size_t index) const { return optionalHeader + 112 + 8 * index; }

  // The end in the file of the raw data of the first count sections, or of all.
  std::uint64_t rawEnd(std::size_t count = static_cast<std::size_t>(-1)) const {
    std::uint64_t end = sizeOfHeaders;
    for (std::size_t i = 0; i < std::min(count, sections.size()); ++i)
      if (sections[i].rawSize != 0)
        end = std::max<std::uint64_t>(end,
                                      std::uint64_t{sections[i].rawPointer} + sections[i].rawSize);
    return end;
  }
  // The end of the sections in memory.
  std::uint64_t virtualEnd() const {
    std::uint64_t end = alignUp(sizeOfHeaders, sectionAlignment);
    for (const Section& s : sections) end = std::max(end, s.virtualEnd(sectionAlignment));
    return end;
  }
  // The file offset of a range of RVAs that lies in one section's raw data, if any. A section
  // without raw data holds none, whatever its pointer says: only a section with raw data has
  // that pointer checked against the file.
  std::optional<std::size_t> fileOffset(std::uint32_t rva, std::uint32_t size) const {
    for (const Section& s : sections) {
      if (s.rawSize != 0 && rva >= s.virtualAddress &&
          std::uint64_t{rva} + size <= std::uint64_t{s.virtualAddress} + s.rawSize)
        return s.rawPointer + (rva - s.virtualAddress);
    }
    return std::nullopt;
  }
};

PeLayout parseLayout(std::string_view image) {
  if (image.substr(0, 2) != "MZ") throw NotAPeImage("not a PE image: no MZ header", false);
  if (image.size() < 64) throw NotAPeImage("not a PE image: truncated headers", true);
  const std::uint32_t peOffset = read32(image, 0x3C);
  if (peOffset > image.size() || image.substr(peOffset, 4) != std::string_view("PE\0\0", 4))
    throw NotAPeImage("not a PE image: no PE signature", false);
  PeLayout layout;
  const std::size_t coff = peOffset + 4;
  layout.sectionCountField = coff + 2;
  const std::uint16_t sectionCount = read16(image, coff + 2);
  if (read32(image, coff + 8) != 0 || read32(image, coff + 12) != 0)
    throw PackagingError("the image carries a COFF symbol table; strip it first (strip or ld -s)");
  const std::uint16_t optionalSize = read16(image, coff + 16);
  layout.optionalHeader = coff + 20;
  if (read16(image, layout.optionalHeader) != pe32PlusMagic)
    throw NotAPeImage("not a PE32+ (64-bit) image", false);
  if (optionalSize < 112) throw NotAPeImage("not a PE image: optional header too short", false);
  layout.sectionAlignment = read32(image, layout.optionalHeader + 32);
  layout.fileAlignment = read32(image, layout.optionalHeader + 36);
  layout.sizeOfHeaders = read32(image, layout.optionalHeader + 60);
  layout.directoryCount = read32(image, layout.optionalHeader + 108);
  const auto powerOfTwo = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!powerOfTwo(layout.sectionAlignment) || !powerOfTwo(layout.fileAlignment) ||
      layout.fileAlignment > layout.sectionAlignment)
    throw NotAPeImage("not a PE image: bad section or file alignment", false);
  if (layout.directoryCount <= securityDirectoryIndex ||
      112 + 8 * std::uint64_t{layout.directoryCount} > optionalSize)
    throw NotAPeImage("not a PE image: no resource or security directory slot", false);
  if (layout.sizeOfHeaders > image.size())
    throw NotAPeImage("not a PE image: headers larger than the file", true);
  layout.sectionTable = layout.optionalHeader + optionalSize;
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::size_t h = layout.sectionTable + i * sectionHeaderSize;
    if (h + sectionHeaderSize > layout.sizeOfHeaders)
      throw NotAPeImage("not a PE image: section table outside the headers", false);
    const std::string_view name = image.substr(h, 8);
    Section s{h,
              read32(image, h + 8),
              read32(image, h + 12),
              read32(image, h + 16),
              read32(image, h + 20),
              std::string(name.substr(0, name.find('\0')))};
    if (s.rawSize != 0 && std::uint64_t{s.rawPointer} + s.rawSize > image.size())
      throw NotAPeImage("not a PE image: a section extends beyond the file", true);
    layout.sections.push_back(s);
  }
  return layout;
}

// Directory order: named entries before numbered ones, names by code unit, IDs ascending. A name
// holds UTF-16 code units on every platform, so its own order is the units'.
struct KeyLess {
  bool operator()(const ResourceKey& a, const ResourceKey& b) const {
    if (a.index() != b.index()) return a.index() < b.index();
    if (const auto* id = std::get_if<std::uint16_t>(&a)) return *id < std::get<std::uint16_t>(b);
    return std::get<std::wstring>(a) < std::get<std::wstring>(b);
  }
};

constexpr std::size_t notStreamed = static_cast<std::size_t>(-1);

// A resource's data in the new section: given whole, or the index of a streamed resource.
struct Leaf {
  std::string_view data;
  std::size_t streamed = notStreamed;
};

using LanguageMap = std::map<std::uint16_t, Leaf>;
using NameMap = std::map<ResourceKey, LanguageMap, KeyLess>;
using TypeMap = std::map<ResourceKey, NameMap, KeyLess>;

// Reads the resource tree of an image whose resource directory lies in its raw data. Every
// count and offset is checked against the directory before use, and each directory may be
// reached once only: a crafted tree whose entries all point at the same subdirectories would
// otherwise list the same resources a number of times that grows with the cube of its size.
// The names read and the keys copied into the listing share one budget, so that entries all
// naming one long string cannot make the listing grow with the square of the directory's size.
class TreeReader {
 public:
  TreeReader(std::string_view image, const PeLayout& layout, std::uint32_t rootRva,
             std::uint32_t size)
      : image_(image), layout_(layout) {
    const std::optional<std::size_t> root = layout.fileOffset(rootRva, size);
    if (!root) throw PackagingError("the resource directory lies outside the sections' data");
    tree_ = image.substr(*root, size);
  }

  std::vector<ImageResource> read() {
    std::vector<ImageResource> resources;
    ResourceKey path[resourceTreeDepth];
    walk(0, 0, path, resources);
    return resources;
  }

 private:
  static constexpr std::size_t directoryHeaderSize = 16;
  static constexpr std::size_t entrySize = 8;
  static constexpr std::size_t dataEntrySize = 16;
  // Far above any real image's: 65,535 resources with names of 250 characters each.
  static constexpr std::size_t keyUnitBudget = std::size_t{32} << 20;

  void spend(std::size_t units) {
    if (units > keyUnitsLeft_)
      throw PackagingError("the resource tree's names are too long in total");
    keyUnitsLeft_ -= units;
  }

  static std::size_t lengthOf(const ResourceKey& key) {
    const auto* text = std::get_if<std::wstring>(&key);
    return text ? text->size() : 0;
  }

  // Throws unless size bytes at offset lie inside the resource directory.
  void require(std::size_t offset, std::size_t size, const char* what) const {
    if (offset > tree_.size() || tree_.size() - offset < size)
      throw PackagingError(std::string("a resource ") + what +
                           " lies outside the resource directory");
  }

  void walk(std::uint32_t offset, int level, ResourceKey* path, std::vector<ImageResource>& out) {
    require(offset, directoryHeaderSize, "directory");
    if (!visited_.insert(offset).second)
      throw PackagingError("the resource tree reaches one directory twice");
    const std::size_t count = std::size_t{read16(tree_, offset + 12)} + read16(tree_, offset + 14);
    require(offset + directoryHeaderSize, count * entrySize, "directory's entries");
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = offset + directoryHeaderSize + entrySize * i;
      const std::uint32_t name = read32(tree_, entry);
      const std::uint32_t target = read32(tree_, entry + 4);
      const bool isDirectory = (target & 0x80000000u) != 0;
      if (isDirectory != (level < resourceTreeDepth - 1))
        throw PackagingError("the resource tree is not of type, name and language levels");
      path[level] = (name & 0x80000000u) ? ResourceKey(readName(name & 0x7FFFFFFFu))
                                         : ResourceKey(static_cast<std::uint16_t>(name));
      if (isDirectory) {
        walk(target & 0x7FFFFFFFu, level + 1, path, out);
        continue;
      }
      const auto* language = std::get_if<std::uint16_t>(&path[level]);
      if (!language) throw PackagingError("the resource tree has a named language");
      require(target, dataEntrySize, "data entry");
      const std::uint32_t dataRva = read32(tree_, target);
      const std::uint32_t dataSize = read32(tree_, target + 4);
      const std::optional<std::size_t> data = layout_.fileOffset(dataRva, dataSize);
      if (!data) throw PackagingError("a resource's data lies outside the sections' data");
      spend(lengthOf(path[0]) + lengthOf(path[1]));
      out.push_back({path[0], path[1], *language, image_.substr(*data, dataSize)});
    }
  }

  std::wstring readName(std::uint32_t offset) {
    require(offset, 2, "name");
    const std::uint16_t length = read16(tree_, offset);
    require(offset + 2, 2 * std::size_t{length}, "name");
    spend(length);
    std::wstring units;
    for (std::size_t i = 0; i < length; ++i)
      units.push_back(static_cast<wchar_t>(read16(tree_, offset + 2 + 2 * i)));
    return units;
  }

  std::string_view image_;
  const PeLayout& layout_;
  std::string_view tree_;
  std::set<std::uint32_t> visited_;
  std::size_t keyUnitsLeft_ = keyUnitBudget;
};

std::vector<ImageResource> readTree(std::string_view image, const PeLayout& layout) {
  const std::uint32_t rva = read32(image, layout.directoryField(resourceDirectoryIndex));
  const std::uint32_t size = read32(image, layout.directoryField(resourceDirectoryIndex) + 4);
  if (rva == 0) return {};
  return TreeReader(image, layout, rva, size).read();
}

// Writes a resource tree as the start of one section's content, laid out as resource compilers
// do: every directory, then the data entries, the name strings, and the data given whole, each
// datum 8-byte aligned. A streamed resource's data entry is left empty; its offset in the
// result goes to streamedEntries at the resource's index.
class TreeWriter {
 public:
  TreeWriter(const TypeMap& types, std::uint32_t sectionRva,
             std::vector<std::size_t>& streamedEntries)
      : types_(types), sectionRva_(sectionRva), streamedEntries_(streamedEntries) {}

  std::string write() {
    const std::vector<const ResourceKey*> names = measure();
    out_.assign(directoriesSize_ + dataEntrySize * dataEntries_, '\0');
    writeNames(names);
    nextDataEntry_ = directoriesSize_;
    // Breadth first: the root, every type directory, then every name directory.
    const std::vector<std::size_t> typeDirectories = writeTypeDirectories();
    for (const auto& [at, languages] : writeNameDirectories(typeDirectories))
      writeLanguageEntries(at, *languages);
    return std::move(out_);
  }

 private:
  static constexpr std::size_t directoryHeaderSize = 16;
  static constexpr std::size_t entrySize = 8;
  static constexpr std::size_t dataEntrySize = 16;
  static constexpr std::uint32_t subdirectoryFlag = 0x80000000u;
  static constexpr std::uint32_t namedFlag = 0x80000000u;

  static std::size_t directorySize(std::size_t entries) {
    return directoryHeaderSize + entrySize * entries;
  }

  // Sizes the directories and counts the data entries; returns the named keys in the order
  // their strings are written.
  std::vector<const ResourceKey*> measure() {
    directoriesSize_ = directorySize(types_.size());
    std::vector<const ResourceKey*> names;
    for (const auto& [type, nameMap] : types_) {
      directoriesSize_ += directorySize(nameMap.size());
      if (std::holds_alternative<std::wstring>(type)) names.push_back(&type);
      for (const auto& [name, languages] : nameMap) {
        directoriesSize_ += directorySize(languages.size());
        dataEntries_ += languages.size();
        if (std::holds_alternative<std::wstring>(name)) names.push_back(&name);
      }
    }
    return names;
  }

  // Each name as its length and UTF-16 code units, after the data entries.
  void writeNames(const std::vector<const ResourceKey*>& names) {
    for (const ResourceKey* name : names) {
      nameOffsets_[name] = static_cast<std::uint32_t>(out_.size());
      const std::wstring& units = std::get<std::wstring>(*name);
      std::string record(2 + 2 * units.size(), '\0');
      write16(record, 0, static_cast<std::uint16_t>(units.size()));
      for (std::size_t i = 0; i < units.size(); ++i)
        write16(record, 2 + 2 * i, static_cast<std::uint16_t>(units[i]));
      out_ += record;
    }
  }

  template <typename Map>
  static std::size_t countNamed(const Map& map) {
    return static_cast<std::size_t>(std::count_if(map.begin(), map.end(), [](const auto& item) {
      return std::holds_alternative<std::wstring>(item.first);
    }));
  }

  // Places the next directory, of named entries and entries in all, and writes its counts.
  std::size_t directory(std::size_t named, std::size_t entries) {
    const std::size_t at = nextDirectory_;
    write16(out_, at + 12, static_cast<std::uint16_t>(named));
    write16(out_, at + 14, static_cast<std::uint16_t>(entries - named));
    nextDirectory_ += directorySize(entries);
    return at;
  }
  template <typename Map>
  std::size_t directoryOf(const Map& map) {
    return directory(countNamed(map), map.size());
  }

  std::uint32_t entryName(const ResourceKey& key) const {
    if (const auto* id = std::get_if<std::uint16_t>(&key)) return *id;
    return namedFlag | nameOffsets_.at(&key);
  }

  void writeEntry(std::size_t directory, std::size_t slot, std::uint32_t name,
                  std::uint32_t target) {
    write32(out_, directory + directoryHeaderSize + entrySize * slot, name);
    write32(out_, directory + directoryHeaderSize + entrySize * slot + 4, target);
  }

  // The root and a directory for each type; returns the type directories in order.
  std::vector<std::size_t> writeTypeDirectories() {
    const std::size_t root = directoryOf(types_);
    std::vector<std::size_t> typeDirectories;
    for (const auto& [type, nameMap] : types_) {
      const std::size_t at = directoryOf(nameMap);
      writeEntry(root, typeDirectories.size(), entryName(type),
                 subdirectoryFlag | static_cast<std::uint32_t>(at));
      typeDirectories.push_back(at);
    }
    return typeDirectories;
  }

  // A directory for each name of each type; returns them with the languages each lists.
  std::vector<std::pair<std::size_t, const LanguageMap*>> writeNameDirectories(
      const std::vector<std::size_t>& typeDirectories) {
    std::vector<std::pair<std::size_t, const LanguageMap*>> nameDirectories;
    auto typeDirectory = typeDirectories.begin();
    for (const auto& [type, nameMap] : types_) {
      std::size_t slot = 0;
      for (const auto& [name, languages] : nameMap) {
        const std::size_t at = directory(0, languages.size());
        writeEntry(*typeDirectory, slot++, entryName(name),
                   subdirectoryFlag | static_cast<std::uint32_t>(at));
        nameDirectories.emplace_back(at, &languages);
      }
      ++typeDirectory;
    }
    return nameDirectories;
  }

  // The entries of a name's directory, one per language, each pointing at the next data entry,
  // which is written with it.
  void writeLanguageEntries(std::size_t at, const LanguageMap& languages) {
    std::size_t slot = 0;
    for (const auto& [language, leaf] : languages) {
      writeEntry(at, slot++, language, static_cast<std::uint32_t>(nextDataEntry_));
      writeDataEntry(leaf);
      nextDataEntry_ += dataEntrySize;
    }
  }

  // The data given whole follows what is written so far, 8-byte aligned; a streamed resource's
  // entry is filled once its data is written.
  void writeDataEntry(const Leaf& leaf) {
    if (leaf.streamed != notStreamed) {
      streamedEntries_.at(leaf.streamed) = nextDataEntry_;
      return;
    }
    const std::string_view data = leaf.data;
    out_.resize(alignUp(out_.size(), 8), '\0');
    if (sectionRva_ + std::uint64_t{out_.size()} + data.size() > maxImageSize)
      throw PackagingError("the package would exceed the image size limit of " +
                           std::to_string(maxImageSize) + " bytes");
    write32(out_, nextDataEntry_, sectionRva_ + static_cast<std::uint32_t>(out_.size()));
    write32(out_, nextDataEntry_ + 4, static_cast<std::uint32_t>(data.size()));
    out_.append(data.data(), data.size());
  }

  const TypeMap& types_;
  const std::uint32_t sectionRva_;
  std::vector<std::size_t>& streamedEntries_;
  std::string out_;
  std::size_t directoriesSize_ = 0;
  std::size_t dataEntries_ = 0;
  std::map<const ResourceKey*, std::uint32_t> nameOffsets_;
  std::size_t nextDirectory_ = 0;
  std::size_t nextDataEntry_ = 0;
};

std::string writeTree(const TypeMap& types, std::uint32_t sectionRva,
                      std::vector<std::size_t>& streamedEntries) {
  return TreeWriter(types, sectionRva, streamedEntries).write();
}

std::optional<std::uint32_t> signatureStart(std::string_view image, const PeLayout& layout) {
  const std::uint32_t offset = read32(image, layout.directoryField(securityDirectoryIndex));
  const std::uint32_t size = read32(image, layout.directoryField(securityDirectoryIndex) + 4);
  if (offset == 0 && size == 0) return std::nullopt;
  if (offset < layout.rawEnd() || std::uint64_t{offset} + size != image.size())
    throw PackagingError("the image's certificate table is not at the end of the file");
  return offset;
}

// What the data directories are called in messages, by index.
std::string directoryName(std::size_t index) {
  static const char* const names[] = {
      "export table",         "import table",       "resource table",     "exception table",
      "certificate table",    "base relocations",   "debug directory",    "architecture data",
      "global pointer",       "TLS directory",      "load configuration", "bound import table",
      "import address table", "delay import table", "CLR header"};
  if (index < std::size(names)) return names[index];
  return "data directory " + std::to_string(index);
}

// Where the new resource section goes, and what moves behind it.
struct Placement {
  std::size_t slot = 0;  // its index in the section table
  std::uint32_t rva = 0;
  std::uint64_t rawPointer = 0;
  const Section* relocation = nullptr;            // .reloc, moved behind the new section
  std::vector<std::size_t> relocatedDirectories;  // fields of directories that lie in .reloc
};

// Refuses an image whose resources lie in a section other than a .rsrc of their own.
void requireResourcesInRsrc(const std::vector<Section>& sections, std::uint32_t resourceRva) {
  for (const Section& s : sections)
    if (resourceRva != 0 && s.holds(resourceRva) && s.name != ".rsrc")
      throw PackagingError("the image's resources lie in its section '" + s.name +
                           "', not in a .rsrc section of their own");
}

// The slot, RVA and file offset of the new section: those of the first .rsrc, else of a .reloc
// that ends the image, else the first free ones after the last section.
Placement placeSection(const PeLayout& layout, std::uint64_t rawEnd) {
  const std::vector<Section>& sections = layout.sections;
  Placement placement;
  placement.slot = sections.size();
  for (std::size_t i = 0; i < sections.size() && placement.slot == sections.size(); ++i)
    if (sections[i].name == ".rsrc") placement.slot = i;
  if (placement.slot == sections.size() && !sections.empty() && sections.back().name == ".reloc")
    placement.slot = sections.size() - 1;
  if (placement.slot < sections.size()) {
    placement.rva = sections[placement.slot].virtualAddress;
    placement.rawPointer = sections[placement.slot].rawPointer;
    // A section without raw data has no place in the file, whatever its pointer says: the new
    // data goes after the raw data of the sections before it.
    if (sections[placement.slot].rawSize == 0)
      placement.rawPointer = alignUp(layout.rawEnd(placement.slot), layout.fileAlignment);
  } else {
    const std::uint64_t virtualEnd = layout.virtualEnd();
    if (virtualEnd > maxImageSize)
      throw PackagingError("the image exceeds the size limit of " + std::to_string(maxImageSize) +
                           " bytes");
    placement.rva = static_cast<std::uint32_t>(virtualEnd);
    placement.rawPointer = alignUp(rawEnd, layout.fileAlignment);
  }
  return placement;
}

// Refuses a section before the new one that reaches into it, and any after it but .rsrc
// sections, which are dropped, and one .reloc, which is noted to move behind it.
void judgeSectionsAround(const PeLayout& layout, Placement& placement) {
  const std::vector<Section>& sections = layout.sections;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    const bool follows =
        s.virtualEnd(layout.sectionAlignment) > placement.rva ||
        (s.rawSize != 0 && std::uint64_t{s.rawPointer} + s.rawSize > placement.rawPointer);
    if (i < placement.slot) {
      if (follows)
        throw PackagingError("the image's section '" + s.name +
                             "' follows its resource section; only .reloc may follow it");
      continue;
    }
    if (s.virtualAddress < placement.rva || (s.rawSize != 0 && s.rawPointer < placement.rawPointer))
      throw PackagingError("not a PE image: its sections are out of order");
    if (s.name == ".reloc" && placement.relocation == nullptr) {
      placement.relocation = &s;
    } else if (s.name != ".rsrc") {
      throw PackagingError("the image's section '" + s.name +
                           "' follows its resource section; only .reloc may follow it");
    }
  }
}

// Refuses a section table that must grow where the headers hold something, or past them.
void requireHeaderRoom(std::string_view content, const PeLayout& layout,
                       const Placement& placement) {
  const std::vector<Section>& sections = layout.sections;
  const std::size_t count = placement.slot + 1 + (placement.relocation ? 1 : 0);
  if (count <= sections.size()) return;
  if (count > 0xFFFF) throw PackagingError("the image has too many sections");
  std::uint64_t firstRaw = layout.sizeOfHeaders;
  for (const Section& s : sections)
    if (s.rawSize != 0) firstRaw = std::min<std::uint64_t>(firstRaw, s.rawPointer);
  const std::size_t freeHeaders = layout.sectionTable + sections.size() * sectionHeaderSize;
  const std::size_t tableEnd = layout.sectionTable + count * sectionHeaderSize;
  if (tableEnd > firstRaw ||
      content.substr(freeHeaders, tableEnd - freeHeaders).find_first_not_of('\0') !=
          std::string_view::npos)
    throw PackagingError("the image's headers have no room for another section header");
}

// What moves or is rewritten must not be referred to by anything but the data directories
// that follow it: notes the directories that lie in .reloc and refuses any other that lies
// where the section is rewritten.
void findRelocatedDirectories(std::string_view content, const PeLayout& layout,
                              Placement& placement) {
  for (std::size_t index = 0; index < layout.directoryCount; ++index) {
    if (index == resourceDirectoryIndex || index == securityDirectoryIndex) continue;
    const std::size_t field = layout.directoryField(index);
    const std::uint32_t rva = read32(content, field);
    if (rva == 0 || read32(content, field + 4) == 0) continue;
    if (placement.relocation && placement.relocation->holds(rva)) {
      placement.relocatedDirectories.push_back(field);
    } else if (rva >= placement.rva) {
      throw PackagingError("the image's " + directoryName(index) +
                           " lies where its resource section is rewritten");
    }
  }
}

// Refuses base relocations that patch an address at or after rewrittenRva, which would patch
// the new section's bytes or .reloc's moved ones.
void requireNoRelocationsFrom(std::string_view content, const PeLayout& layout,
                              std::uint32_t rewrittenRva) {
  const std::size_t relocationField = layout.directoryField(baseRelocationDirectoryIndex);
  const std::uint32_t relocationsRva = read32(content, relocationField);
  const std::uint32_t relocationsSize = read32(content, relocationField + 4);
  if (relocationsRva == 0 || relocationsSize == 0) return;
  const std::optional<std::size_t> relocations = layout.fileOffset(relocationsRva, relocationsSize);
  if (!relocations)
    throw PackagingError("the image's base relocations lie outside the sections' data");
  const std::string_view blocks = content.substr(*relocations, relocationsSize);
  for (std::size_t block = 0; block < blocks.size();) {
    const std::uint32_t page = read32(blocks, block);
    const std::uint32_t size = read32(blocks, block + 4);
    if (size < 8 || size % 2 != 0 || size > blocks.size() - block)
      throw PackagingError("not a PE image: a malformed base relocation block");
    for (std::size_t entry = block + 8; entry < block + size; entry += 2) {
      const std::uint16_t fixup = read16(blocks, entry);
      const int type = fixup >> 12;
      if (type == 0) continue;    // padding
      if (type == 4) entry += 2;  // HIGHADJ: the next entry is its operand
      const std::uint64_t target = std::uint64_t{page} + (fixup & 0xFFF);
      if (target >= rewrittenRva)
        throw PackagingError("the image relocates an address at 0x" +
                             hexDigits(static_cast<std::uint32_t>(target)) +
                             ", where its resource section is rewritten");
    }
    block += size;
  }
}

// The new section takes the place of the image's first resource section, so that no copy of the
// stub's resources stays behind for a reader that takes the first .rsrc it finds (exiftool,
// 7-Zip) rather than the data directory. A stub without one gets it before a .reloc that ends the
// image, or after its last section. Only .reloc may follow it: relocations name the code and data
// they patch, none of which moves, so .reloc moves behind the new section as it is. Any other
// section would have to move too, with every reference to it, and is refused.
Placement placeResourceSection(std::string_view content, const PeLayout& layout,
                               std::uint32_t resourceRva, std::uint64_t rawEnd) {
  requireResourcesInRsrc(layout.sections, resourceRva);
  Placement placement = placeSection(layout, rawEnd);
  judgeSectionsAround(layout, placement);
  requireHeaderRoom(content, layout, placement);
  findRelocatedDirectories(content, layout, placement);
  requireNoRelocationsFrom(content, layout, placement.rva);
  return placement;
}

// The image without its signature, refused when anything but zeros follows its last section.
std::string_view contentBeforeSignature(std::string_view image, const PeLayout& layout) {
  const std::optional<std::uint32_t> signature = signatureStart(image, layout);
  const std::uint64_t rawEnd = layout.rawEnd();
  const std::string_view content = image.substr(0, signature.value_or(image.size()));
  if (content.size() > alignUp(rawEnd, 8) ||
      content.substr(std::min<std::size_t>(rawEnd, content.size())).find_first_not_of('\0') !=
          std::string_view::npos)
    throw PackagingError(
        "the image has data after its last section (an overlay or a symbol table)");
  return content;
}

// The image's resources that the package keeps: all but a package's own, when it may be
// replaced, and those of the replaced types.
TypeMap keptResources(std::string_view image, const PeLayout& layout, bool replacePackage,
                      const std::vector<ResourceKey>& replacedTypes) {
  TypeMap types;
  for (const ImageResource& r : readTree(image, layout))
    types[r.type][r.name][r.language] = Leaf{r.data};
  if (types.count(configurationResourceType) != 0) {
    if (!replacePackage)
      throw PackagingError(
          "the image is already a package (it has SFXCONFIGURATION); use --force to replace its "
          "payload");
    types.erase(configurationResourceType);
    types.erase(payloadResourceType);
    types.erase(optionsResourceType);
  }
  for (const ResourceKey& type : replacedTypes) types.erase(upperCaseKey(type));
  return types;
}

// Adds the resources given whole, then the streamed ones, over the image's; refuses a resource
// given twice and more streamed resources than names for them.
void addNewResources(TypeMap& types, const std::vector<NewResource>& resources,
                     const StreamedResources& streamed) {
  std::map<ResourceKey, std::map<ResourceKey, std::map<std::uint16_t, bool>, KeyLess>, KeyLess>
      added;
  const auto add = [&](const ResourceKey& type, const ResourceKey& name, std::uint16_t language,
                       Leaf leaf) {
    if (added[type][name][language])
      throw PackagingError("resource " + describe(type) + "/" + describe(name) + " is given twice");
    added[type][name][language] = true;
    types[type][name][language] = leaf;
  };
  for (const NewResource& r : resources)
    add(upperCaseKey(r.type), upperCaseKey(r.name), r.language, Leaf{r.data});
  if (std::size_t{streamed.firstName} + streamed.count > 0x10000)
    throw PackagingError("more streamed resources than 16-bit names");
  const ResourceKey streamedType = upperCaseKey(streamed.type);
  for (std::size_t i = 0; i < streamed.count; ++i)
    add(streamedType, static_cast<std::uint16_t>(streamed.firstName + i), streamed.language,
        Leaf{{}, i});
}

// Refuses a placement whose section the writer cannot write: its data over the headers, its
// start past the size limit, or a file alignment past the format's.
void requireWritable(const PeLayout& layout, const Placement& placement) {
  if (placement.rawPointer < layout.sizeOfHeaders)
    throw PackagingError("not a PE image: the resource section's data overlaps the headers");
  if (placement.rva > maxImageSize || placement.rawPointer > maxImageSize)
    throw PackagingError("the image exceeds the size limit of " + std::to_string(maxImageSize) +
                         " bytes");
  // The section starts at the next multiple of the file alignment: the format allows up to 64 KiB.
  if (layout.fileAlignment > 0x10000)
    throw PackagingError("not a PE image: a file alignment above 64 KiB");
}

// The section table from the new section on: its header, .reloc's as it was, and no other; the
// headers of the sections it replaces are cleared. The resource directory points at the new
// section.
void writeSectionTable(std::string& head, std::string_view image, const PeLayout& layout,
                       const Placement& placement) {
  const std::size_t sectionHeader = layout.sectionTable + placement.slot * sectionHeaderSize;
  const std::size_t sectionCount = placement.slot + 1 + (placement.relocation ? 1 : 0);
  const std::size_t tableEnd =
      layout.sectionTable + std::max(sectionCount, layout.sections.size()) * sectionHeaderSize;
  head.replace(sectionHeader, tableEnd - sectionHeader, tableEnd - sectionHeader, '\0');
  static const char sectionName[8] = {'.', 'r', 's', 'r', 'c', '\0', '\0', '\0'};
  head.replace(sectionHeader, 8, sectionName, 8);
  write16(head, layout.sectionCountField, static_cast<std::uint16_t>(sectionCount));
  write32(head, sectionHeader + 12, placement.rva);
  write32(head, sectionHeader + 20, static_cast<std::uint32_t>(placement.rawPointer));
  write32(head, sectionHeader + 36, resourceSectionCharacteristics);
  write32(head, layout.directoryField(resourceDirectoryIndex), placement.rva);
  if (const Section* relocation = placement.relocation)
    head.replace(sectionHeader + sectionHeaderSize, sectionHeaderSize,
                 image.substr(relocation->headerOffset, sectionHeaderSize));
}

// Folds the carries of a sum of 16-bit words back into 16 bits, as CheckSumMappedFile does
// after each word; the result depends only on the total, so parts may be summed apart.
std::uint64_t foldCarries(std::uint64_t sum) {
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// The unfolded sum of the little-endian 16-bit words that bytes at fileOffset contribute to.
std::uint64_t wordSum(std::string_view bytes, std::uint64_t fileOffset) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  if (fileOffset % 2 != 0 && !bytes.empty())
    sum += std::uint64_t{static_cast<unsigned char>(bytes[i++])} << 8;
  for (; i + 1 < bytes.size(); i += 2) sum += readLittleEndian(bytes.data() + i, 2);
  if (i < bytes.size()) sum += static_cast<unsigned char>(bytes[i]);
  return sum;
}

}  // namespace

std::string describe(const ResourceKey& key) {
  if (const auto* id = std::get_if<std::uint16_t>(&key)) return std::to_string(*id);
  return utf8FromUtf16(std::get<std::wstring>(key));
}

ResourceKey upperCaseKey(const ResourceKey& key) {
  const auto* text = std::get_if<std::wstring>(&key);
  if (!text) return key;
  std::wstring upper = *text;
  for (wchar_t& c : upper)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return upper;
}

std::uint32_t peChecksum(std::string_view image) {
  const std::size_t skip = parseLayout(image).checksumField();
  const std::uint64_t sum = wordSum(image.substr(0, skip), 0) +
                            wordSum(image.substr(std::min(image.size(), skip + 4)), skip + 4);
  return static_cast<std::uint32_t>(foldCarries(sum) + image.size());
}

ImageKind imageKind(std::string_view image) {
  const PeLayout layout = parseLayout(image);
  const std::size_t characteristics = layout.optionalHeader - 2;
  constexpr std::uint16_t dllFlag = 0x2000;
  return {(read16(image, characteristics) & dllFlag) != 0,
          read16(image, layout.optionalHeader + 68)};
}

std::optional<std::string> alignmentFault(std::string_view image) {
  const PeLayout layout = parseLayout(image);
  const std::uint32_t fileAlignment = layout.fileAlignment;
  const std::uint32_t sectionAlignment = layout.sectionAlignment;
  const std::string unit = "a multiple of its file alignment 0x" + hexDigits(fileAlignment);
  if (layout.sizeOfHeaders % fileAlignment != 0)
    return "its headers' size 0x" + hexDigits(layout.sizeOfHeaders) + " is not " + unit;
  for (const Section& s : layout.sections) {
    // A section without raw data has no place in the file, whatever its pointer says.
    if (s.rawSize != 0 && s.rawPointer % fileAlignment != 0)
      return "its section '" + s.name + "' starts at 0x" + hexDigits(s.rawPointer) +
             " in the file, not at " + unit;
    if (s.rawSize % fileAlignment != 0)
      return "its section '" + s.name + "' takes 0x" + hexDigits(s.rawSize) +
             " bytes of the file, not " + unit;
    if (s.virtualAddress % sectionAlignment != 0)
      return "its section '" + s.name + "' starts at RVA 0x" + hexDigits(s.virtualAddress) +
             ", not at a multiple of its section alignment 0x" + hexDigits(sectionAlignment);
  }
  const std::uint32_t sizeOfImage = read32(image, layout.sizeOfImageField());
  if (sizeOfImage % sectionAlignment != 0)
    return "its image size 0x" + hexDigits(sizeOfImage) +
           " is not a multiple of its section alignment 0x" + hexDigits(sectionAlignment);
  return std::nullopt;
}

std::vector<ImageResource> readResources(std::string_view image) {
  return readTree(image, parseLayout(image));
}

ResourceImageWriter::ResourceImageWriter(std::string_view image, std::vector<NewResource> resources,
                                         StreamedResources streamed, bool replacePackage,
                                         const std::vector<ResourceKey>& replacedTypes)
    : resources_(std::move(resources)), streamed_(std::move(streamed)) {
  const PeLayout layout = parseLayout(image);
  const std::string_view content = contentBeforeSignature(image, layout);
  TypeMap types = keptResources(image, layout, replacePackage, replacedTypes);
  addNewResources(types, resources_, streamed_);

  const std::uint32_t resourceRva = read32(image, layout.directoryField(resourceDirectoryIndex));
  const Placement placement = placeResourceSection(content, layout, resourceRva, layout.rawEnd());
  requireWritable(layout, placement);
  sectionHeader_ = layout.sectionTable + placement.slot * sectionHeaderSize;
  sectionRva_ = placement.rva;
  rawPointer_ = placement.rawPointer;
  fileAlignment_ = layout.fileAlignment;
  sectionAlignment_ = layout.sectionAlignment;
  checksumField_ = layout.checksumField();
  sizeOfImageField_ = layout.sizeOfImageField();
  resourceDirectoryField_ = layout.directoryField(resourceDirectoryIndex);

  streamedEntries_.assign(streamed_.count, 0);
  writeHead(content, writeTree(types, sectionRva_, streamedEntries_));

  writeSectionTable(head_, image, layout, placement);
  if (const Section* relocation = placement.relocation) {
    relocation_ = image.substr(relocation->rawPointer, relocation->rawSize);
    relocationRva_ = relocation->virtualAddress;
    relocationSpan_ = static_cast<std::uint32_t>(
        alignUp(std::max(relocation->virtualSize, relocation->rawSize), sectionAlignment_));
    relocationHeader_ = sectionHeader_ + sectionHeaderSize;
    relocatedDirectories_ = placement.relocatedDirectories;
  }
  // The signature no longer matches the image, and the package is meant to be signed afresh.
  write32(head_, layout.directoryField(securityDirectoryIndex), 0);
  write32(head_, layout.directoryField(securityDirectoryIndex) + 4, 0);
}

void ResourceImageWriter::writeHead(std::string_view content, const std::string& tree) {
  requireFits(tree.size());
  // The headers are rewritten in the copy of what precedes the section's data.
  head_.assign(content.substr(0, std::min<std::uint64_t>(rawPointer_, content.size())));
  head_.resize(rawPointer_, '\0');
  head_ += tree;
  for (std::size_t& entry : streamedEntries_) entry += rawPointer_;
  sectionSize_ = tree.size();
}

void ResourceImageWriter::requireFits(std::uint64_t sectionSize) const {
  // .reloc follows the section, in the file and in memory.
  if (std::uint64_t{sectionRva_} + sectionSize > maxImageSize ||
      rawPointer_ + alignUp(sectionSize, fileAlignment_) + relocation_.size() > maxImageSize ||
      alignUp(std::uint64_t{sectionRva_} + sectionSize, sectionAlignment_) + relocationSpan_ >
          maxImageSize)
    throw PackagingError("the package would exceed the image size limit of " +
                         std::to_string(maxImageSize) + " bytes");
}

void ResourceImageWriter::begin(std::ostream& out) {
  out_ = &out;
  out_->write(head_.data(), static_cast<std::streamsize>(head_.size()));
}

void ResourceImageWriter::add(std::string_view data) {
  if (out_ == nullptr || given_ >= streamed_.count || inResource_)
    throw std::logic_error("ResourceImageWriter::add out of turn");
  requireFits(alignUp(sectionSize_, 8) + data.size());
  append(data);
  endResource();
}

void ResourceImageWriter::append(std::string_view part) {
  if (out_ == nullptr || given_ >= streamed_.count)
    throw std::logic_error("ResourceImageWriter::append out of turn");
  if (!inResource_) {
    const std::uint64_t at = alignUp(sectionSize_, 8);
    requireFits(at + part.size());
    static const char padding[8] = {};
    out_->write(padding, static_cast<std::streamsize>(at - sectionSize_));
    sectionSize_ = at;
    partStart_ = at;
    inResource_ = true;
  }
  requireFits(sectionSize_ + part.size());
  out_->write(part.data(), static_cast<std::streamsize>(part.size()));
  streamedSum_ += wordSum(part, rawPointer_ + sectionSize_);
  sectionSize_ += part.size();
}

void ResourceImageWriter::endResource() {
  if (out_ == nullptr || given_ >= streamed_.count)
    throw std::logic_error("ResourceImageWriter::endResource out of turn");
  if (!inResource_) append({});
  write32(head_, streamedEntries_[given_], sectionRva_ + static_cast<std::uint32_t>(partStart_));
  write32(head_, streamedEntries_[given_] + 4,
          static_cast<std::uint32_t>(sectionSize_ - partStart_));
  inResource_ = false;
  ++given_;
}

void ResourceImageWriter::finish() {
  if (out_ == nullptr || given_ != streamed_.count || inResource_)
    throw std::logic_error("ResourceImageWriter::finish before every streamed resource");
  const std::uint64_t rawSize = alignUp(sectionSize_, fileAlignment_);
  const std::string padding(rawSize - sectionSize_, '\0');
  out_->write(padding.data(), static_cast<std::streamsize>(padding.size()));
  const auto sectionSize = static_cast<std::uint32_t>(sectionSize_);
  write32(head_, sectionHeader_ + 8, sectionSize);
  write32(head_, sectionHeader_ + 16, static_cast<std::uint32_t>(rawSize));
  write32(head_, resourceDirectoryField_ + 4, sectionSize);
  std::uint64_t imageEnd = alignUp(sectionRva_ + sectionSize_, sectionAlignment_);
  std::uint64_t fileSize = rawPointer_ + rawSize;
  std::uint64_t sum = streamedSum_;
  if (relocationHeader_ != 0) {
    const auto rva = static_cast<std::uint32_t>(imageEnd);
    out_->write(relocation_.data(), static_cast<std::streamsize>(relocation_.size()));
    sum += wordSum(relocation_, fileSize);
    write32(head_, relocationHeader_ + 12, rva);
    write32(head_, relocationHeader_ + 20, static_cast<std::uint32_t>(fileSize));
    for (const std::size_t field : relocatedDirectories_)
      write32(head_, field, read32(head_, field) - relocationRva_ + rva);
    imageEnd += relocationSpan_;
    fileSize += relocation_.size();
  }
  write32(head_, sizeOfImageField_, static_cast<std::uint32_t>(imageEnd));
  write32(head_, checksumField_, 0);
  write32(head_, checksumField_,
          static_cast<std::uint32_t>(foldCarries(wordSum(head_, 0) + sum) + fileSize));
  out_->seekp(0);
  out_->write(head_.data(), static_cast<std::streamsize>(head_.size()));
  out_->seekp(0, std::ios::end);
}

std::string addResources(std::string_view image, const std::vector<NewResource>& resources,
                         bool replacePackage, const std::vector<ResourceKey>& replacedTypes) {
  ResourceImageWriter writer(image, resources, {}, replacePackage, replacedTypes);
  std::ostringstream out;
  writer.begin(out);
  writer.finish();
  return std::move(out).str();
}
