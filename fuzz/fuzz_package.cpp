// Feeds arbitrary bytes as a whole file to the PE resource reader and to the package reader as
// sfxpack list and verify use them (nothing is written), and judges them as a stub: every input
// must end in a result or the readers' own refusals (PackagingError, InvalidConfiguration,
// InvalidStream), never another exception, a crash, a hang or a runaway allocation.
#include <sstream>
#include <string>

#include "fuzz/seed_corpus.h"
#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/package_reader.h"
#include "packager/pe_resources.h"
#include "tests/fixtures/pe_fixture.h"

namespace {

void readAsPackage(const std::string& bytes) {
  try {
    const PackageResources package(bytes);
    try {
      const SfxConfiguration configuration = packageConfiguration(package);
      for (const auto& [id, name] : configuration.files)
        package.find(payloadResourceType, payloadResourceName(id));
    } catch (const PackagingError&) {
    } catch (const InvalidConfiguration&) {
    } catch (const InvalidStream&) {
    }
    verifyPackage(package);
  } catch (const PackagingError&) {
  }
}

void judgeAsStub(const std::string& bytes) {
  try {
    imageKind(bytes);
    addResources(bytes, {{payloadResourceType, std::uint16_t{1}, "x", 0}});
  } catch (const PackagingError&) {
  }
}

// The fixture's sections and fields that the seeds below change.
constexpr std::size_t resourceDirectoryField = 0x80 + 24 + 112 + 8 * 2;
constexpr std::size_t dataSectionHeader = 0x80 + 24 + 240 + 40;
constexpr std::size_t resourceSectionHeader = 0x80 + 24 + 240 + 40 * 2;
constexpr std::uint32_t dataSectionRva = 0x2000;

// The image with its .data section left without raw data, its pointer far past the file's end.
std::string withoutRawData(std::string image) {
  putLE(image, dataSectionHeader + 16, 0, 4);
  putLE(image, dataSectionHeader + 20, 0x7FFFFFF0u, 4);
  return image;
}

// A package as sfxpack makes it: a stub with resources of its own, the configuration, and the
// payload streamed after them.
std::string package(const std::string& stub) {
  SfxConfiguration configuration;
  configuration.files = {{1, L"setup.exe"}, {2, L"data\\notes.txt"}, {3, L"empty"}};
  configuration.targetDirectory = L"%Temp%\\Seed";
  configuration.launchFile = L"setup.exe";
  std::ostringstream out;
  ResourceImageWriter writer(stub,
                             {{configurationResourceType, configurationResourceName,
                               compressZlib(writeConfiguration(configuration))}},
                             {payloadResourceType, 1, 3});
  writer.begin(out);
  writer.add(compressZlib("MZ setup"));
  writer.add(compressZlib(std::string(3000, 'n')));
  writer.add(compressZlib(""));
  writer.finish();
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  const std::string stub =
      addResources(peFixture(), {{std::uint16_t{24}, std::uint16_t{1}, "<manifest/>", 1033},
                                 {std::uint16_t{16}, std::uint16_t{1}, "version", 1033},
                                 {std::wstring(L"CUSTOM"), std::wstring(L"Named"), "x", 0}});
  const std::string made = package(stub);
  std::string damaged = made;
  damaged[damaged.size() - 0x180] ^= 0x5A;
  corpus.write("stub", stub);
  corpus.write("package", made);
  corpus.write("package-damaged", damaged);
  corpus.write("package-cut", made.substr(0, made.size() / 2));
  corpus.write("bare-image", peFixture());
  // As a linked stub ends: .reloc after the resource section, which moves behind the new one.
  const std::string relocated = withRelocations(stub, relocationBlock(0x1000, {0x10, 0x28}));
  corpus.write("stub-relocated", relocated);
  corpus.write("package-relocated", package(relocated));
  // The resource directory, and then one resource's data, in a section without raw data.
  std::string directoryWithoutRawData = withoutRawData(peFixture());
  putLE(directoryWithoutRawData, resourceDirectoryField, dataSectionRva, 4);
  corpus.write("directory-without-raw-data", directoryWithoutRawData);
  std::string dataWithoutRawData =
      withoutRawData(addResources(peFixture(), {{payloadResourceType, std::uint16_t{1}, "x", 0}}));
  // The one data entry, after the root, type and name directories of one entry each, names no
  // bytes at the start of that section.
  const std::size_t dataEntry = getLE(dataWithoutRawData, resourceSectionHeader + 20, 4) + 3 * 24;
  putLE(dataWithoutRawData, dataEntry, dataSectionRva, 4);
  putLE(dataWithoutRawData, dataEntry + 4, 0, 4);
  corpus.write("data-without-raw-data", dataWithoutRawData);
  // A .rsrc section without raw data whose pointer lies far out: the new section follows the
  // data before it.
  std::string resourcesWithoutRawData = peFixture();
  appendSection(resourcesWithoutRawData, ".rsrc", std::string(16, '\0'), 0x40000040);
  putLE(resourcesWithoutRawData, resourceSectionHeader + 16, 0, 4);
  putLE(resourcesWithoutRawData, resourceSectionHeader + 20, 0x40000000u, 4);
  resourcesWithoutRawData.resize(0x800);
  corpus.write("rsrc-without-raw-data", resourcesWithoutRawData);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  readAsPackage(bytes);
  judgeAsStub(bytes);
  return 0;
}
