#include <windows.h>

#include <boost/system/error_code.hpp>

#include "payload/file_error.h"
#include "payload/new_file.h"
#include "payload/unique_handle_win32.h"
#include "report/messages.h"

namespace {

[[noreturn]] void throwFileError(const char* what, const boost::filesystem::path& path,
                                 DWORD error) {
  throw FileError(
      what, path,
      boost::system::error_code(static_cast<int>(error), boost::system::system_category()));
}

}  // namespace

NewFile::~NewFile() = default;

// CREATE_NEW fails on any name that exists, a link included, without following it. Which error
// it gives depends on what stands there (a directory gives access denied), so that is asked.
bool NewFile::create(const boost::filesystem::path& path) {
  path_ = path;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                              /*dwShareMode=*/FILE_SHARE_READ | FILE_SHARE_WRITE,
                              /*lpSecurityAttributes=*/nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    // The name's own attributes, a link's and not its target's; a name that cannot be looked at
    // is taken as free, and the creation's own error reported.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    throwFileError(message::cannotCreateFile, path_, error);
  }
  handle_.reset(handle);
  return true;
}

void NewFile::write(const char* bytes, std::size_t count) {
  while (count > 0) {
    const DWORD step = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(handle_.get(), bytes, step, &written, /*lpOverlapped=*/nullptr)) {
      throwFileError(message::cannotWriteFile, path_, GetLastError());
    }
    if (written == 0) throwFileError(message::cannotWriteFile, path_, ERROR_WRITE_FAULT);
    bytes += written;
    count -= written;
  }
}

void NewFile::close() {
  HANDLE handle = handle_.release();
  if (!CloseHandle(handle)) throwFileError(message::cannotWriteFile, path_, GetLastError());
}
