// Compression of one payload file or configuration into one zlib stream.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

/// The highest level, and the default: the smallest streams.
inline constexpr int maxCompressionLevel = 12;

/// Input longer than this is compressed piece by piece into the one stream, so that progress
/// can be told within a large file.
inline constexpr std::size_t compressionPieceSize = std::size_t{8} << 20;

/// Hears the input bytes of each piece once it is compressed.
using CompressionProgress = std::function<void(std::size_t)>;

/// One complete zlib stream (header, deflate data, Adler-32) of data at level 0..12. The same
/// data and level always give the same bytes.
std::string compressZlib(std::string_view data, int level = maxCompressionLevel,
                         const CompressionProgress& onProgress = nullptr);

/// The same stream from data the caller hands over, freed before the stream's buffer is trimmed
/// to its size, so that a large file, the compressor's buffer and the trimmed copy are never
/// held all at once.
std::string compressReleasingInput(std::string data, int level = maxCompressionLevel,
                                   const CompressionProgress& onProgress = nullptr);
