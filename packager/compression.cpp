#include "packager/compression.h"

#include <libdeflate.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

}  // namespace

namespace {

// The stream in a buffer of the compressor's bound, which is about the input's size.
std::string compressUntrimmed(std::string_view data, int level) {
  if (level < 0 || level > maxCompressionLevel)
    throw std::invalid_argument("compression level " + std::to_string(level) + " is outside 0..12");
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) throw std::bad_alloc();
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  // The bound is an upper limit for any input, so a zero result means a broken library.
  if (size == 0) throw std::logic_error("libdeflate did not fit its own bound");
  out.resize(size);
  return out;
}

// A stream that waits to be written holds only its own bytes, copied once where that saves much.
void trim(std::string& stream) {
  if (stream.capacity() - stream.size() > stream.size() / 8) stream.shrink_to_fit();
}

}  // namespace

std::string compressZlib(std::string_view data, int level) {
  std::string out = compressUntrimmed(data, level);
  trim(out);
  return out;
}

std::string compressReleasingInput(std::string data, int level) {
  std::string out = compressUntrimmed(data, level);
  data = std::string();
  trim(out);
  return out;
}
