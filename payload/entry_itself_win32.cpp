#include "payload/entry_itself_win32.h"

#include <utility>

EntryOpened openEntryItself(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                            DWORD flags) {
  EntryOpened opened;
  const DWORD pathAttributes = GetFileAttributesW(path.c_str());
  if (pathAttributes != INVALID_FILE_ATTRIBUTES &&
      (pathAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    opened.errorCode = errorLinkRefused;
    return opened;
  }
  UniqueFileHandle handle(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share,
                                      /*lpSecurityAttributes=*/nullptr, disposition,
                                      flags | FILE_FLAG_OPEN_REPARSE_POINT,
                                      /*hTemplateFile=*/nullptr));
  if (!handle) {
    opened.errorCode = GetLastError();
    return opened;
  }
  const bool creating = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS;
  opened.created = creating && GetLastError() != ERROR_ALREADY_EXISTS;
  // Through the handle: no volume query, which every directory of a tree would otherwise pay.
  FILE_ATTRIBUTE_TAG_INFO attributes{};
  if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &attributes,
                                    sizeof(attributes))) {
    opened.errorCode = GetLastError();
    return opened;
  }
  if ((attributes.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    opened.errorCode = errorLinkRefused;
    return opened;
  }
  opened.attributes = attributes.FileAttributes;
  opened.handle = std::move(handle);
  return opened;
}
