// The SFXSIZES resource: each payload file's original size by its resource ID, which lets the
// stub measure its progress in bytes written and see beforehand whether the payload fits.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "payload/resource_stream.h"

inline const ResourceKey sizesResourceType{std::wstring(L"SFXSIZES")};
inline const ResourceKey sizesResourceName{std::wstring(L"SFXSIZES")};

/// Original sizes in bytes by resource ID.
using FileSizes = std::map<std::uint32_t, std::uint64_t>;

/// Bytes of one record: the resource ID (32 bits) and the size (64 bits), both little-endian.
inline constexpr std::size_t fileSizeRecordBytes = 12;

/// The sizes in a resource's bytes: records in ascending ID order. None unless the bytes are
/// whole records, their IDs ascend and they are exactly the IDs of the file table, so a damaged
/// or foreign resource never misleads the run; it measures by compressed bytes instead.
std::optional<FileSizes> parseFileSizes(std::string_view bytes,
                                        const std::map<std::uint32_t, std::wstring>& files);

/// The package's sizes from its SFXSIZES resource, as parseFileSizes judges them.
std::optional<FileSizes> loadFileSizes(const ResourceFinder& resources,
                                       const std::map<std::uint32_t, std::wstring>& files);

/// The sum of the sizes, saturating rather than wrapping.
std::uint64_t totalSize(const FileSizes& sizes);
