// Writes sfxpack's manual page and bash completion, for the build to install.
// Usage: sfxpack_manual MANUAL_PAGE COMPLETION
#include <fstream>
#include <iostream>
#include <string>

#include "packager/manual.h"

namespace {

bool write(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "sfxpack_manual: cannot write " << path << '\n';
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sfxpack_manual MANUAL_PAGE COMPLETION\n";
    return 2;
  }
  return write(argv[1], manualPage()) && write(argv[2], bashCompletion()) ? 0 : 1;
}
