// The packager's zlib streams, inflated by the stub's own decoder at every level.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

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
  std::string noise(2 * compressionPieceSize + 4321, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string mixed = mixedData(2 * compressionPieceSize + 1);
  const std::string zeros(compressionPieceSize + 1, '\0');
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
    ASSERT_EQ(heard.size(), (c.data.size() + compressionPieceSize - 1) / compressionPieceSize);
    EXPECT_EQ(heard.front(), compressionPieceSize);
    EXPECT_EQ(heard.back(), c.data.size() % compressionPieceSize);
  }
  // Up to one piece, the stream is libdeflate's own, heard once.
  std::vector<std::size_t> heard;
  compressZlib(mixed.substr(0, compressionPieceSize), 6,
               [&](std::size_t bytes) { heard.push_back(bytes); });
  EXPECT_EQ(heard, std::vector<std::size_t>{compressionPieceSize});
}
