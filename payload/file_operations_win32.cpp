#include <windows.h>

#include "payload/file_error.h"
#include "payload/file_operations.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

namespace {

boost::system::error_code systemError(DWORD error) {
  return {static_cast<int>(error), boost::system::system_category()};
}

// The errors by which Windows says that nothing stands at a name (or that it names nothing that
// could stand anywhere).
bool nothingThere(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

// A reparse point is a link when its tag says it names another entry (a symbolic link, a
// junction), and when its tag cannot be told; one whose tag says otherwise (a cloud file's
// placeholder, a deduplicated file) is the entry itself. The listing gives the tag without
// opening the entry.
bool reparsePointIsLink(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE listing = FindFirstFileW(path.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return true;
  FindClose(listing);
  return found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0);
}

}  // namespace

// The path's own attributes never follow a link: a reparse point shows as one (Wine shows a Unix
// symbolic link so too).
EntryKind entryKindOf(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (nothingThere(error)) return EntryKind::none;
    throw FileError(message::cannotExamineEntry, path, systemError(error));
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparsePointIsLink(path))
    return EntryKind::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  return EntryKind::other;
}

bool makeDirectory(const fs::path& path) {
  if (CreateDirectoryW(path.c_str(), /*lpSecurityAttributes=*/nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && entryKindOf(path) == EntryKind::directory) return false;
  throw FileError(message::cannotCreateDirectory, path, systemError(error));
}

// A directory, or a link that shows as one, goes by RemoveDirectoryW, anything else by
// DeleteFileW: both remove a link itself. A read-only file goes as any other: its attribute is
// cleared first, and set again when it still cannot go; a link's attributes are never touched.
bool removeEntry(const fs::path& path, boost::system::error_code& error) {
  error.clear();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD lookError = GetLastError();
    if (!nothingThere(lookError)) error = systemError(lookError);
    return false;
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto remove = [&] {
    return directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  };
  if (remove()) return true;
  DWORD removeError = GetLastError();
  const DWORD clearable = FILE_ATTRIBUTE_READONLY;
  if (removeError == ERROR_ACCESS_DENIED && (attributes & clearable) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    const DWORD cleared = attributes & ~(clearable | FILE_ATTRIBUTE_DIRECTORY);
    if (SetFileAttributesW(path.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared)) {
      if (remove()) return true;
      removeError = GetLastError();
      SetFileAttributesW(path.c_str(), attributes);
    }
  }
  error = systemError(removeError);
  return false;
}

bool removeEntry(const fs::path& path) {
  boost::system::error_code error;
  const bool removed = removeEntry(path, error);
  if (error) throw FileError(message::cannotRemoveEntry, path, error);
  return removed;
}
