#include <windows.h>

#include <utility>

#include "payload/directory_hold.h"
#include "payload/entry_itself_win32.h"
#include "payload/unique_handle_win32.h"

// An open handle that reads the directory and does not share delete access makes every
// rename or removal of it fail with a sharing violation until the handle is closed. The open
// takes the directory entry itself, never what a link there points to, so a link found here is
// refused rather than held.
DirectoryHold::DirectoryHold(const boost::filesystem::path& path) {
  EntryOpened opened =
      openEntryItself(path.wstring(), FILE_LIST_DIRECTORY,
                      /*share=*/FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS);
  if (opened.handle && (opened.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    handle_ = std::move(opened.handle);
  }
}

DirectoryHold::DirectoryHold(DirectoryHold&& other) noexcept = default;

DirectoryHold::~DirectoryHold() = default;
