// Reads and adds resources of a Windows PE32+ image, keeping every resource it already has.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "payload/resource_stream.h"

/// A fault in the input image or in what is asked of it, with a one-line message.
class PackagingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct NewResource {
  ResourceKey type;
  ResourceKey name;
  std::string data;
  std::uint16_t language = 0;  // LANG_NEUTRAL
};

/// One resource found in an image; data views into the image's bytes.
struct ImageResource {
  ResourceKey type;
  ResourceKey name;
  std::uint16_t language;
  std::string_view data;
};

/// The largest image (file and SizeOfImage) addResources writes: 2 GiB less 16 MiB of headroom,
/// so every 32-bit field and signed offset of the format and of the loaders stays in range.
inline constexpr std::uint64_t maxImageSize = 0x7F000000;

/// Every resource of the image in directory order (named types before numbered, each sorted).
/// Throws PackagingError when the image or its resource tree is malformed.
std::vector<ImageResource> readResources(std::string_view image);

/// The image with the resources merged into its resource tree (a new resource replaces one of
/// the same type, name and language), written as a section of its own at the end, the header
/// checksum recomputed and any Authenticode signature removed. String keys are stored in upper
/// case, as resource compilers do and FindResourceW expects. An image that already carries a
/// package configuration is refused unless replacePackage, which drops its SFXCONFIGURATION,
/// SFXFILE and SFXOPTIONS resources first. Every resource of a type in replacedTypes is dropped
/// before the new ones are added. Throws PackagingError for what it cannot handle.
std::string addResources(std::string_view image, const std::vector<NewResource>& resources,
                         bool replacePackage = false,
                         const std::vector<ResourceKey>& replacedTypes = {});

/// The header checksum of an image as Windows' CheckSumMappedFile computes it.
std::uint32_t peChecksum(std::string_view image);

/// A string key in upper case (ASCII letters only), the form resource lookups compare.
ResourceKey upperCaseKey(const ResourceKey& key);
