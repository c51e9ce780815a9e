// Compression of one payload file or configuration into one zlib stream, block by block, so
// that the blocks of one file can be compressed on several threads and joined in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

/// The highest level: the smallest streams.
inline constexpr int maxCompressionLevel = 12;

/// The level sfxpack uses unless told otherwise. Above it, libdeflate's levels take four to
/// five times the processor time for streams under 1% smaller.
inline constexpr int defaultCompressionLevel = 9;

/// Input is cut into blocks of this size, each compressed on its own and joined into the one
/// stream. It is fixed, so the stream depends on the data and the level alone, never on how many
/// threads made it; and it bounds what one thread holds while it compresses.
inline constexpr std::size_t compressionBlockSize = std::size_t{2} << 20;

/// How many blocks data of size bytes is cut into: at least one, for an empty file too.
std::size_t blockCount(std::uint64_t size);

/// The two bytes that open a zlib stream made at level (deflate, 32 KiB window, level hint).
/// Throws std::invalid_argument for a level outside 0..maxCompressionLevel.
std::string zlibHeader(int level);

/// The four bytes that close a zlib stream: the Adler-32 of all its data, big-endian.
std::string zlibTrailer(std::uint32_t adler);

/// The Adler-32 of data, continuing from adler (1 for the start).
std::uint32_t adler32Of(std::string_view data, std::uint32_t adler = 1);

/// The Adler-32 of a followed by b, from their own values and b's length, which is at most
/// compressionBlockSize (std::invalid_argument otherwise).
std::uint32_t combineAdler32(std::uint32_t a, std::uint32_t b, std::size_t bLength);

/// The size of data of size bytes as stored blocks alone, in blocks of compressionBlockSize: each
/// cut into stored blocks of at most 65,535 bytes with 5 bytes of header each. Deflate data is
/// never longer than this for any block.
std::uint64_t storedDeflateSize(std::uint64_t size);

/// Compresses blocks at one level; one per thread.
class BlockCompressor {
 public:
  /// Throws std::invalid_argument for a level outside 0..maxCompressionLevel.
  explicit BlockCompressor(int level);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  /// Raw deflate data of one block (at most compressionBlockSize bytes) that ends on a byte
  /// boundary, so the next block's data follows it directly; the final block of the stream when
  /// last. Stored blocks whenever deflate does not make the block smaller. The same block, level
  /// and last always give the same bytes.
  std::string compress(std::string_view block, bool last);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Hears the input bytes of each block once it is compressed.
using CompressionProgress = std::function<void(std::size_t)>;

/// One complete zlib stream (header, deflate data, Adler-32) of data at level 0..12: the blocks
/// compressed one after another. The same data and level always give the same bytes, the bytes a
/// package holds for a file of that content.
std::string compressZlib(std::string_view data, int level = maxCompressionLevel,
                         const CompressionProgress& onProgress = nullptr);
