// Reads a package back from its file's bytes, without running it: its resources, its
// configuration, a check of every stream, and the extraction of its files.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packager/pe_resources.h"
#include "payload/configuration.h"
#include "payload/resource_stream.h"

class MessageChannels;

/// The resources of a package image held in memory, found as FindResourceW finds them. Move-only:
/// the resources and the bytes found are views into the image, which a move hands over in place.
class PackageResources final : public ResourceFinder {
 public:
  /// Takes the image's bytes; throws PackagingError when they are not a PE image.
  explicit PackageResources(std::string image);
  PackageResources(const PackageResources&) = delete;
  PackageResources& operator=(const PackageResources&) = delete;
  PackageResources(PackageResources&&) = default;
  PackageResources& operator=(PackageResources&&) = default;
  /// The first language's bytes of that type and name; string keys compare in upper case.
  std::optional<ResourceBytes> find(const ResourceKey& type,
                                    const ResourceKey& name) const override;
  const std::vector<ImageResource>& resources() const { return resources_; }
  /// The whole image, as it was read.
  std::string_view image() const { return *image_; }

 private:
  // On the heap of its own, so that a move keeps it where the views point: a moved
  // std::string may copy its bytes into the new object.
  std::unique_ptr<const std::string> image_;
  std::vector<ImageResource> resources_;
  // The first language of each type and name, so that a table of 65,535 files is not searched
  // once per file.
  std::map<std::pair<ResourceKey, ResourceKey>, ResourceBytes> firstByKey_;
};

/// The package's configuration; throws PackagingError when it has none, and the reader's own
/// exceptions when it does not parse.
SfxConfiguration packageConfiguration(const PackageResources& package);

/// The length of the content of one zlib stream, inflated completely; throws InvalidStream when the
/// stream is damaged, cut off or has a wrong Adler-32 trailer.
std::uint64_t inflatedSize(std::string_view stream);

/// Every fault of a package, one line each; empty when its sections lie where a loader maps them
/// (alignmentFault), the configuration parses and passes every
/// rule sfxpack create applies to one (a fit target directory by targetDirectoryFault, a launch
/// file that launchFileFault accepts, a log path that logPathFault accepts), the stub accepts its
/// file table (refusedNames), every ID of the table has its SFXFILE resource, every stream
/// inflates completely with a correct Adler-32 trailer, an SFXOPTIONS resource is small enough
/// for the stub to read, and an SFXSIZES resource is what the stub takes, each size its stream's
/// (judgeRecordedSizes).
std::vector<std::string> verifyPackage(const PackageResources& package);

/// One of verifyPackage's faults, with the IDs of the table's files it concerns (none for a
/// fault of the package as a whole) and a code that names its kind for scripts ("damaged-stream").
struct PackageFault {
  std::string text;
  std::vector<std::uint32_t> files;
  std::string code;
};

/// verifyPackage's faults in its order, each with the files it concerns.
std::vector<PackageFault> packageFaults(const PackageResources& package);

/// What verify warns of without finding the package faulty, as create warns of it: references in
/// the target directory and the log's path to variables that Windows does not define on every
/// machine. Empty when the configuration does not parse (a fault already).
std::vector<std::string> packageWarnings(const PackageResources& package);

/// Extracts every file of the package's table below directory, created if missing, after
/// judging the table as the stub does. Throws PackagingError naming the first refused or missing
/// entry (nothing written for a refused table), and the extraction's own exceptions.
void extractPackage(const PackageResources& package, const boost::filesystem::path& directory,
                    MessageChannels& channels);
