// Compression of one payload file or configuration into one zlib stream.
#pragma once

#include <string>
#include <string_view>

/// The highest level, and the default: the smallest streams.
inline constexpr int maxCompressionLevel = 12;

/// One complete zlib stream (header, deflate data, Adler-32) of data at level 0..12.
std::string compressZlib(std::string_view data, int level = maxCompressionLevel);

/// The same stream from data the caller hands over, freed before the stream's buffer is trimmed
/// to its size, so that a large file, the compressor's buffer and the trimmed copy are never
/// held all at once.
std::string compressReleasingInput(std::string data, int level = maxCompressionLevel);
