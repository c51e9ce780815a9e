#include "payload/resource_stream.h"

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_stream.hpp>

namespace io = boost::iostreams;

std::unique_ptr<std::istream> openCompressedBytes(const char* data, std::size_t size) {
  const io::zlib_params params(io::zlib::best_compression, io::zlib::deflated, /*window_bits=*/15,
                               /*mem_level=*/8, io::zlib::default_strategy,
                               /*noheader=*/false, /*calculate_crc=*/false);
  auto stream = std::make_unique<io::filtering_istream>();
  stream->push(io::zlib_decompressor(params));
  stream->push(io::array_source(data, size));
  // The decompressor throws zlib_error on damaged or cut-off data (Z_BUF_ERROR when the bytes run
  // out early, Z_DATA_ERROR on a wrong Adler-32), but std::istream's members catch what the buffer
  // throws and merely set badbit: a reader would see an early, clean-looking end. With badbit in
  // the mask the member rethrows the decompressor's own exception instead.
  stream->exceptions(std::ios_base::badbit);
  return stream;
}

std::unique_ptr<std::istream> openCompressedResource(const ResourceFinder& resources,
                                                     const ResourceKey& type,
                                                     const ResourceKey& name) {
  const std::optional<ResourceBytes> bytes = resources.find(type, name);
  if (!bytes) return nullptr;
  return openCompressedBytes(bytes->data, bytes->size);
}
