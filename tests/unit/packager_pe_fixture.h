// A small PE32+ image made by code, with the shapes the resource writer must accept or refuse.
#pragma once

#include <cstdint>
#include <string>

struct PeFixtureOptions {
  std::uint16_t magic = 0x20B;          // PE32+
  std::uint16_t sectionCount = 2;       // .text and .reloc
  std::uint32_t symbolTable = 0;        // PointerToSymbolTable
  std::uint32_t sizeOfHeaders = 0x400;  // room for more section headers
};

inline void putLE(std::string& bytes, std::size_t offset, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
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
