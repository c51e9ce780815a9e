#include "payload/resource_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "payload/invalid_input.h"

namespace {

// zlib's refusals of the data as the stream's own; running out of memory is no fault of the
// data.
[[noreturn]] void throwInflateResult(int result) {
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result == Z_BUF_ERROR) throw InvalidStream("the compressed data ends early", result);
  if (result == Z_DATA_ERROR) throw InvalidStream("the compressed data is not valid", result);
  throw InvalidStream(
      "the compressed data cannot be inflated (zlib result " + std::to_string(result) + ")",
      result);
}

}  // namespace

struct Inflater::State {
  z_stream stream{};
  const char* data;
  std::size_t size;
  std::size_t at = 0;  // bytes handed to zlib
  std::uint64_t* consumed;
  bool ended = false;
};

Inflater::Inflater(const char* data, std::size_t size, std::uint64_t* consumed)
    : state_(new State{{}, data, size, 0, consumed, false}) {
  if (consumed) *consumed = 0;
  // A zlib header and trailer, the largest window: what sfxpack writes.
  const int result = inflateInit2(&state_->stream, /*windowBits=*/15);
  if (result != Z_OK) throwInflateResult(result);
}

Inflater::~Inflater() { inflateEnd(&state_->stream); }

std::size_t Inflater::read(char* out, std::size_t size) {
  State& s = *state_;
  z_stream& z = s.stream;
  std::size_t delivered = 0;
  while (!s.ended && delivered < size) {
    if (z.avail_in == 0 && s.at < s.size) {
      const std::size_t chunk =
          std::min(s.size - s.at, static_cast<std::size_t>(inflateBufferSize));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data + s.at));
      z.avail_in = static_cast<uInt>(chunk);
      s.at += chunk;
      if (s.consumed) *s.consumed = s.at;
    }
    const std::size_t room = std::min<std::size_t>(size - delivered, UINT_MAX);
    z.next_out = reinterpret_cast<Bytef*>(out + delivered);
    z.avail_out = static_cast<uInt>(room);
    const int result = inflate(&z, Z_NO_FLUSH);
    delivered += room - z.avail_out;
    if (result == Z_STREAM_END) {
      // Bytes after the stream are not the file's, and are left unread.
      s.ended = true;
    } else if (result == Z_BUF_ERROR) {
      // No progress: only the end of the bytes stops zlib so, before its stream has ended.
      if (z.avail_in == 0 && s.at == s.size) throwInflateResult(Z_BUF_ERROR);
    } else if (result != Z_OK) {
      throwInflateResult(result);
    }
  }
  return delivered;
}

std::unique_ptr<Inflater> openInflatedResource(const ResourceFinder& resources,
                                               const ResourceKey& type, const ResourceKey& name,
                                               std::uint64_t* consumed) {
  const std::optional<ResourceBytes> bytes = resources.find(type, name);
  if (!bytes) return nullptr;
  return std::make_unique<Inflater>(bytes->data, bytes->size, consumed);
}
