// Adds resources to a Windows PE image, keeping every resource it already has.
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

/// The image with the resources merged into its resource tree, written as a section of its
/// own at the end. Throws PackagingError for what it cannot handle.
std::string addResources(std::string_view image, const std::vector<NewResource>& resources);
