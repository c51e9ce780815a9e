#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <string>

#include "driver/unique_handle_win32.h"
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

std::wstring sampleSetupPath() { return windowsPathOf(SAMPLE_SETUP_PATH); }

// Read with the wide name: the library's file streams under mingw open a narrow one, which loses
// a character the ANSI code page has not. Shared as those streams share, for reading and writing.
std::string readFile(const fs::path& path) {
  std::string bytes;
  const UniqueFileHandle in(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(in.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

std::wstring unixPathOf(const fs::path& path) {
  using WineUnixFileName = char*(CDECL*)(LPCWSTR);
  const auto unixFileName = reinterpret_cast<WineUnixFileName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return {};
  char* name = unixFileName(path.c_str());
  if (name == nullptr) return {};
  std::wstring text(name, name + std::strlen(name));
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

std::string describeNarrow(const RunRecord& record) { return utf8(describe(record)); }

ScratchDirectory::ScratchDirectory()
    : path_(fs::temp_directory_path() / fs::unique_path(L"sfx-e2e-%%%%-%%%%-%%%%")) {
  fs::create_directory(path_);
}

ScratchDirectory::~ScratchDirectory() {
  boost::system::error_code ignored;
  fs::remove_all(path_, ignored);
}
