// Packages for the end-to-end tests: a copy of the stub with a configuration and payload streams
// added through the packager library, as sfxpack would make them.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "payload/configuration.h"
#include "payload/file_sizes.h"
#include "payload/package_options.h"

struct PackageContents {
  /// The configuration resource; none makes a package without one.
  std::optional<SfxConfiguration> configuration;
  /// Each payload resource's content by resource ID (its low 16 bits name the resource). An ID
  /// of the file table left out here makes a package whose resource is missing.
  std::map<std::uint32_t, std::string> payloads;
  /// The SFXSIZES resource's records, as they are given (true or not); none makes a package
  /// without one, measured by its compressed bytes.
  std::optional<FileSizes> sizes = std::nullopt;
  /// The SFXOPTIONS resource's settings; none makes a package without one.
  std::optional<PackageOptions> options = std::nullopt;
};

/// Writes the package to `package`: the stub's image with the contents added as resources, and
/// the payload resources given as their zlib stream added as they are (for content too large to
/// hold inflated).
void buildPackage(const boost::filesystem::path& stub, const boost::filesystem::path& package,
                  const PackageContents& contents,
                  const std::map<std::uint32_t, std::string>& payloadStreams = {});
