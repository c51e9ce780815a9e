// Feeds arbitrary bytes to the inflating stream as a resource, read in 1-byte and 4096-byte
// reads: every input must end in its content or the stream's own refusal, InvalidStream, never
// another exception, a crash or a hang.
#include <zlib.h>

#include <string>

#include "fuzz/seed_corpus.h"
#include "payload/invalid_input.h"
#include "payload/resource_stream.h"

namespace {

void drain(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
  try {
    const auto in = openCompressedBytes(reinterpret_cast<const char*>(data), size);
    char buffer[4096];
    while (in->read(buffer, static_cast<std::streamsize>(chunk)) || in->gcount() > 0) {
      if (!*in) break;
    }
  } catch (const InvalidStream&) {
  }
}

std::string compress(const std::string& data, int level, int windowBits) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "entry " + std::to_string(i * 7919 % 613) + "\n";
  const struct {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"empty-content", compress("", 9, 15)},
      {"text-best", compress(text, 9, 15)},
      {"text-stored", compress(text.substr(0, 300), 0, 15)},
      {"text-window9", compress(text, 6, 9)},
      {"raw-deflate", compress(text, 9, -15)},
      {"trailing", compress("abc", 9, 15) + "xyz"},
  };
  for (const auto& seed : seeds) {
    corpus.write(seed.name, seed.bytes);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  drain(data, size, 1);
  drain(data, size, 4096);
  return 0;
}
