#include <streambuf>
#include <string>

#include "payload/resource_stream.h"

// The inflater as a std::istream, for the readers that want one (sfxpack, the tests). In a file
// of its own, so that the stub, which reads its resources through the Inflater alone, links
// none of the stream library's code.

namespace {

// The inflater as a stream buffer, for readers that want a std::istream.
class InflatingBuffer final : public std::streambuf {
 public:
  InflatingBuffer(const char* data, std::size_t size, std::uint64_t* consumed)
      : inflater_(data, size, consumed),
        buffer_(static_cast<std::size_t>(inflateBufferSize), '\0') {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t count = inflater_.read(buffer_.data(), buffer_.size());
    if (count == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
    return traits_type::to_int_type(*gptr());
  }

 private:
  Inflater inflater_;
  std::string buffer_;
};

class InflatingStream final : public std::istream {
 public:
  InflatingStream(const char* data, std::size_t size, std::uint64_t* consumed)
      : std::istream(nullptr), buffer_(data, size, consumed) {
    rdbuf(&buffer_);
  }

 private:
  InflatingBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::istream> openCompressedBytes(const char* data, std::size_t size,
                                                  std::uint64_t* consumed) {
  auto stream = std::make_unique<InflatingStream>(data, size, consumed);
  // The inflater throws InvalidStream on damaged or cut-off data, but std::istream's members
  // catch what the buffer throws and merely set badbit: a reader would see an early,
  // clean-looking end. With badbit in the mask the member rethrows the inflater's own exception
  // instead.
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
