#include "bench/bench_payload.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

void PayloadGenerator::fill(std::vector<unsigned char>& chunk) {
  static const char* const words[] = {"Setup",         "Install", "Version=",  "Microsoft", "\r\n",
                                      "<file name=\"", "\"/>",    "Component", "Directory", " "};
  std::size_t at = 0;
  while (at < chunk.size()) {
    const std::uint32_t kind = next() % 8;
    std::size_t length = 64 + next() % 448;
    length = std::min(length, chunk.size() - at);
    if (kind < 3) {  // random bytes
      for (std::size_t i = 0; i < length; ++i) chunk[at + i] = static_cast<unsigned char>(next());
    } else if (kind < 6) {  // text
      std::size_t i = 0;
      while (i < length) {
        const char* word = words[next() % 10];
        for (; *word != '\0' && i < length; ++word, ++i) chunk[at + i] = *word;
      }
    } else if (kind == 6) {  // instructions: a few byte values, often repeated
      for (std::size_t i = 0; i < length; ++i) {
        chunk[at + i] = static_cast<unsigned char>(0x40 + next() % 24);
      }
    } else {  // padding
      std::fill_n(chunk.begin() + static_cast<std::ptrdiff_t>(at), length, 0);
    }
    at += length;
  }
}

std::uint32_t PayloadGenerator::next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

void plainInflate(const void* stream, std::size_t size,
                  const boost::filesystem::path& destination) {
#ifdef _WIN32
  std::FILE* file = _wfopen(destination.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(destination.c_str(), "wb");
#endif
  if (file == nullptr) throw std::runtime_error("cannot create " + destination.string());
  z_stream z{};
  inflateInit(&z);
  z.next_in = static_cast<Bytef*>(const_cast<void*>(stream));
  z.avail_in = static_cast<uInt>(size);
  std::vector<unsigned char> out(64 * 1024);
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&z);
      std::fclose(file);
      throw std::runtime_error("inflate");
    }
    const std::size_t produced = out.size() - z.avail_out;
    if (std::fwrite(out.data(), 1, produced, file) != produced) {
      inflateEnd(&z);
      std::fclose(file);
      throw std::runtime_error("write failed");
    }
  }
  inflateEnd(&z);
  if (std::fclose(file) != 0) throw std::runtime_error("close failed");
}
