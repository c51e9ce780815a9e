#include "packager/compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// libdeflate compresses a buffer in one call: a large file is cut into pieces, each compressed
// to raw deflate data on its own, and the pieces are joined into one deflate stream. Each piece
// but the last has its final-block flag cleared and is closed by an empty stored block, which
// ends it on a byte boundary (as a zlib sync flush does), so the next piece follows directly.
void appendJoinable(std::string& out, std::string piece) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(piece.data());
  stream.avail_in = static_cast<uInt>(piece.size());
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
  piece.resize(stream.total_in);
  piece[headerByte] = static_cast<char>(piece[headerByte] & ~(1u << headerBit));
  // The empty stored block: three zero header bits, padding to the byte, LEN 0 and NLEN ~0.
  if (unused != 0) piece.back() = static_cast<char>(piece.back() & ((1u << (8 - unused)) - 1));
  if (unused < 3) piece.push_back('\0');
  piece.append("\x00\x00\xFF\xFF", 4);
  out += piece;
}

std::string rawDeflate(libdeflate_compressor* compressor, std::string_view data) {
  std::string out(libdeflate_deflate_compress_bound(compressor, data.size()), '\0');
  const std::size_t size =
      libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
  if (size == 0) throw std::logic_error("libdeflate did not fit its own bound");
  out.resize(size);
  return out;
}

// The stream, in a buffer that may hold more than its bytes.
std::string compressUntrimmed(std::string_view data, int level,
                              const CompressionProgress& onProgress) {
  if (level < 0 || level > maxCompressionLevel)
    throw std::invalid_argument("compression level " + std::to_string(level) + " is outside 0..12");
  const Compressor compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  if (data.size() <= compressionPieceSize) {
    std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
    const std::size_t size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(),
                                                      out.data(), out.size());
    // The bound is an upper limit for any input, so a zero result means a broken library.
    if (size == 0) throw std::logic_error("libdeflate did not fit its own bound");
    out.resize(size);
    if (onProgress) onProgress(data.size());
    return out;
  }

  // The zlib header as libdeflate writes it: deflate with a 32 KiB window, its level hint, and
  // the check bits that make the two bytes a multiple of 31.
  const unsigned levelHint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned flags = levelHint << 6;
  flags += 31 - (0x7800 + flags) % 31;
  std::string out = {'\x78', static_cast<char>(flags)};
  for (std::size_t offset = 0; offset < data.size(); offset += compressionPieceSize) {
    const std::string_view piece = data.substr(offset, compressionPieceSize);
    std::string deflated = rawDeflate(compressor.get(), piece);
    // The first piece tells how well the file compresses: room for the whole stream at that
    // rate (and a little more) is taken at once, so that the stream neither doubles its buffer
    // on the way nor is copied again when it is trimmed.
    if (offset == 0) {
      const double rate = static_cast<double>(deflated.size()) / static_cast<double>(piece.size());
      out.reserve(static_cast<std::size_t>(rate * 1.0625 * static_cast<double>(data.size())) +
                  compressionPieceSize / 64);
    }
    if (offset + piece.size() < data.size()) {
      appendJoinable(out, std::move(deflated));
    } else {
      out += deflated;
    }
    if (onProgress) onProgress(piece.size());
  }
  const std::uint32_t adler = libdeflate_adler32(1, data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(adler >> shift));
  return out;
}

// A stream that waits to be written holds only its own bytes, copied once where that saves much.
void trim(std::string& stream) {
  if (stream.capacity() - stream.size() > stream.size() / 8) stream.shrink_to_fit();
}

}  // namespace

std::string compressZlib(std::string_view data, int level, const CompressionProgress& onProgress) {
  std::string out = compressUntrimmed(data, level, onProgress);
  trim(out);
  return out;
}

std::string compressReleasingInput(std::string data, int level,
                                   const CompressionProgress& onProgress) {
  std::string out = compressUntrimmed(data, level, onProgress);
  data = std::string();
  trim(out);
  return out;
}
