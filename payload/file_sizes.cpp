#include "payload/file_sizes.h"

#include <limits>

#include "payload/little_endian.h"

std::optional<FileSizes> parseFileSizes(std::string_view bytes,
                                        const std::map<std::uint32_t, std::wstring>& files) {
  if (bytes.size() != files.size() * fileSizeRecordBytes) return std::nullopt;
  FileSizes sizes;
  auto entry = files.begin();
  for (std::size_t at = 0; at < bytes.size(); at += fileSizeRecordBytes, ++entry) {
    const auto id = static_cast<std::uint32_t>(readLittleEndian(bytes.data() + at, 4));
    if (id != entry->first) return std::nullopt;
    sizes.emplace_hint(sizes.end(), id, readLittleEndian(bytes.data() + at + 4, 8));
  }
  return sizes;
}

std::optional<FileSizes> loadFileSizes(const ResourceFinder& resources,
                                       const std::map<std::uint32_t, std::wstring>& files) {
  const std::optional<ResourceBytes> bytes = resources.find(sizesResourceType, sizesResourceName);
  if (!bytes) return std::nullopt;
  return parseFileSizes(std::string_view(bytes->data, bytes->size), files);
}

std::uint64_t totalSize(const FileSizes& sizes) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const auto& [id, size] : sizes) total = size > most - total ? most : total + size;
  return total;
}
