// The packager's zlib streams, inflated by the stub's own decoder at every level.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "packager/compression.h"
#include "payload/resource_stream.h"

namespace {

std::string inflate(const std::string& stream) {
  const std::unique_ptr<std::istream> in = openCompressedBytes(stream.data(), stream.size());
  return std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
}

// Partly compressible data: words from a small vocabulary mixed with random bytes, longer
// than deflate's 32 KiB window so back references across blocks occur.
std::string mixedData(std::size_t size) {
  std::mt19937 random(7);
  static const char* const words[] = {"setup", "install", "resource", "\x00\x01\x02\x03", "MZ"};
  std::string data;
  while (data.size() < size) {
    if (random() % 3 == 0) {
      data.push_back(static_cast<char>(random()));
    } else {
      data += words[random() % 5];
    }
  }
  data.resize(size);
  return data;
}

}  // namespace

TEST(PackagerCompression, EveryLevelInflatesWithZlibToTheSameBytes) {
  const std::string inputs[] = {std::string(), std::string("a"), std::string(100000, 'x'),
                                mixedData(300000)};
  for (int level = 0; level <= maxCompressionLevel; ++level) {
    for (const std::string& input : inputs) {
      SCOPED_TRACE("level " + std::to_string(level) + ", size " + std::to_string(input.size()));
      const std::string stream = compressZlib(input, level);
      ASSERT_GE(stream.size(), 6u);
      const unsigned header =
          (static_cast<unsigned char>(stream[0]) << 8) | static_cast<unsigned char>(stream[1]);
      EXPECT_EQ(stream[0], '\x78');  // deflate, 32 KiB window
      EXPECT_EQ(header % 31, 0u);
      EXPECT_EQ(inflate(stream), input);
    }
  }
}

TEST(PackagerCompression, DefaultIsTheHighestLevelWithTheMaximumCompressionHeader) {
  const std::string input = mixedData(50000);
  const std::string stream = compressZlib(input);
  EXPECT_EQ(stream, compressZlib(input, maxCompressionLevel));
  EXPECT_EQ(stream.substr(0, 2), "\x78\xDA");
  EXPECT_LT(stream.size(), compressZlib(input, 1).size());
}

TEST(PackagerCompression, LevelOutsideTheRangeIsRefused) {
  EXPECT_THROW(compressZlib("x", -1), std::invalid_argument);
  EXPECT_THROW(compressZlib("x", 13), std::invalid_argument);
}

