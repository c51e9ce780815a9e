// Packaging: time and peak memory of whole packages made from files on disk (256 MiB in one file
// of the installer-shaped payload and in four files, and 20,000 small files), streamed as sfxpack
// makes them, on every processor and on one, beside everything held in memory at once; then the
// compression throughput of a 256 MiB payload of many partly compressible files on one thread and
// on every core, beside zlib -9 on the same files, and the package's overhead over its raw streams.
// Prints figures; asserts nothing.
//   packaging_bench [MiB] [directory]
#include <zlib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_payload.h"
#include "bench/process_memory.h"
#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/package_writer.h"
#include "packager/pe_resources.h"
#include "tests/fixtures/pe_fixture.h"
#include "tests/support/file_contents.h"

namespace fs = boost::filesystem;

namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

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

// Runs work(i) for each i below count on jobs threads, each taking the next i as it is free.
template <typename Work>
void onThreads(std::size_t count, unsigned jobs, Work work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < count;) work(i);
    });
  for (std::thread& thread : threads) thread.join();
}

std::size_t compressAll(const std::vector<std::string>& files, unsigned jobs,
                        std::vector<std::string>& out) {
  out.assign(files.size(), {});
  onThreads(files.size(), jobs, [&](std::size_t i) { out[i] = compressZlib(files[i]); });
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

// A package's inputs as files below directory, each made by make(i) and written at once, so
// that none is in memory when packing starts.
struct PackageShape {
  const char* what;
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
};

template <typename Make>
PackageShape writeShape(const char* what, const fs::path& directory, std::size_t count, Make make) {
  PackageShape shape{what, {}, 0};
  fs::create_directories(directory);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string content = make(i);
    shape.files.push_back(directory / ("f" + std::to_string(i + 1)));
    writeFile(shape.files.back(), content);
    shape.bytes += content.size();
  }
  return shape;
}

// The package made everything at once, as sfxpack did before it streamed: every file read and
// compressed into memory, the image made in one buffer and written.
void packWholeInMemory(const std::string& stub, const SfxConfiguration& configuration,
                       const std::vector<fs::path>& files, unsigned jobs, const fs::path& output) {
  std::vector<std::string> streams(files.size());
  onThreads(files.size(), jobs, [&](std::size_t i) {
    streams[i] = compressZlib(readFile(files[i]), defaultCompressionLevel);
  });
  PayloadStreams payload;
  for (std::size_t i = 0; i < streams.size(); ++i)
    payload.emplace_back(static_cast<std::uint16_t>(i + 1), std::move(streams[i]));
  writeFile(output, assemblePackage(stub, writeConfiguration(configuration), std::move(payload),
                                    defaultCompressionLevel));
}

// Time and peak working set of one way of packing, the peak counted from just before it where
// the system can reset it (from the start of the program where it cannot).
template <typename Pack>
void measure(const char* way, const PackageShape& shape, Pack pack) {
#ifdef __GLIBC__
  malloc_trim(0);  // what the last measurement freed goes back to the system first
#endif
  const bool reset = resetPeakResident();
  const std::size_t before = residentBytes();
  const auto start = std::chrono::steady_clock::now();
  pack();
  const double t = seconds(start);
  const std::size_t peak = peakResidentBytes();
  std::printf("  %-22s %7.2f s, %7.1f MB/s, peak %6zu MiB, %zu MiB over the %zu before%s\n", way, t,
              static_cast<double>(shape.bytes) / 1e6 / t, peak / mebibyte,
              (peak - std::min(peak, before)) / mebibyte, before / mebibyte,
              reset ? "" : " (peak since start)");
}

void measurePackaging(const PackageShape& shape, const std::string& stub, unsigned jobs,
                      const fs::path& output) {
  std::printf("%s: %zu files, %ju MiB, %u threads\n", shape.what, shape.files.size(),
              shape.bytes / mebibyte, jobs);
  SfxConfiguration configuration;
  configuration.targetDirectory = L"%Temp%\\Bench";
  configuration.launchFile = L"f1";
  for (std::size_t i = 0; i < shape.files.size(); ++i)
    configuration.files[static_cast<std::uint32_t>(i + 1)] = L"f" + std::to_wstring(i + 1);
  PackagePlan plan;
  plan.stub = stub;
  plan.configurationArchive = writeConfiguration(configuration);
  plan.files = shape.files;
  plan.jobs = jobs;
  // Each file read once first: under Wine the first opening of a new file costs far more than
  // the next, which would count against whichever way runs first.
  for (const fs::path& file : shape.files) readFile(file);
  measure("streamed (sfxpack):", shape, [&] { writePackage(plan, output); });
  const std::uintmax_t streamed = fs::file_size(output);
  if (jobs > 1) {
    plan.jobs = 1;
    measure("streamed, 1 thread:", shape, [&] { writePackage(plan, output); });
  }
  measure("whole in memory:", shape,
          [&] { packWholeInMemory(stub, configuration, shape.files, jobs, output); });
  std::printf("  package %ju bytes streamed, %ju whole\n", streamed, fs::file_size(output));
  fs::remove(output);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const fs::path scratch = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                           fs::unique_path("packaging-bench-%%%%%%%%");
  const unsigned packingJobs = std::max(1u, std::thread::hardware_concurrency());
  const std::string fixture = peFixture();
  {
    PayloadGenerator generator;
    std::vector<unsigned char> data(mib << 20);
    generator.fill(data);
    const PackageShape shape = writeShape("one large file", scratch / "one", 1, [&](std::size_t) {
      return std::string(data.begin(), data.end());
    });
    data.clear();
    data.shrink_to_fit();
    measurePackaging(shape, fixture, packingJobs, scratch / "package.exe");
  }
  {
    std::vector<std::string> large = makePayload(mib << 20);
    const PackageShape shape = writeShape("large files", scratch / "large", 4, [&](std::size_t i) {
      std::string file;
      for (std::size_t j = i; j < large.size(); j += 4) file += large[j];
      return file;
    });
    large.clear();
    large.shrink_to_fit();
    measurePackaging(shape, fixture, packingJobs, scratch / "package.exe");
  }
  {
    std::mt19937_64 random(7);
    const PackageShape shape =
        writeShape("small files", scratch / "small", 20000, [&](std::size_t) {
          std::string file(256 + random() % 16384, '\0');
          for (std::size_t i = 0; i < file.size(); ++i)
            file[i] = static_cast<char>(random() % 4 == 0 ? random() : 'a' + i % 23);
          return file;
        });
    measurePackaging(shape, fixture, packingJobs, scratch / "package.exe");
  }
  fs::remove_all(scratch);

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
  PayloadStreams payload;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    configuration.files[static_cast<std::uint32_t>(i + 1)] = L"dir\\f" + std::to_wstring(i + 1);
    payload.emplace_back(static_cast<std::uint16_t>(i + 1), streams[i]);
  }
  const std::string archive = writeConfiguration(configuration);
  const std::string stub = peFixture();
  const auto writing = std::chrono::steady_clock::now();
  const std::string package = assemblePackage(stub, archive, std::move(payload));
  std::printf("resource writer: %.2f s; package %zu bytes, over stub + streams: %zu bytes\n",
              seconds(writing), package.size(), package.size() - stub.size() - packed);
}
