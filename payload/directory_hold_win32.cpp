#include <windows.h>

#include <utility>

#include "payload/directory_hold.h"
#include "payload/unique_handle_win32.h"

// An open handle that reads the directory and does not share delete access makes every
// rename or removal of it fail with a sharing violation until the handle is closed. The open
// itself takes the directory entry, not what a link there points to, so a link found here is
// refused rather than held.
DirectoryHold::DirectoryHold(const boost::filesystem::path& path) {
  UniqueFileHandle handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      /*dwShareMode=*/FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      /*hTemplateFile=*/nullptr));
  if (!handle) return;
  BY_HANDLE_FILE_INFORMATION information;
  const DWORD attributes = GetFileInformationByHandle(handle.get(), &information)
                               ? information.dwFileAttributes
                               : FILE_ATTRIBUTE_REPARSE_POINT;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return;
  }
  handle_ = std::move(handle);
}

DirectoryHold::DirectoryHold(DirectoryHold&& other) noexcept = default;

DirectoryHold::~DirectoryHold() = default;
