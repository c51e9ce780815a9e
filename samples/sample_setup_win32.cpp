// The sample package's inner setup: it installs nothing, it shows in one box what a setup
// started from a package receives (its command line, its current directory and the files
// extracted beside it), so that a run of the sample shows the whole hand-over.
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

std::wstring currentDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring directory(size, L'\0');
  directory.resize(GetCurrentDirectoryW(size, directory.data()));
  return directory;
}

fs::path ownDirectory() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path();
}

// Every file below the directory as "relative\name (N bytes)", sorted.
std::vector<std::wstring> filesBelow(const fs::path& directory) {
  std::vector<std::wstring> lines;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!fs::is_regular_file(it->status())) continue;
    lines.push_back(it->path().lexically_relative(directory).make_preferred().wstring() + L" (" +
                    std::to_wstring(fs::file_size(it->path(), error)) + L" bytes)");
  }
  if (error) lines.push_back(L"(listing stopped: " + fs::path(error.message()).wstring() + L")");
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPWSTR /*commandLine*/,
                    int /*show*/) {
  std::wstring text = L"Command line:\n";
  text += GetCommandLineW();
  text += L"\n\nCurrent directory:\n" + currentDirectory() + L"\n\nFiles beside me:\n";
  for (const std::wstring& line : filesBelow(ownDirectory())) text += line + L"\n";
  MessageBoxW(/*hWnd=*/nullptr, text.c_str(), L"Sample setup", MB_OK | MB_ICONINFORMATION);
  return 0;
}
