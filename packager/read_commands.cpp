#include "packager/read_commands.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "packager/compression.h"
#include "packager/console_channels.h"
#include "packager/input_files.h"
#include "packager/package_reader.h"
#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "packager/text.h"

namespace {

std::string shown(const boost::filesystem::path& path) { return shownPath(path); }

PackageResources openPackage(const NativeString& path) {
  try {
    return PackageResources(readWholeFile(path));
  } catch (const PackagingError& e) {
    throw std::runtime_error(shown(path) + ": " + e.what());
  }
}

SfxConfiguration configurationOf(const PackageResources& package, const NativeString& path) {
  try {
    return packageConfiguration(package);
  } catch (const std::exception& e) {
    throw std::runtime_error(shown(path) + ": " + e.what());
  }
}

std::string dotted(const std::array<std::uint16_t, 4>& numbers) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
}

void listProduct(const ProductInfo& info) {
  for (const auto& [key, value] : info.strings)
    std::cout << utf8FromUtf16(key) << ": " << utf8FromUtf16(value) << '\n';
  if (info.fileVersion)
    std::cout << "fixed file version: " << dotted(*info.fileVersion) << '\n'
              << "fixed product version: " << dotted(*info.productVersion) << '\n';
  std::cout << "icon:";
  for (const auto& [width, height] : info.iconSizes) std::cout << ' ' << width << 'x' << height;
  std::cout << (info.iconSizes.empty() ? " none\n" : "\n");
  std::cout << "execution level: " << info.executionLevel.value_or("none (no manifest says it)")
            << '\n';
}

}  // namespace

// Original sizes are not recorded in a package: each stream is inflated to count them.
int list(const NativeString& path) {
  const PackageResources package = openPackage(path);
  const SfxConfiguration configuration = configurationOf(package, path);
  listProduct(readProductInfo(package.resources()));
  const PackageOptions options = loadPackageOptions(package);
  std::cout << "target directory: " << utf8FromUtf16(configuration.targetDirectory) << '\n'
            << "launch file: " << utf8FromUtf16(configuration.launchFile) << '\n'
            << "unattended: " << (options.unattended ? "yes" : "no") << '\n'
            << "setup arguments: "
            << (options.setupArguments.empty() ? "none" : utf8FromUtf16(options.setupArguments))
            << '\n'
            << "title: " << (options.title.empty() ? "none" : utf8FromUtf16(options.title)) << '\n'
            << "     ID      original    compressed  name\n";
  std::uint64_t originalTotal = 0, compressedTotal = 0;
  for (const auto& [id, name] : configuration.files) {
    const std::optional<ResourceBytes> bytes =
        package.find(payloadResourceType, static_cast<std::uint16_t>(id & 0xFFFF));
    std::string original = "missing", compressed = "missing";
    if (bytes) {
      compressed = std::to_string(bytes->size);
      compressedTotal += bytes->size;
      try {
        const std::uint64_t size = inflatedSize(std::string_view(bytes->data, bytes->size));
        original = std::to_string(size);
        originalTotal += size;
      } catch (const std::exception&) {
        original = "damaged";
      }
    }
    char line[64];
    std::snprintf(line, sizeof line, "%7u  %12s  %12s  ", static_cast<unsigned>(id),
                  original.c_str(), compressed.c_str());
    std::cout << line << utf8FromUtf16(name) << '\n';
  }
  char line[96];
  std::snprintf(line, sizeof line, "  total  %12llu  %12llu  %zu files\n",
                static_cast<unsigned long long>(originalTotal),
                static_cast<unsigned long long>(compressedTotal), configuration.files.size());
  std::cout << line;
  return 0;
}

int verify(const NativeString& path) {
  const PackageResources package = openPackage(path);
  const std::vector<std::string> faults = verifyPackage(package);
  for (const std::string& fault : faults)
    std::cerr << "sfxpack: " << shown(path) << ": " << fault << '\n';
  if (!faults.empty()) return 1;
  std::cout << shown(path) << ": OK\n";
  return 0;
}

int extract(const NativeString& path, const NativeString& directory) {
  const PackageResources package = openPackage(path);
  ConsoleChannels channels;
  try {
    extractPackage(package, directory, channels);
  } catch (const std::exception& e) {
    throw std::runtime_error(shown(path) + ": " + e.what());
  }
  return 0;
}
