#include "packager/package_options_writer.h"

namespace {

// ASCII text as UTF-16 little-endian code units.
void putLine(std::string& out, const std::string& line) {
  for (const char c : line + "\r\n") {
    out.push_back(c);
    out.push_back('\0');
  }
}

}  // namespace

std::string writePackageOptions(const PackageOptions& options) {
  std::string out;
  if (options.unattended) putLine(out, "unattended=1");
  return out;
}
