// Feeds arbitrary bytes to the stub's SFXOPTIONS reader: every input must end in a set of
// options, never a crash or a read outside the bytes, and the options read must be ones the
// packager's writer can write, whose text reads back as the same options.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz/seed_corpus.h"
#include "packager/package_options_writer.h"
#include "payload/package_options.h"

namespace {

bool operator==(const PackageOptions& a, const PackageOptions& b) {
  return a.unattended == b.unattended && a.setupArguments == b.setupArguments &&
         a.title == b.title && a.logPath == b.logPath && a.threads == b.threads &&
         a.quietSwitches == b.quietSwitches && a.waitForChildren == b.waitForChildren;
}

std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  PackageOptions all;
  all.unattended = true;
  all.setupArguments = L"/quiet /norestart";
  all.title = std::wstring{L'T', wchar_t(0xE9), wchar_t(0xD800), L'x'};
  all.logPath = L"%Temp%\\setup.log";
  all.threads = 8;
  all.quietSwitches = {L"/S", L"/quiet"};
  all.waitForChildren = true;
  corpus.write("all", writePackageOptions(all));
  PackageOptions unattended;
  unattended.unattended = true;
  corpus.write("unattended", writePackageOptions(unattended));
  corpus.write("bom-lf-blanks",
               utf16(u"\xFEFF unattended\t= 1\nthreads=64\rtitle = a b \n\nlog=\nthreads=65\n"
                     u"unknown=1\nno equals\nsetup-args==x"));
  corpus.write("nul-inside", utf16(std::u16string(u"title=a\0unattended=1", 20)));
  corpus.write("odd-length", writePackageOptions(all) + "t");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const PackageOptions options = parsePackageOptions(bytes);
  if (options.threads > maxPackageThreads) std::abort();
  // What the stub reads, the packager writes as it is.
  std::string written;
  try {
    written = writePackageOptions(options);
  } catch (const std::invalid_argument&) {
    std::abort();
  }
  // CR LF after each line may make the text longer than what was read.
  if (written.size() <= maxOptionsResourceSize && !(parsePackageOptions(written) == options))
    std::abort();
  return 0;
}
