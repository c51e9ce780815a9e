#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace fs = boost::filesystem;

namespace {

// CMake gives the build tree's Unix paths; Wine maps the Unix root to drive Z:.
std::wstring windowsPathOf(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (const char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

}  // namespace

std::wstring stubPath() { return windowsPathOf(SFXSTUB_PATH); }

std::wstring harnessFixturePath() { return windowsPathOf(HARNESS_FIXTURE_PATH); }

std::wstring innerSetupPath() { return windowsPathOf(INNER_SETUP_PATH); }

std::wstring sfxpackPath() { return windowsPathOf(SFXPACK_EXE_PATH); }

std::string describeNarrow(const RunRecord& record) {
  const std::wstring text = describe(record);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

ScratchDirectory::ScratchDirectory()
    : path_(fs::temp_directory_path() / fs::unique_path(L"sfx-e2e-%%%%-%%%%-%%%%")) {
  fs::create_directory(path_);
}

ScratchDirectory::~ScratchDirectory() {
  boost::system::error_code ignored;
  fs::remove_all(path_, ignored);
}
