// The stub's installed place on Linux: the share directory of sfxpack's own prefix.
#include <boost/filesystem/operations.hpp>
#include <stdexcept>

#include "packager/stub_location.h"
#include "packager/text.h"

namespace fs = boost::filesystem;

fs::path ownExecutable() {
  boost::system::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error || executable.empty())
    throw std::runtime_error("cannot tell where sfxpack is (/proc/self/exe: " + error.message() +
                             ")");
  return executable;
}

fs::path installedStubPlace(const fs::path& executable) {
  return executable.parent_path().parent_path() / "share" / "sfx-stub" / "sfxstub.exe";
}
