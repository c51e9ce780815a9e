// sfxpack list, verify and extract: read a package back without running it.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packager/arguments.h"
#include "packager/product_resources.h"
#include "payload/configuration.h"
#include "payload/package_options.h"

/// One payload file as list and verify show it.
struct ListedFile {
  std::uint32_t id;
  std::wstring name;
  std::optional<std::uint64_t> compressed;  // none: its resource is missing
  std::optional<std::uint64_t> original;    // none: its resource is missing or damaged
  const char* stream() const { return !compressed ? "missing" : !original ? "damaged" : "ok"; }
};

/// Adds to entry what list --json shows of a package whose configuration parses, after its path
/// (the README's schema), from what was read of it; jsonDocument writes it.
void addPackageFields(boost::json::object& entry, const SfxConfiguration& configuration,
                      const PackageOptions& options, const ProductInfo& info,
                      const std::vector<ListedFile>& files);

/// Prints each package's product information, configuration and files with their sizes, or with
/// json one JSON document of them all (the README's schema). Returns 1 when a package cannot be
/// read, after printing the others.
int list(const std::vector<NativeString>& paths, bool json);

/// Prints each fault of each package on stderr, or OK for a package without one, or with json
/// one JSON document of them all with their verdicts. Returns 1 when any package has a fault.
int verify(const std::vector<NativeString>& paths, bool json);

/// Extracts the package's files into directory as the stub's extract mode does.
int extract(const NativeString& path, const NativeString& directory);