// A large file is compressed piece by piece into one stream: every way a piece's deflate data
// can end (stored blocks on a byte boundary, Huffman blocks at any bit) still joins into a
// stream the stub inflates whole, and the progress is heard piece by piece.
TEST(PackagerCompression, PiecesOfALargeInputJoinIntoOneStream) {
  std::mt19937 random(11);
  std::string noise(2 * compressionBlockSize + 4321, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string mixed = mixedData(2 * compressionBlockSize + 1);
  const std::string zeros(compressionBlockSize + 1, '\0');
  const struct {
    const char* what;
    const std::string& data;
    int level;
  } cases[] = {
      {"noise, stored blocks", noise, 1}, {"noise at the highest level", noise, 12},
      {"mixed, fast", mixed, 1},          {"mixed, default", mixed, 6},
      {"mixed, highest", mixed, 12},      {"zeros, uncompressed", zeros, 0},
      {"zeros, highest", zeros, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::size_t> heard;
    const std::string stream =
        compressZlib(c.data, c.level, [&](std::size_t bytes) { heard.push_back(bytes); });
    EXPECT_EQ(stream.substr(0, 2), compressZlib("x", c.level).substr(0, 2));
    EXPECT_TRUE(inflate(stream) == c.data);
    ASSERT_EQ(heard.size(), (c.data.size() + compressionBlockSize - 1) / compressionBlockSize);
    EXPECT_EQ(heard.front(), compressionBlockSize);
    EXPECT_EQ(heard.back(), c.data.size() % compressionBlockSize);
  }
  // Up to one piece, the stream is libdeflate's own, heard once.
  std::vector<std::size_t> heard;
  compressZlib(mixed.substr(0, compressionBlockSize), 6,
               [&](std::size_t bytes) { heard.push_back(bytes); });
  EXPECT_EQ(heard, std::vector<std::size_t>{compressionBlockSize});
}

namespace {

std::string noiseOf(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

std::string zlibInflate(const std::string& stream, std::size_t expectedSize) {
  std::string out(expectedSize + 1, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  const int result =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
  if (result != Z_OK) return "zlib refused the stream: " + std::to_string(result);
  out.resize(size);
  return out;
}

}  // namespace

// The blocks join into one stream whichever way the data falls on their boundaries: zlib and the
// stub's own reader both inflate it to the input, and its trailer is the input's Adler-32.
TEST(PackagerCompression, BlocksJoinIntoOneStreamAtEveryBoundary) {
  constexpr std::size_t block = compressionBlockSize;
  const std::string mixed = mixedData(3 * block + 7);
  const struct {
    std::size_t size;
    int level;
  } cases[] = {
      {0, 12},
      {1, 12},
      {block - 1, 1},
      {block, 1},
      {block + 1, 1},
      {block + 1, 12},
      {3 * block + 7, 1},
      {2 * block, 6},
      {2 * block - 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", level " + std::to_string(c.level));
    const std::string_view input = std::string_view(mixed).substr(0, c.size);
    std::vector<std::size_t> heard;
    const std::string stream =
        compressZlib(input, c.level, [&](std::size_t bytes) { heard.push_back(bytes); });
    EXPECT_EQ(heard.size(), blockCount(c.size));
    EXPECT_TRUE(zlibInflate(stream, c.size) == input);
    EXPECT_TRUE(inflate(stream) == input);
    EXPECT_EQ(
        stream.substr(stream.size() - 4),
        zlibTrailer(static_cast<std::uint32_t>(adler32(
            1, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())))));
  }
}

// Data deflate cannot shrink is stored: the stream is exactly the stored form, its header,
// 5 bytes per stored block of at most 65,535 bytes within each block, and its trailer.
TEST(PackagerCompression, RandomDataIsStoredAndGrowsNoMoreThanTheStoredForm) {
  constexpr std::size_t block = compressionBlockSize;
  const auto storedBlocks = [](std::size_t size) { return size == 0 ? 1 : (size + 65534) / 65535; };
  const std::string noise = noiseOf(2 * block + 70000, 3);
  const std::size_t sizes[] = {1, 1000, 65535, 65536, block, block + 70000, 2 * block + 70000};
  for (const int level : {1, 6, 12}) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", level " + std::to_string(level));
      const std::string_view input = std::string_view(noise).substr(0, size);
      std::size_t expected = 2 + size + 4;
      for (std::size_t at = 0; at < size; at += block)
        expected += 5 * storedBlocks(std::min(block, size - at));
      EXPECT_EQ(storedDeflateSize(size) + 6, expected);
      const std::string stream = compressZlib(input, level);
      EXPECT_EQ(stream.size(), expected);
      EXPECT_TRUE(zlibInflate(stream, size) == input);
    }
  }
  // A file that is part noise, part text: the text block is deflated, the noise stored, and the
  // stream is smaller than either form alone.
  const std::string half = noise.substr(0, block) + mixedData(block);
  const std::string stream = compressZlib(half, 6);
  EXPECT_LT(stream.size(), storedDeflateSize(half.size()) + 6);
  EXPECT_GT(stream.size(), storedDeflateSize(block) + 6);
  EXPECT_TRUE(inflate(stream) == half);
}

// A block is compressed the same by any compressor at its level, whatever it compressed before,
// so the threads of a package may take blocks in any order.
TEST(PackagerCompression, ABlockIsTheSameWhicheverCompressorMakesIt) {
  const std::string data = mixedData(300000);
  BlockCompressor used(12);
  used.compress(noiseOf(100000, 5), false);
  used.compress(data.substr(1000), true);
  BlockCompressor fresh(12);
  EXPECT_EQ(used.compress(data, false), fresh.compress(data, false));
  EXPECT_EQ(used.compress(data, true), fresh.compress(data, true));
}
