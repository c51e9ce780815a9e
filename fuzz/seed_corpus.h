// The seeds a fuzz target writes for its corpus, into the folder SFX_FUZZ_SEEDS names (scripts/fuzz
// names one for each target); a run without it only fuzzes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

class SeedCorpus {
 public:
  SeedCorpus() {
    if (const char* folder = std::getenv("SFX_FUZZ_SEEDS")) folder_ = folder;
  }

  /// Whether a folder is named, so that seeds are wanted at all.
  bool wanted() const { return !folder_.empty(); }

  /// Writes one seed, the file `name` in the folder, holding `bytes` as they are. A seed that
  /// cannot be written ends the program: a corpus silently without it would fuzz less than meant.
  void write(const std::string& name, const std::string& bytes) const {
    const std::string path = folder_ + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    if (!file) {
      std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
      std::abort();
    }
  }

 private:
  std::string folder_;
};
