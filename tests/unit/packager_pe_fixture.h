// A small PE32+ image made by code, with the shapes the resource writer must accept or refuse.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct PeFixtureOptions {
  std::uint16_t magic = 0x20B;          // PE32+
  std::uint16_t sectionCount = 2;       // .text and .data
  std::uint32_t symbolTable = 0;        // PointerToSymbolTable
  std::uint32_t sizeOfHeaders = 0x400;  // room for more section headers
};

inline void putLE(std::string& bytes, std::size_t offset, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

inline std::uint32_t getLE(const std::string& bytes, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return value;
}

/// Where the fixture's headers lie.
inline constexpr std::size_t peFixtureOptionalHeader = 0x80 + 24;
inline constexpr std::size_t peFixtureSectionTable = peFixtureOptionalHeader + 240;
inline constexpr std::size_t peFixtureDirectory(std::size_t index) {
  return peFixtureOptionalHeader + 112 + 8 * index;
}

/// An image with sectionCount sections of one file alignment unit each, no resources.
inline std::string peFixture(const PeFixtureOptions& options = {}) {
  constexpr std::size_t peOffset = 0x80, optional = peOffset + 24, optionalSize = 240;
  constexpr std::uint32_t fileAlignment = 0x200, sectionAlignment = 0x1000;
  std::string image(options.sizeOfHeaders + options.sectionCount * fileAlignment, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  putLE(image, 0x3C, peOffset, 4);
  image.replace(peOffset, 4, std::string("PE\0\0", 4));
  putLE(image, peOffset + 4, 0x8664, 2);
  putLE(image, peOffset + 6, options.sectionCount, 2);
  putLE(image, peOffset + 12, options.symbolTable, 4);
  putLE(image, peOffset + 20, optionalSize, 2);
  putLE(image, peOffset + 22, 0x22, 2);  // executable, large address aware
  putLE(image, optional, options.magic, 2);
  putLE(image, optional + 16, sectionAlignment, 4);  // AddressOfEntryPoint
  putLE(image, optional + 24, 0x140000000, 8);       // ImageBase
  putLE(image, optional + 32, sectionAlignment, 4);
  putLE(image, optional + 36, fileAlignment, 4);
  putLE(image, optional + 40, 6, 2);  // OS version
  putLE(image, optional + 48, 6, 2);  // subsystem version
  putLE(image, optional + 56, sectionAlignment * (1 + options.sectionCount), 4);
  putLE(image, optional + 60, options.sizeOfHeaders, 4);
  putLE(image, optional + 68, 2, 2);  // GUI
  putLE(image, optional + 108, 16, 4);
  for (std::uint16_t i = 0; i < options.sectionCount; ++i) {
    const std::size_t h = optional + optionalSize + 40 * i;
    image.replace(h, 6, i == 0 ? ".text\0" : ".data\0", 6);
    putLE(image, h + 8, 0x100, 4);
    putLE(image, h + 12, sectionAlignment * (1 + i), 4);
    putLE(image, h + 16, fileAlignment, 4);
    putLE(image, h + 20, options.sizeOfHeaders + fileAlignment * i, 4);
    putLE(image, h + 36, i == 0 ? 0x60000020 : 0xC0000040, 4);
    image.replace(options.sizeOfHeaders + fileAlignment * i, 4,
                  i == 0 ? "\xC3\xCC\xCC\xCC" : "data");
  }
  return image;
}

/// Adds a section of the data after the image's last one, as a linker lays it out: at the next
/// RVA and file offset, SizeOfImage ending with it. Returns its RVA.
inline std::uint32_t appendSection(std::string& image, const std::string& name,
                                   const std::string& data,
                                   std::uint32_t characteristics = 0x42000040) {
  constexpr std::uint32_t fileAlignment = 0x200, sectionAlignment = 0x1000;
  const auto alignUp = [](std::uint64_t value, std::uint32_t alignment) {
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
  };
  const std::uint16_t count = static_cast<std::uint16_t>(getLE(image, 0x80 + 6, 2));
  const std::size_t last = peFixtureSectionTable + 40 * (count - 1u);
  const std::uint32_t rva = alignUp(
      getLE(image, last + 12, 4) + std::max(getLE(image, last + 8, 4), getLE(image, last + 16, 4)),
      sectionAlignment);
  const std::uint32_t rawPointer = alignUp(image.size(), fileAlignment);
  const std::size_t header = last + 40;
  image.replace(header, name.size(), name);
  putLE(image, header + 8, data.size(), 4);
  putLE(image, header + 12, rva, 4);
  putLE(image, header + 16, alignUp(data.size(), fileAlignment), 4);
  putLE(image, header + 20, rawPointer, 4);
  putLE(image, header + 36, characteristics, 4);
  putLE(image, 0x80 + 6, count + 1u, 2);
  putLE(image, peFixtureOptionalHeader + 56,
        alignUp(std::uint64_t{rva} + data.size(), sectionAlignment), 4);
  image.resize(rawPointer, '\0');
  image += data;
  image.resize(alignUp(image.size(), fileAlignment), '\0');
  return rva;
}

/// The bytes of the image's section at index, as long as its virtual size.
inline std::string sectionData(const std::string& image, std::size_t index) {
  const std::size_t header = peFixtureSectionTable + 40 * index;
  return image.substr(getLE(image, header + 20, 4), getLE(image, header + 8, 4));
}

/// One block of base relocations: a 64-bit address to patch at each offset into the page.
inline std::string relocationBlock(std::uint32_t page, const std::vector<std::uint16_t>& offsets) {
  std::string block(8 + 2 * offsets.size() + (offsets.size() % 2 == 0 ? 0 : 2), '\0');
  putLE(block, 0, page, 4);
  putLE(block, 4, block.size(), 4);
  for (std::size_t i = 0; i < offsets.size(); ++i)
    putLE(block, 8 + 2 * i, 0xA000u | offsets[i], 2);  // IMAGE_REL_BASED_DIR64
  return block;
}

/// The image with a .reloc section of the blocks after its last section, as a linked stub ends,
/// and the base relocation directory naming it.
inline std::string withRelocations(std::string image, const std::string& blocks) {
  const std::uint32_t rva = appendSection(image, ".reloc", blocks);
  putLE(image, peFixtureDirectory(5), rva, 4);
  putLE(image, peFixtureDirectory(5) + 4, blocks.size(), 4);
  return image;
}
