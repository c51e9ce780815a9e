// Feeds arbitrary bytes to the reader of a stub's SFXOPTIONNAMES list, as sfxpack reads it before
// it writes a package's options: every input must end in a list of names, never a crash, and
// each name must be one the list can carry, so that the names written one a line read back as
// the same list.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "payload/package_option_names.h"
#include "payload/package_options.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  const struct {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"stub", SFX_OPTION_NAMES},
      // As the resource compiler stores the string: NUL-terminated, padded.
      {"stub-nul", std::string(SFX_OPTION_NAMES) + std::string(3, '\0')},
      {"crlf-blanks", "unattended\r\n  title\t\tlog\r\r\nthreads"},
      {"nul-inside", std::string("unattended\ntitle\0log\n", 21)},
      {"empty", ""},
  };
  for (const auto& seed : seeds) corpus.write(seed.name, seed.bytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> names = parseOptionNames(bytes);
  std::string lines;
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_of(std::string("\r\n \t\0", 5)) != std::string::npos)
      std::abort();
    lines += name + "\n";
  }
  if (parseOptionNames(lines) != names) std::abort();
  return 0;
}
