#include "driver/cleanup_win32.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "payload/entry_itself_win32.h"
#include "payload/unique_handle_win32.h"

static_assert(errorLinkRefused == errorReparsePoint, "a link is refused with one error code");

namespace {

// Which file the handle holds. The volume's serial number costs a round trip to the mount
// manager under Wine, so it is asked only of the directories whose identity is compared (the
// run's own), never of each directory inside the tree.
std::optional<FileIdentity> identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return std::nullopt;
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// No file has this identity: what a directory whose identity cannot be read is given, so that it
// matches no identity taken before and is left alone.
constexpr FileIdentity unknownIdentity{~std::uint64_t{0}, ~std::uint64_t{0}};

class Win32OpenDirectory final : public OpenDirectory {
 public:
  Win32OpenDirectory(UniqueFileHandle handle, std::optional<FileIdentity> identity)
      : handle_(std::move(handle)), identity_(identity) {}

  FileIdentity identity() const override {
    if (!identity_) identity_ = identityOf(handle_.get()).value_or(unknownIdentity);
    return *identity_;
  }

  // Listed through the handle itself, so the listing is of the directory held, whatever its
  // name leads to meanwhile; each entry comes with its attributes, and nothing is opened per
  // entry.
  std::uint32_t list(std::vector<ListedEntry>& entries) override {
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle_.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        const DWORD error = GetLastError();
        return error == ERROR_NO_MORE_FILES ? 0 : error;
      }
      kind = FileIdBothDirectoryInfo;
      for (std::size_t offset = 0;;) {
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
        std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          const DWORD attributes = info->FileAttributes;
          entries.push_back({std::move(name), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                             (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                             (attributes & FILE_ATTRIBUTE_READONLY) != 0});
        }
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
      }
    }
  }

  std::uint32_t removeAndClose() override {
    FILE_DISPOSITION_INFO disposition{/*DeleteFile=*/TRUE};
    const BOOL marked = SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition,
                                                   sizeof(disposition));
    const DWORD error = marked ? 0 : GetLastError();
    handle_.reset();
    return error;
  }

 private:
  UniqueFileHandle handle_;
  mutable std::optional<FileIdentity> identity_;
};

}  // namespace

std::unique_ptr<OpenDirectory> Win32TreeRemover::openDirectory(const std::wstring& path,
                                                               DirectoryAccess access,
                                                               std::uint32_t& errorCode) {
  DWORD desired = FILE_LIST_DIRECTORY | SYNCHRONIZE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (access != DirectoryAccess::hold) desired |= DELETE;
  if (access == DirectoryAccess::exclusiveRemoval) share = 0;
  // The entry itself, never what a link there leads to; backup semantics opens a directory.
  EntryOpened opened =
      openEntryItself(path, desired, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!opened.handle) {
    errorCode = opened.errorCode;
    return nullptr;
  }
  UniqueFileHandle handle = std::move(opened.handle);
  if ((opened.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errorCode = errorNotADirectory;
    return nullptr;
  }
  // A hold is taken for its identity, and keeps the old rule: one whose identity cannot be read
  // is no hold, and the cleanup then compares nothing.
  std::optional<FileIdentity> identity;
  if (access == DirectoryAccess::hold) {
    identity = identityOf(handle.get());
    if (!identity) {
      errorCode = GetLastError();
      return nullptr;
    }
  }
  return std::make_unique<Win32OpenDirectory>(std::move(handle), identity);
}

std::uint32_t Win32TreeRemover::removeEntry(const std::wstring& path, const ListedEntry& entry) {
  if (!entry.reparsePoint) {
    // Deletion refuses a read-only file: its attributes are cleared first.
    if (entry.readOnly && !SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
      return GetLastError();
    }
    return DeleteFileW(path.c_str()) ? 0 : GetLastError();
  }
  // A link goes through a handle opened on the link itself, and only when that handle says it is
  // one: Wine opens what a Unix symbolic link leads to whatever the flags ask, and deleting
  // through such a handle deletes the directory or file outside.
  UniqueFileHandle link(CreateFileW(path.c_str(),
                                    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    /*hTemplateFile=*/nullptr));
  if (!link) return GetLastError();
  FILE_ATTRIBUTE_TAG_INFO attributes{};
  if (!GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &attributes,
                                    sizeof(attributes))) {
    return GetLastError();
  }
  if ((attributes.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return errorReparsePoint;
  if ((attributes.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!SetFileInformationByHandle(link.get(), FileBasicInfo, &basic, sizeof(basic))) {
      return GetLastError();
    }
  }
  FILE_DISPOSITION_INFO disposition{/*DeleteFile=*/TRUE};
  return SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition))
             ? 0
             : GetLastError();
}
