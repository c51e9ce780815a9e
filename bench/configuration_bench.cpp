// How long and how much memory loadConfiguration takes to refuse the hostile configurations a
// crafted package can carry: every entry with the longest name, and gigabytes of filler after
// the fields. Each resource is a zlib stream made chunk by chunk, so only its compressed bytes
// are held.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "bench/silent_channels.h"
#include "payload/configuration.h"
#include "report/messages.h"

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

std::string little32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

// Deflates what `next` hands out until it hands out nothing. Run-length matching keeps this
// fast on the long runs of one byte that both archives are made of.
std::string deflateChunks(const std::function<std::string()>& next) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) throw std::runtime_error("deflate");
  std::string stream;
  std::vector<unsigned char> out(1 << 20);
  std::string chunk = next();
  int result = Z_OK;
  for (bool last = false; !last;) {
    std::string following = next();
    last = following.empty();
    z.next_in = reinterpret_cast<unsigned char*>(chunk.data());
    z.avail_in = static_cast<uInt>(chunk.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      stream.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
    chunk = std::move(following);
  }
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return stream;
}

std::string header(std::uint32_t count) {
  std::string bytes = little32(22) + "serialization::archive" +
                      std::string("\x08\x00\x04\x04\x04\x08", 6) + little32(1) +
                      std::string(5, '\0') + little32(count) + little32(0);
  if (count > 0) bytes += std::string(5, '\0');
  return bytes;
}

std::string fields() { return little32(2) + std::string("tttt", 4) + little32(1) + "aa"; }

// 65,535 entries, each named with 32,767 units of U+6161.
std::string everyLongestName() {
  std::uint32_t step = 0;  // 0: the header, 1..N: the entries, N + 1: the fields
  return deflateChunks([&]() -> std::string {
    const std::uint32_t current = step++;
    if (current == 0) return header(maxConfigurationEntries);
    if (current <= maxConfigurationEntries)
      return little32(current) + little32(maxConfigurationString) +
             std::string(2 * std::size_t{maxConfigurationString}, 'a');
    if (current == maxConfigurationEntries + 1) return fields();
    return {};
  });
}

// One short entry, the fields, then gibibytes of zeros.
std::string fillerAfterTheFields(std::uint64_t fillerBytes) {
  int part = 0;
  std::uint64_t left = fillerBytes;
  return deflateChunks([&]() -> std::string {
    if (part == 0) {
      ++part;
      return header(1) + little32(1) + little32(1) + "aa" + fields();
    }
    const std::uint64_t size = std::min<std::uint64_t>(left, 1 << 20);
    left -= size;
    return std::string(static_cast<std::size_t>(size), '\0');
  });
}

class OneConfiguration final : public ResourceFinder {
 public:
  explicit OneConfiguration(const std::string& stream) : stream_(stream) {}
  std::optional<ResourceBytes> find(const ResourceKey& type,
                                    const ResourceKey& name) const override {
    if (type != configurationResourceType || name != configurationResourceName) return std::nullopt;
    return ResourceBytes{stream_.data(), stream_.size()};
  }

 private:
  const std::string& stream_;
};

void measure(const char* what, const std::string& stream) {
  const OneConfiguration resources(stream);
  SilentChannels channels;
  SfxConfiguration configuration;
  resetPeakResident();
  const std::size_t before = residentBytes();
  const auto start = std::chrono::steady_clock::now();
  std::string outcome = "loaded";
  try {
    loadConfiguration(resources, channels, configuration.files, configuration.targetDirectory,
                      configuration.launchFile);
  } catch (const std::exception& error) {
    outcome = error.what();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const std::size_t peak = peakResidentBytes();
  std::printf("%s: %.2f MiB resource, %.3f s, %.1f MiB above the start: %s\n", what,
              stream.size() / mebibyte, elapsed.count(),
              (peak > before ? peak - before : 0) / mebibyte, outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::uint64_t fillerGiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8;
    measure("65535 names of 32767 units", everyLongestName());
    measure((std::to_string(fillerGiB) + " GiB of zeros after the fields").c_str(),
            fillerAfterTheFields(fillerGiB << 30));
    if (!resetPeakResident()) std::printf("(this system's peak cannot be reset per call)\n");
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "configuration_bench: " << error.what() << std::endl;
    return 1;
  }
}
