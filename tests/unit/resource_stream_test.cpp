/*
 * Checks that a zlib stream read through an istream gives back its content byte for byte, or
 * raises InvalidStream when the data is cut or damaged. Both kinds of test read through readAll in
 * chunks of different sizes, since the end or the fault can fall inside a read or between two. The
 * content is generated the same way each time, so what came out can be compared with a fresh copy.
 * The last tests look the stream up by resource type and ID first.
 */
#include "payload/resource_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "payload/invalid_input.h"

namespace {

// Partly compressible content long enough to span several 4096-byte blocks and windows.
std::string sampleContent(std::size_t size = 200000) {
  std::string content;
  // A fixed seed and wrapping 32-bit arithmetic give the same bytes on each call; the prefix check
  // in BadStream depends on it.
  std::uint32_t state = 12345;
  while (content.size() < size) {
    state = state * 1103515245u + 12345u;
    content += "line " + std::to_string(state % 1000) + (state & 0x100 ? " alpha\n" : " beta\n");
    content += static_cast<char>(state >> 24);
  }
  // The loop stops at or past size, so the excess is cut off.
  content.resize(size);
  return content;
}

// Reads the stream to its end in reads of chunk bytes; every delivered byte lands in out.
void readAll(std::istream& stream, std::size_t chunk, std::string& out) {
  std::vector<char> buffer(chunk);
  // A short last read sets failbit but still has bytes, hence the gcount test: 200000 bytes in
  // chunks of 4096 end with a read of 3392. If a read throws, out keeps the chunks of the reads
  // before it.
  while (stream.read(buffer.data(), static_cast<std::streamsize>(chunk)) || stream.gcount() > 0) {
    out.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
    if (!stream) break;
  }
}

std::string inflate(const std::string& compressed, std::size_t chunk) {
  const auto stream = openCompressedBytes(compressed.data(), compressed.size());
  std::string out;
  readAll(*stream, chunk, out);
  // Reading in single bytes, the end shows only on the read after the last byte.
  EXPECT_TRUE(stream->eof());
  return out;
}

struct GoodStreamCase {
  const char* name;
  int level;
  // Base-two logarithm of the window size: 9 is 512 bytes, 15 is 32768.
  int windowBits;
  std::size_t chunk;
};

class GoodStream : public testing::TestWithParam<GoodStreamCase> {};

TEST_P(GoodStream, DeliversExactlyTheContent) {
  const GoodStreamCase& c = GetParam();
  const std::string content = sampleContent();
  EXPECT_EQ(inflate(zlibStream(content, c.level, c.windowBits), c.chunk), content);
}

INSTANTIATE_TEST_SUITE_P(
    LevelsWindowsAndReadSizes, GoodStream,
    testing::Values(GoodStreamCase{"Best4096", 9, 15, 4096}, GoodStreamCase{"Best1", 9, 15, 1},
                    GoodStreamCase{"Stored", 0, 15, 4096}, GoodStreamCase{"Fastest", 1, 15, 4096},
                    GoodStreamCase{"Default", 6, 15, 1}, GoodStreamCase{"Window9", 9, 9, 4096},
                    GoodStreamCase{"Window12", 5, 12, 1}, GoodStreamCase{"OddRead", 9, 15, 4097}),
    [](const testing::TestParamInfo<GoodStreamCase>& param) { return param.param.name; });

// Even empty content has a zlib header and trailer, unlike the zero bytes of EmptyResource below,
// which are an error.
TEST(CompressedStream, EmptyContentEndsAtOnce) { EXPECT_EQ(inflate(zlibStream(""), 4096), ""); }

TEST(CompressedStream, BytesAfterTheStreamAreIgnored) {
  const std::string content = sampleContent(10000);
  const std::string compressed = zlibStream(content) + "trailing garbage that is not zlib";
  EXPECT_EQ(inflate(compressed, 4096), content);
  EXPECT_EQ(inflate(compressed, 1), content);
}

// Each of these once ended like a good stream (a short read with badbit, no exception); the
// reader must see the stream's InvalidStream, with zlib's own result code and a text of its own.
struct BadStreamCase {
  const char* name;
  std::string bytes;
  // Selects the expected message as well as the expected code.
  int zlibResult;
  bool deliversPrefix = true;  // false where damaged data inflates to garbage before the fault
};

// Found by googletest through the argument's namespace; a failure then shows the case's name
// instead of the struct's raw bytes.
void PrintTo(const BadStreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<BadStreamCase> badStreams() {
  const std::string good = zlibStream(sampleContent());
  std::string badTrailer = good;
  // The last byte belongs to the Adler-32 checksum, so the whole content inflates before the fault
  // shows.
  badTrailer.back() = static_cast<char>(badTrailer.back() ^ 0x01);
  std::string corrupt = good;
  corrupt[good.size() / 2] = static_cast<char>(corrupt[good.size() / 2] ^ 0x55);
  std::string dictionary = zlibStream("abc");
  // With a first byte of 0x78 the header is 0x78BB = 30907 = 31 * 997. Were it no multiple of 31,
  // zlib would answer Z_DATA_ERROR instead of Z_NEED_DICT.
  dictionary[1] = static_cast<char>(0xBB);  // FDICT set, header check still a multiple of 31
  return {
      {"EmptyResource", "", Z_BUF_ERROR},
      {"HeaderOnly", good.substr(0, 2), Z_BUF_ERROR},
      {"CutInsideDeflateData", good.substr(0, good.size() / 2), Z_BUF_ERROR},
      {"CutBeforeTrailer", good.substr(0, good.size() - 4), Z_BUF_ERROR},
      {"CutInsideTrailer", good.substr(0, good.size() - 1), Z_BUF_ERROR},
      {"WrongAdler32", badTrailer, Z_DATA_ERROR},
      {"CorruptDeflateData", corrupt, Z_DATA_ERROR, /*deliversPrefix=*/false},
      {"RawDeflate", zlibStream(sampleContent(), 9, -15), Z_DATA_ERROR},
      {"PresetDictionary", dictionary, Z_NEED_DICT},
  };
}

class BadStream : public testing::TestWithParam<std::tuple<BadStreamCase, std::size_t>> {};

TEST_P(BadStream, RaisesInvalidStream) {
  const auto& [c, chunk] = GetParam();
  const auto stream = openCompressedBytes(c.bytes.data(), c.bytes.size());
  std::string out;
  try {
    readAll(*stream, chunk, out);
    FAIL() << "ended after " << out.size() << " bytes without an error";
  } catch (const InvalidStream& e) {
    EXPECT_EQ(e.zlibResult(), c.zlibResult);
    EXPECT_STREQ(e.what(), c.zlibResult == Z_BUF_ERROR    ? "the compressed data ends early"
                           : c.zlibResult == Z_DATA_ERROR ? "the compressed data is not valid"
                                                          : "the compressed data cannot be "
                                                            "inflated (zlib result 2)");
  }
  // What came out before the fault is a prefix of the content.
  if (c.deliversPrefix) {
    // Also fails if out is longer than the content, as substr stops at its end. A plain comparison
    // keeps a failure from printing up to 200000 bytes.
    EXPECT_TRUE(out == sampleContent().substr(0, out.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    DamagedStreams, BadStream,
    testing::Combine(testing::ValuesIn(badStreams()), testing::Values(1, 4096)),
    [](const testing::TestParamInfo<std::tuple<BadStreamCase, std::size_t>>& param) {
      // Each case runs once per read size, so the size keeps the names unique, as in
      // HeaderOnly_Read1 and HeaderOnly_Read4096.
      return std::string(std::get<0>(param.param).name) + "_Read" +
             std::to_string(std::get<1>(param.param));
    });

TEST(CompressedStream, CutStreamRaisesThroughTheBufferToo) {
  // Copying consumers read through rdbuf(), past the istream members.
  const std::string cut = zlibStream(sampleContent()).substr(0, 1000);
  const auto stream = openCompressedBytes(cut.data(), cut.size());
  std::vector<char> buffer(4096);
  // The loop is needed because the first calls may deliver good bytes before the cut is reached; a
  // return of 0 without an exception fails the test.
  EXPECT_THROW(while (stream->rdbuf()->sgetn(buffer.data(),
                                             static_cast<std::streamsize>(buffer.size())) > 0){},
               InvalidStream);
}

// The ID and the type must both match: 8 is absent, and 7 exists only as a payload.
TEST(CompressedResource, MissingResourceIsNull) {
  FakeResources resources;
  resources.addPayload(7, "seven");
  EXPECT_EQ(openCompressedResource(resources, payloadResourceType, std::uint16_t{8}), nullptr);
  EXPECT_EQ(openCompressedResource(resources, configurationResourceType, std::uint16_t{7}),
            nullptr);
}

TEST(CompressedResource, FoundResourceInflates) {
  FakeResources resources;
  resources.addPayload(7, "seven");
  const auto stream = openCompressedResource(resources, payloadResourceType, std::uint16_t{7});
  ASSERT_NE(stream, nullptr);
  std::string out;
  readAll(*stream, 4096, out);
  EXPECT_EQ(out, "seven");
}

}  // namespace
