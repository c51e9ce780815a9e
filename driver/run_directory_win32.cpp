#include "driver/run_directory_win32.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <sddl.h>

#include <memory>

#include "payload/unique_handle_win32.h"

namespace {

// Owner Administrators; a protected list (nothing inherited from the parent) of SYSTEM and the
// Administrators group, each with full control, inherited by every file and directory inside.
// Owned by the group, not the user: an owner may rewrite the list, also without elevation.
constexpr const wchar_t* administratorsOnlyDescriptor = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

}  // namespace

DirectoryCreation Win32DirectoryCreator::createDirectory(const std::wstring& path, bool runsOwn) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
  const bool restricted = administratorsOnly_ && runsOwn;
  if (restricted) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(administratorsOnlyDescriptor,
                                                              SDDL_REVISION_1, &made,
                                                              /*SecurityDescriptorSize=*/nullptr)) {
      return {false, GetLastError()};
    }
    descriptor.reset(made);
    attributes.lpSecurityDescriptor = made;
  }
  if (!CreateDirectoryW(path.c_str(), restricted ? &attributes : nullptr)) {
    return {false, GetLastError()};
  }
  return {true, 0};
}

bool Win32DirectoryCreator::isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring Win32DirectoryCreator::extendedPath(const std::wstring& path) {
  // Already a device or long path (\\?\, \\.\, \??\): the system takes it as it is.
  if (path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') &&
      (path[1] == L'\\' || path[1] == L'/' || path[1] == L'?') &&
      (path[2] == L'?' || path[2] == L'.')) {
    return path;
  }
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                  /*lpFilePart=*/nullptr);
  if (length > full.size()) {
    full.resize(length);
    length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length > full.size()) return path;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool isProcessElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const UniqueHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(owned.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
    return false;
  }
  return elevation.TokenIsElevated != 0;
}

std::optional<std::uint64_t> Win32DirectoryCreator::freeSpace(const std::wstring& path) {
  std::wstring directory = extendedPath(path);
  if (directory.empty()) return std::nullopt;
  for (;;) {
    // A root needs its separator; GetDiskFreeSpaceExW takes any directory on the volume.
    const std::wstring asked = directory.back() == L'\\' ? directory : directory + L'\\';
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(asked.c_str(), &available, nullptr, nullptr)) {
      return available.QuadPart;
    }
    const DWORD error = GetLastError();
    const std::size_t separator = directory.find_last_of(L'\\');
    if ((error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) ||
        separator == std::wstring::npos || separator + 1 >= directory.size()) {
      return std::nullopt;
    }
    directory.erase(separator);
    if (directory.empty()) return std::nullopt;
  }
}
