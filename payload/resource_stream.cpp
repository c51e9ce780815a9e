#include "payload/resource_stream.h"

#include <algorithm>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <new>

#include "payload/invalid_input.h"

namespace io = boost::iostreams;

namespace {

// The resource's bytes as a source that counts what was read from it.
class CountingSource {
 public:
  using char_type = char;
  using category = io::source_tag;
  CountingSource(const char* data, std::size_t size, std::uint64_t* consumed)
      : data_(data), size_(size), consumed_(consumed) {
    if (consumed_) *consumed_ = 0;
  }
  std::streamsize read(char* out, std::streamsize wanted) {
    const std::size_t left = size_ - at_;
    if (left == 0) return -1;
    const std::size_t count = std::min(left, static_cast<std::size_t>(wanted));
    std::copy(data_ + at_, data_ + at_ + count, out);
    at_ += count;
    if (consumed_) *consumed_ = at_;
    return static_cast<std::streamsize>(count);
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint64_t* consumed_;
};

// zlib's decompressor with its zlib_error translated into the stream's own refusal, and its
// running out of memory into bad_alloc: that is no fault of the data.
class CheckedDecompressor {
 public:
  using char_type = char;
  struct category : io::input_filter_tag, io::multichar_tag {};
  CheckedDecompressor(const io::zlib_params& params, std::streamsize bufferSize)
      : inner_(params, bufferSize) {}

  template <typename Source>
  std::streamsize read(Source& source, char* out, std::streamsize wanted) {
    try {
      return inner_.read(source, out, wanted);
    } catch (const io::zlib_error& error) {
      const int result = error.error();
      if (result == io::zlib::mem_error) throw std::bad_alloc();
      if (result == io::zlib::buf_error)
        throw InvalidStream("the compressed data ends early", result);
      if (result == io::zlib::data_error)
        throw InvalidStream("the compressed data is not valid", result);
      throw InvalidStream(
          "the compressed data cannot be inflated (zlib result " + std::to_string(result) + ")",
          result);
    }
  }

 private:
  io::zlib_decompressor inner_;
};

}  // namespace

std::unique_ptr<std::istream> openCompressedBytes(const char* data, std::size_t size,
                                                  std::uint64_t* consumed) {
  const io::zlib_params params(io::zlib::best_compression, io::zlib::deflated, /*window_bits=*/15,
                               /*mem_level=*/8, io::zlib::default_strategy,
                               /*noheader=*/false, /*calculate_crc=*/false);
  // The chain's default 128-byte filter buffer makes zlib inflate in slivers and copy every
  // byte into its window; 64 KiB each way keeps memory constant and inflates near zlib's speed.
  auto stream = std::make_unique<io::filtering_istream>();
  stream->push(CheckedDecompressor(params, inflateBufferSize), inflateBufferSize);
  stream->push(CountingSource(data, size, consumed));
  // The decompressor throws InvalidStream on damaged or cut-off data (Z_BUF_ERROR when the bytes
  // run out early, Z_DATA_ERROR on a wrong Adler-32), but std::istream's members catch what the
  // buffer throws and merely set badbit: a reader would see an early, clean-looking end. With
  // badbit in the mask the member rethrows the decompressor's own exception instead.
  stream->exceptions(std::ios_base::badbit);
  return stream;
}

std::unique_ptr<std::istream> openCompressedResource(const ResourceFinder& resources,
                                                     const ResourceKey& type,
                                                     const ResourceKey& name,
                                                     std::uint64_t* consumed) {
  const std::optional<ResourceBytes> bytes = resources.find(type, name);
  if (!bytes) return nullptr;
  return openCompressedBytes(bytes->data, bytes->size, consumed);
}
