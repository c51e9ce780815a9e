// Little-endian integers in bytes: the byte order of every format the stub and sfxpack read or
// write (PE images and their resources, the configuration archive, SFXOPTIONS, SFXSIZES).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The value of the size bytes at at (at most 8), least significant first.
inline std::uint64_t readLittleEndian(const char* at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}

/// The value of the size bytes at offset, or none when bytes end before them.
inline std::optional<std::uint64_t> littleEndianAt(std::string_view bytes, std::size_t offset,
                                                   std::size_t size) {
  if (offset > bytes.size() || bytes.size() - offset < size) return std::nullopt;
  return readLittleEndian(bytes.data() + offset, size);
}

/// Stores the low size bytes of value at at, least significant first.
inline void writeLittleEndian(char* at, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) at[i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

/// Appends the low size bytes of value, least significant first.
inline void appendLittleEndian(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
