#include "packager/compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

constexpr std::size_t maxStoredBlock = 65535;
constexpr std::size_t storedHeaderSize = 5;  // the header byte, LEN and NLEN
// What makeJoinable adds: a byte for the empty stored block's header bits, LEN and NLEN.
constexpr std::size_t maxJoiningBytes = 5;

void requireLevel(int level) {
  if (level < 0 || level > maxCompressionLevel)
    throw std::invalid_argument("compression level " + std::to_string(level) + " is outside 0..12");
}

// The size of one block of size bytes as stored blocks: at least one, for an empty block too.
std::size_t storedBlockSize(std::size_t size) {
  const std::size_t count = std::max<std::size_t>(1, (size + maxStoredBlock - 1) / maxStoredBlock);
  return size + count * storedHeaderSize;
}

// Stored blocks need no more than the byte boundary every block starts on: the three header
// bits (final flag, type 00) padded to a byte, then LEN and NLEN, then the bytes.
std::string storedBlocks(std::string_view block, bool last) {
  std::string out;
  out.reserve(storedBlockSize(block.size()));
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(maxStoredBlock, block.size() - at);
    const bool final = last && at + length == block.size();
    out.push_back(final ? '\x01' : '\x00');
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(~length & 0xFF));
    out.push_back(static_cast<char>((~length >> 8) & 0xFF));
    out.append(block.substr(at, length));
    at += length;
  } while (at < block.size());
  return out;
}

// libdeflate ends its data with a final block, on any bit. To let another block follow, that
// block's final flag is cleared and an empty stored block closes the data on a byte boundary (as
// a zlib sync flush does). Finding the last block's header takes a pass of zlib's inflate, which
// reports each block's end.
void makeJoinable(std::string& deflated) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  // Where the current block's header, and so its final-block flag, starts: byte and bit.
  std::size_t headerByte = 0;
  unsigned headerBit = 0;
  unsigned char discard[1 << 16];
  unsigned unused = 0;  // the bits after the final block's end in its last byte
  for (;;) {
    stream.next_out = discard;
    stream.avail_out = sizeof discard;
    const int result = inflate(&stream, Z_BLOCK);
    if (result != Z_OK) throw std::logic_error("libdeflate wrote a deflate stream zlib refuses");
    // At a block's end, data_type holds 128, 64 when that block was the final one, and the
    // unused bits of the last byte taken.
    if ((stream.data_type & 128) == 0) continue;
    unused = static_cast<unsigned>(stream.data_type & 7);
    if (stream.data_type & 64) break;
    headerByte = stream.total_in - (unused != 0 ? 1 : 0);
    headerBit = unused != 0 ? 8 - unused : 0;
  }
  deflated.resize(stream.total_in);
  deflated[headerByte] = static_cast<char>(deflated[headerByte] & ~(1u << headerBit));
  // The empty stored block: three zero header bits, padding to the byte, LEN 0 and NLEN ~0.
  if (unused != 0)
    deflated.back() = static_cast<char>(deflated.back() & ((1u << (8 - unused)) - 1));
  if (unused < 3) deflated.push_back('\0');
  deflated.append("\x00\x00\xFF\xFF", 4);
}

}  // namespace

std::size_t blockCount(std::uint64_t size) {
  return std::max<std::size_t>(
      1, static_cast<std::size_t>((size + compressionBlockSize - 1) / compressionBlockSize));
}

std::string zlibHeader(int level) {
  requireLevel(level);
  // As libdeflate writes it: deflate with a 32 KiB window, its level hint, and the check bits
  // that make the two bytes a multiple of 31.
  const unsigned levelHint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned flags = levelHint << 6;
  flags += 31 - (0x7800 + flags) % 31;
  return {'\x78', static_cast<char>(flags)};
}

std::string zlibTrailer(std::uint32_t adler) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(adler >> shift));
  return out;
}

std::uint32_t adler32Of(std::string_view data, std::uint32_t adler) {
  return libdeflate_adler32(adler, data.data(), data.size());
}

std::uint32_t combineAdler32(std::uint32_t a, std::uint32_t b, std::size_t bLength) {
  // zlib's z_off_t is 32 bits on Windows; a block's length always fits.
  if (bLength > compressionBlockSize) throw std::invalid_argument("longer than a block");
  return static_cast<std::uint32_t>(adler32_combine(a, b, static_cast<z_off_t>(bLength)));
}

std::uint64_t storedDeflateSize(std::uint64_t size) {
  const std::uint64_t whole = size / compressionBlockSize;
  const std::uint64_t rest = size % compressionBlockSize;
  return whole * storedBlockSize(compressionBlockSize) +
         (rest != 0 || whole == 0 ? storedBlockSize(static_cast<std::size_t>(rest)) : 0);
}

struct BlockCompressor::State {
  int level;
  libdeflate_compressor* compressor = nullptr;
  ~State() {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
  }
};

BlockCompressor::BlockCompressor(int level) : state_(std::make_unique<State>()) {
  requireLevel(level);
  state_->level = level;
  if (level == 0) return;
  state_->compressor = libdeflate_alloc_compressor(level);
  if (state_->compressor == nullptr) throw std::bad_alloc();
}

BlockCompressor::~BlockCompressor() = default;

std::string BlockCompressor::compress(std::string_view block, bool last) {
  if (state_->compressor == nullptr) return storedBlocks(block, last);
  const std::size_t stored = storedBlockSize(block.size());
  // Deflate data longer than the stored form less what joining may add is not taken: the
  // stored form is then the smaller. (libdeflate is given the whole bound, not just that room:
  // with a small buffer it gives up on data that would fit.)
  const std::size_t room = stored - 1 - (last ? 0 : maxJoiningBytes);
  std::string out(libdeflate_deflate_compress_bound(state_->compressor, block.size()), '\0');
  const std::size_t size = libdeflate_deflate_compress(state_->compressor, block.data(),
                                                       block.size(), out.data(), out.size());
  // The bound is an upper limit for any input, so a zero result means a broken library.
  if (size == 0) throw std::logic_error("libdeflate did not fit its own bound");
  if (size > room) return storedBlocks(block, last);
  out.resize(size);
  if (!last) makeJoinable(out);
  // A block that waits to be written holds only its own bytes, copied once where that saves much.
  if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
  return out;
}

std::string compressZlib(std::string_view data, int level, const CompressionProgress& onProgress) {
  BlockCompressor compressor(level);
  std::string out = zlibHeader(level);
  const std::size_t count = blockCount(data.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view block = data.substr(i * compressionBlockSize, compressionBlockSize);
    out += compressor.compress(block, i + 1 == count);
    if (onProgress) onProgress(block.size());
  }
  out += zlibTrailer(adler32Of(data));
  return out;
}
