// Makes a package file from the stub and the payload files: the files are cut into blocks that
// are compressed on worker threads, and each block is written as soon as it and all before it
// are done, so the memory used grows with the threads, not with the payload or its files.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packager/compression.h"
#include "packager/pe_resources.h"

/// Told the files written and the input bytes compressed so far.
using PackageProgress = std::function<void(std::size_t, std::uint64_t)>;

/// What one package is made of, and how its streams are made.
struct PackagePlan {
  std::string_view stub;             // the stub's bytes
  boost::filesystem::path stubPath;  // named in the stub's faults
  std::string configurationArchive;  // writeConfiguration's bytes, compressed as SFXCONFIGURATION
  std::uint16_t firstId = 1;         // the resource ID of files[0]; the others follow
  std::vector<boost::filesystem::path> files;
  /// When not empty, the size each file must have when it is read: the sizes recorded in the
  /// package, which a file changed meanwhile would belie.
  std::vector<std::uint64_t> sizes;
  std::vector<NewResource> resources;  // added beside the configuration and the streams
  int level = defaultCompressionLevel;
  unsigned jobs = 1;
  bool replacePackage = false;             // accept a stub that is a package, dropping its payload
  std::vector<ResourceKey> replacedTypes;  // the stub's resources of these types are dropped
};

/// Most bytes of finished streams that wait for their turn to be written. A thread whose finished
/// stream does not fit beside them holds it until it does, or until it is the next to be written;
/// a stream larger than the bound waits alone.
inline constexpr std::size_t maxWaitingBytes = std::size_t{16} << 20;

/// Makes count streams on jobs threads, make(i) for stream i, and hands each to write on the
/// calling thread in order, while the finished streams that wait hold at most maxWaiting bytes
/// (see maxWaitingBytes). Calls whileWaiting(streams written) on the calling thread about ten
/// times a second while it waits for the next stream. What make(i) throws is thrown when stream
/// i's turn comes; a fault of write stops the threads after the streams they are on.
void makeInOrder(std::size_t count, unsigned jobs,
                 const std::function<std::string(std::size_t)>& make,
                 const std::function<void(const std::string&)>& write,
                 const std::function<void(std::size_t)>& whileWaiting,
                 std::size_t maxWaiting = maxWaitingBytes);

/// Writes the package to output, through a temporary file beside it that is renamed into place
/// once complete and removed on any failure. The bytes depend on the plan alone, not on jobs:
/// each file's stream is compressZlib's of its content. Memory stays under, per thread, one
/// block read and its deflate data (compressionBlockSize each) and a compressor, plus
/// maxWaitingBytes. Calls progress(files written, input bytes compressed) on the calling thread
/// about ten times a second while it waits; the bytes grow within a large file, block by block.
/// Throws std::runtime_error naming the stub, a file or the output with the fault; a package
/// that would pass maxImageSize is refused with the first stream that takes it past.
void writePackage(const PackagePlan& plan, const boost::filesystem::path& output,
                  const PackageProgress& progress = {});

/// The SFXCONFIGURATION resource of a configuration archive (writeConfiguration's bytes),
/// compressed at level.
NewResource configurationResource(const std::string& archive, int level = maxCompressionLevel);

/// Payload streams, each a complete zlib stream, by the resource ID it is added under.
using PayloadStreams = std::vector<std::pair<std::uint16_t, std::string>>;

/// A whole package made in memory: the stub with the configuration (none when there is no
/// archive) and the payload streams added as they are given. It judges nothing that sfxpack
/// create judges (names, launch file, target, IDs in order), so a test can make packages that
/// the stub must refuse; throws PackagingError for what the PE resource writer cannot add.
std::string assemblePackage(std::string_view stub, const std::optional<std::string>& archive,
                            PayloadStreams streams, int level = maxCompressionLevel);
