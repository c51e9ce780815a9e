#include "driver/run_directory_win32.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "payload/unique_handle_win32.h"
#include "payload/windows_paths.h"

namespace {

// Owner Administrators; a protected list (nothing inherited from the parent) of SYSTEM and the
// Administrators group, each with full control, inherited by every file and directory inside.
// Owned by the group, not the user: an owner may rewrite the list, also without elevation.
constexpr const wchar_t* administratorsOnlyDescriptor = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// The folders Windows names for the user and the machine: what holds the user's and other
// programs' files, never a directory of a run's own.
const KNOWNFOLDERID* const systemFolderIds[] = {
    &FOLDERID_Profile,
    &FOLDERID_UserProfiles,
    &FOLDERID_Documents,
    &FOLDERID_Desktop,
    &FOLDERID_Downloads,
    &FOLDERID_Music,
    &FOLDERID_Pictures,
    &FOLDERID_Videos,
    &FOLDERID_Favorites,
    &FOLDERID_Links,
    &FOLDERID_SavedGames,
    &FOLDERID_Contacts,
    &FOLDERID_SavedSearches,
    &FOLDERID_LocalAppData,
    &FOLDERID_LocalAppDataLow,
    &FOLDERID_RoamingAppData,
    &FOLDERID_ProgramData,
    &FOLDERID_ProgramFiles,
    &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramFilesCommon,
    &FOLDERID_ProgramFilesCommonX86,
    &FOLDERID_Windows,
    &FOLDERID_System,
    &FOLDERID_SystemX86,
    &FOLDERID_Fonts,
    &FOLDERID_Public,
    &FOLDERID_PublicDocuments,
    &FOLDERID_PublicDesktop,
    &FOLDERID_PublicDownloads,
    &FOLDERID_StartMenu,
    &FOLDERID_Programs,
    &FOLDERID_Startup,
    &FOLDERID_CommonStartMenu,
    &FOLDERID_CommonPrograms,
    &FOLDERID_CommonStartup,
    &FOLDERID_Templates,
    &FOLDERID_Recent,
    &FOLDERID_SendTo,
    &FOLDERID_InternetCache,
    &FOLDERID_Cookies,
    &FOLDERID_History,
    &FOLDERID_OneDrive,
    &FOLDERID_ProgramFilesX64,
    &FOLDERID_ProgramFilesCommonX64,
    &FOLDERID_PublicMusic,
    &FOLDERID_PublicPictures,
    &FOLDERID_PublicVideos,
    &FOLDERID_CommonTemplates,
    &FOLDERID_AdminTools,
    &FOLDERID_CommonAdminTools,
};

// True when path is folder or one of its parents. A folder given with its trailing separator
// (the temporary folder's) is the same folder.
bool isOrHolds(const std::wstring& path, const std::wstring& folder) {
  if (sameToWindows(path, folder) || isAncestorPath(path, folder)) return true;
  return !folder.empty() && folder.back() == L'\\' && sameToWindows(path + L"\\", folder);
}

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

bool Win32DirectoryCreator::mayBeRunsOwn(const std::wstring& path, std::size_t minimumDepth) {
  if (!mayBeRecorded(path, minimumDepth)) return false;
  if (!knownFolders_) {
    knownFolders_.emplace();
    for (const KNOWNFOLDERID* id : systemFolderIds) {
      PWSTR folder = nullptr;
      if (SUCCEEDED(SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, /*hToken=*/nullptr, &folder)))
        knownFolders_->push_back(extendedPath(folder));
      CoTaskMemFree(folder);
    }
  }
  return std::none_of(knownFolders_->begin(), knownFolders_->end(),
                      [&](const std::wstring& folder) { return isOrHolds(path, folder); });
}

bool Win32DirectoryCreator::mayBeRecorded(const std::wstring& path, std::size_t minimumDepth) {
  const std::optional<ExtendedPathParts> parts = normalisedExtendedPath(path);
  if (!parts || parts->components.size() < minimumDepth) return false;
  if (!temporaryFolder_) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    temporaryFolder_ = length > 0 && length <= MAX_PATH ? extendedPath(temporary) : L"";
  }
  return temporaryFolder_->empty() || !isOrHolds(path, *temporaryFolder_);
}
