#include "driver/environment_win32.h"

#include <windows.h>

#include <cstdio>
#include <vector>

bool Win32Environment::expand(const std::wstring& value, std::wstring& expanded,
                              std::uint32_t& errorCode) {
  // The first call measures (the NUL included); the second fills a buffer of that length.
  DWORD length = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
  if (length == 0) {
    errorCode = GetLastError();
    return false;
  }
  std::vector<wchar_t> buffer(length);
  const DWORD written = ExpandEnvironmentStringsW(value.c_str(), buffer.data(), length);
  if (written == 0 || written > length) {
    // Zero, or the environment grew between the calls: report rather than cut the text.
    errorCode = written == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  expanded.assign(buffer.data(), written - 1);
  return true;
}

void Win32Environment::define(const std::wstring& name, const std::wstring& value) {
  SetEnvironmentVariableW(name.c_str(), value.c_str());
}

std::wstring Win32Environment::packagePath() {
  // A buffer the path filled exactly may have been cut: it grows until the path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

namespace {

// version.dll is no known DLL: linked, the loader would look for it beside the package first,
// in a downloads folder as often as not. Loaded here from System32 alone, when a log asks.
struct VersionFunctions {
  using SizeOf = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InformationOf = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using Query = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

  VersionFunctions()
      : library(LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)),
        sizeOf(function<SizeOf>("GetFileVersionInfoSizeW")),
        informationOf(function<InformationOf>("GetFileVersionInfoW")),
        query(function<Query>("VerQueryValueW")) {}
  ~VersionFunctions() {
    if (library != nullptr) FreeLibrary(library);
  }
  VersionFunctions(const VersionFunctions&) = delete;
  VersionFunctions& operator=(const VersionFunctions&) = delete;

  bool loaded() const { return sizeOf != nullptr && informationOf != nullptr && query != nullptr; }

  template <typename Function>
  Function function(const char* name) const {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
  }

  HMODULE library;
  SizeOf sizeOf;
  InformationOf informationOf;
  Query query;
};

}  // namespace

PackageProduct Win32Environment::packageProduct() {
  const std::wstring path = packagePath();
  if (path.empty()) return {};
  const VersionFunctions version;
  if (!version.loaded()) return {};
  DWORD ignored = 0;
  const DWORD size = version.sizeOf(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> information(size);
  if (!version.informationOf(path.c_str(), 0, size, information.data())) return {};
  // The strings of the first translation listed; U.S. English in Unicode when none is.
  WORD language = 0x0409;
  WORD codePage = 1200;
  void* translations = nullptr;
  UINT length = 0;
  if (version.query(information.data(), L"\\VarFileInfo\\Translation", &translations, &length) &&
      length >= 2 * sizeof(WORD)) {
    language = static_cast<const WORD*>(translations)[0];
    codePage = static_cast<const WORD*>(translations)[1];
  }
  const auto text = [&](const wchar_t* name) {
    wchar_t key[64];
    std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\%ls", language,
                  codePage, name);
    void* value = nullptr;
    UINT count = 0;
    if (!version.query(information.data(), key, &value, &count) || count == 0) {
      return std::wstring();
    }
    // The count includes the terminating null, when the value has one.
    std::wstring found(static_cast<const wchar_t*>(value), count);
    found.resize(found.find(L'\0') == std::wstring::npos ? found.size() : found.find(L'\0'));
    return found;
  };
  return {text(L"ProductName"), text(L"ProductVersion")};
}
