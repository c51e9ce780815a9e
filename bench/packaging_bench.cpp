// Packaging throughput: a 256 MiB payload of many partly compressible files, compressed on one
// thread and on every core, beside zlib -9 on the same files, and the package's overhead over
// its raw streams. Prints figures; asserts nothing.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/pe_resources.h"
#include "packager_pe_fixture.h"

namespace {

// Files of 4 KiB to 8 MiB: text-like runs, repeated blocks and random bytes, as installers carry.
std::vector<std::string> makePayload(std::size_t total) {
  std::mt19937_64 random(42);
  std::vector<std::string> files;
  std::size_t made = 0;
  while (made < total) {
    std::size_t size = std::size_t{4096} << (random() % 12);
    size = std::min(size, total - made);
    std::string file;
    file.reserve(size);
    while (file.size() < size) {
      switch (random() % 3) {
        case 0:
          for (int i = 0; i < 256; ++i) file.push_back(static_cast<char>('a' + random() % 16));
          break;
        case 1:
          if (file.size() > 1024) {
            const std::size_t from = random() % (file.size() - 512);
            file.append(file, from, 512);
            break;
          }
          [[fallthrough]];
        default:
          for (int i = 0; i < 64; ++i) file.push_back(static_cast<char>(random()));
      }
    }
    file.resize(size);
    made += size;
    files.push_back(std::move(file));
  }
  return files;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::size_t compressAll(const std::vector<std::string>& files, unsigned jobs,
                        std::vector<std::string>& out) {
  out.assign(files.size(), {});
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < files.size();) out[i] = compressZlib(files[i]);
    });
  for (std::thread& thread : threads) thread.join();
  std::size_t size = 0;
  for (const std::string& s : out) size += s.size();
  return size;
}

std::size_t zlib9(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const std::vector<std::string> files = makePayload(mib << 20);
  const double megabytes = static_cast<double>(mib << 20) / 1e6;
  std::printf("payload: %zu files, %zu MiB\n", files.size(), mib);

  std::vector<std::string> streams;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t packed = 0;
  for (const unsigned jobs : {1u, cores}) {
    const auto start = std::chrono::steady_clock::now();
    packed = compressAll(files, jobs, streams);
    const double t = seconds(start);
    std::printf("libdeflate level 12, %2u thread(s): %7.2f s, %7.1f MB/s\n", jobs, t,
                megabytes / t);
  }

  const auto start = std::chrono::steady_clock::now();
  std::size_t zlibSize = 0;
  for (const std::string& file : files) zlibSize += zlib9(file);
  const double t = seconds(start);
  std::printf("zlib -9, 1 thread:                 %7.2f s, %7.1f MB/s\n", t, megabytes / t);
  std::printf("streams: %zu bytes (%.2f%% of the payload); zlib -9: %zu bytes; ratio %.4f\n",
              packed, 100.0 * static_cast<double>(packed) / static_cast<double>(mib << 20),
              zlibSize, static_cast<double>(packed) / static_cast<double>(zlibSize));

  SfxConfiguration configuration;
  configuration.targetDirectory = L"%Temp%\\Bench";
  configuration.launchFile = L"f1";
  std::vector<NewResource> resources;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    configuration.files[static_cast<std::uint32_t>(i + 1)] = L"dir\\f" + std::to_wstring(i + 1);
    resources.push_back({payloadResourceType, static_cast<std::uint16_t>(i + 1), streams[i]});
  }
  resources.push_back({configurationResourceType, configurationResourceName,
                       compressZlib(writeConfiguration(configuration))});
  const std::string stub = peFixture();
  const auto writing = std::chrono::steady_clock::now();
  const std::string package = addResources(stub, resources);
  std::printf("resource writer: %.2f s; package %zu bytes, over stub + streams: %zu bytes\n",
              seconds(writing), package.size(), package.size() - stub.size() - packed);
}
