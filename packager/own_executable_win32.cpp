// The stub's installed place on Windows: beside sfxpack.exe.
#include <windows.h>

#include <boost/system/error_code.hpp>
#include <stdexcept>
#include <string>

#include "packager/stub_location.h"

namespace fs = boost::filesystem;

fs::path ownExecutable() {
  // The path may exceed MAX_PATH: the buffer grows until the name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(/*hModule=*/nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) {
      const DWORD error = GetLastError();
      throw std::runtime_error(
          "cannot tell where sfxpack.exe is: error " + std::to_string(error) + ", " +
          boost::system::error_code(static_cast<int>(error), boost::system::system_category())
              .message());
    }
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name);
    }
    name.resize(name.size() * 2);
  }
}

fs::path installedStubPlace(const fs::path& executable) {
  return executable.parent_path() / L"sfxstub.exe";
}
