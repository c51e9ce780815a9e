#include "tests/e2e/package_builder.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/file_sizes_writer.h"
#include "packager/package_options_writer.h"
#include "packager/package_writer.h"
#include "packager/pe_resources.h"
#include "tests/e2e/e2e_support.h"

namespace fs = boost::filesystem;

void buildPackage(const fs::path& stub, const fs::path& package, const PackageContents& contents,
                  const std::map<std::uint32_t, std::string>& payloadStreams) {
  std::optional<std::string> archive;
  if (contents.configuration) archive = writeConfiguration(*contents.configuration);
  PayloadStreams streams;
  for (const auto& [resourceId, content] : contents.payloads)
    streams.emplace_back(static_cast<std::uint16_t>(resourceId & 0xFFFF), compressZlib(content));
  for (const auto& [resourceId, stream] : payloadStreams)
    streams.emplace_back(static_cast<std::uint16_t>(resourceId & 0xFFFF), stream);
  std::string image = readFile(stub);
  if (contents.sizes)
    image = addResources(image,
                         {{sizesResourceType, sizesResourceName, writeFileSizes(*contents.sizes)}});
  if (contents.options)
    image = addResources(image, {{optionsResourceType, optionsResourceName,
                                  writePackageOptions(*contents.options)}});
  writeFile(package, assemblePackage(image, archive, std::move(streams)));
}
