// Feeds arbitrary bytes to the readers of a package's product resources, as an icon file, a
// version resource (read, and renamed as a package), an icon group and a manifest: every input
// must end in a result or a PackagingError, never a crash, a hang or a read outside the bytes.
#include <cstdlib>
#include <string>

#include "fuzz/seed_corpus.h"
#include "packager/product_resources.h"
#include "tests/fixtures/icon_fixture.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  VersionFields fields;
  fields.productName = L"Product";
  fields.productVersion = L"1.2.3";
  fields.copyright = L"\u00a9";
  const struct {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"icon-bitmap", icon_fixture::iconFile({{16, icon_fixture::bitmapImage(16)}})},
      {"icon-png", icon_fixture::iconFile({{32, icon_fixture::pngImage(32)}})},
      {"version", versionResource(fields, L"setup.exe")},
      {"manifest", "<assembly><requestedExecutionLevel level='asInvoker' uiAccess='false'/>"},
  };
  for (const auto& seed : seeds) corpus.write(seed.name, seed.bytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    for (const IconImage& image : readIconFile(bytes))
      if (image.data.data() < bytes.data() ||
          image.data.data() + image.data.size() > bytes.data() + bytes.size())
        std::abort();
  } catch (const PackagingError&) {
  }
  std::vector<ImageResource> resources;
  for (const std::uint16_t type : {16, 14, 24})
    resources.push_back({type, std::uint16_t{1}, 1033, bytes});
  readProductInfo(resources);
  withFileNames(bytes, L"setup.exe");
  try {
    withExecutionLevel(bytes, ExecutionLevel::requireAdministrator);
  } catch (const PackagingError&) {
  }
  return 0;
}
