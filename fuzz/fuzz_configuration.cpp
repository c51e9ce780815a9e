// Feeds arbitrary bytes to the configuration reader, raw and as an inflated resource: every input
// must end in a result or the readers' own refusals (InvalidConfiguration, the inflating
// stream's InvalidStream), never another exception, a crash, a hang or a runaway allocation.
#include <zlib.h>

#include <sstream>
#include <string>

#include "fuzz/seed_corpus.h"
#include "packager/configuration_writer.h"
#include "payload/configuration.h"
#include "payload/invalid_input.h"

namespace {

std::string compress(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

void readRaw(const std::string& bytes) {
  std::istringstream in(bytes);
  SfxConfiguration configuration;
  try {
    readConfiguration(in, configuration.files, configuration.targetDirectory,
                      configuration.launchFile);
  } catch (const InvalidConfiguration&) {
  }
}

void readInflated(const std::string& compressed) {
  SfxConfiguration configuration;
  try {
    const auto in = openCompressedBytes(compressed.data(), compressed.size());
    readConfiguration(*in, configuration.files, configuration.targetDirectory,
                      configuration.launchFile);
  } catch (const InvalidConfiguration&) {
  } catch (const InvalidStream&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  const SfxConfiguration three{
      {{901, L"KORLauncher.exe"}, {902, L"Setup.exe"}, {903, L"VeltranoInstallationManager.msi"}},
      L"%Temp%\\Veltrano Installation Manager",
      L"KORLauncher.exe"};
  const SfxConfiguration empty{{}, L"", L""};
  const SfxConfiguration nonAscii{
      {{1, std::wstring(1, static_cast<wchar_t>(0xE9))}, {70000, L"bin\\a.dll"}},
      L"%TEMP%\\x",
      L"a"};
  corpus.write("three", writeConfiguration(three));
  corpus.write("empty", writeConfiguration(empty));
  corpus.write("non-ascii", writeConfiguration(nonAscii));
  corpus.write("three-cut", writeConfiguration(three).substr(0, 150));
  std::string version7 = writeConfiguration(empty);
  version7.replace(26, 2, "\x07");
  corpus.write("version7", version7);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  readRaw(bytes);
  // The same bytes as the archive inside a resource, and the input itself as a resource.
  readInflated(compress(bytes));
  readInflated(bytes);
  return 0;
}
