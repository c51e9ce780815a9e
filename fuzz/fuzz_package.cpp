// Feeds arbitrary bytes as a whole file to the PE resource reader and to the package reader as
// sfxpack list and verify use them (nothing is written), and judges them as a stub: every input
// must end in a result or a std::exception, never a crash, hang or runaway allocation.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/package_reader.h"
#include "packager/pe_resources.h"
#include "tests/unit/packager_pe_fixture.h"

namespace {

void readAsPackage(const std::string& bytes) {
  try {
    const PackageResources package(bytes);
    try {
      const SfxConfiguration configuration = packageConfiguration(package);
      for (const auto& [id, name] : configuration.files)
        package.find(payloadResourceType, static_cast<std::uint16_t>(id & 0xFFFF));
    } catch (const std::exception&) {
    }
    verifyPackage(package);
  } catch (const std::exception&) {
  }
}

void judgeAsStub(const std::string& bytes) {
  try {
    imageKind(bytes);
    addResources(bytes, {{payloadResourceType, std::uint16_t{1}, "x", 0}});
  } catch (const std::exception&) {
  }
}

void writeSeed(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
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
  const char* folder = std::getenv("SFX_FUZZ_SEEDS");
  if (folder == nullptr) return 0;
  const std::string stub =
      addResources(peFixture(), {{std::uint16_t{24}, std::uint16_t{1}, "<manifest/>", 1033},
                                 {std::uint16_t{16}, std::uint16_t{1}, "version", 1033},
                                 {std::wstring(L"CUSTOM"), std::wstring(L"Named"), "x", 0}});
  const std::string made = package(stub);
  std::string damaged = made;
  damaged[damaged.size() - 0x180] ^= 0x5A;
  writeSeed(folder, "stub", stub);
  writeSeed(folder, "package", made);
  writeSeed(folder, "package-damaged", damaged);
  writeSeed(folder, "package-cut", made.substr(0, made.size() / 2));
  writeSeed(folder, "bare-image", peFixture());
  // As a linked stub ends: .reloc after the resource section, which moves behind the new one.
  const std::string relocated = withRelocations(stub, relocationBlock(0x1000, {0x10, 0x28}));
  writeSeed(folder, "stub-relocated", relocated);
  writeSeed(folder, "package-relocated", package(relocated));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  readAsPackage(bytes);
  judgeAsStub(bytes);
  return 0;
}
