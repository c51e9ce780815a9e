#include "driver/run_directory_win32.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <sddl.h>

#include <memory>

#include "driver/unique_handle_win32.h"

namespace {

// Owner Administrators; a protected list (nothing inherited from the parent) of SYSTEM and the
// Administrators group, each with full control, inherited by every file and directory inside.
// Owned by the group, not the user: an owner may rewrite the list, also without elevation.
constexpr const wchar_t* administratorsOnlyDescriptor = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

}  // namespace

DirectoryCreation Win32DirectoryCreator::createDirectory(const std::wstring& path) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
  if (administratorsOnly_) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(administratorsOnlyDescriptor,
                                                              SDDL_REVISION_1, &made,
                                                              /*SecurityDescriptorSize=*/nullptr)) {
      return {false, GetLastError()};
    }
    descriptor.reset(made);
    attributes.lpSecurityDescriptor = made;
  }
  if (!CreateDirectoryW(path.c_str(), administratorsOnly_ ? &attributes : nullptr)) {
    return {false, GetLastError()};
  }
  return {true, 0};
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
