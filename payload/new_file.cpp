#include "payload/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <cerrno>

#include "payload/file_error.h"
#include "report/messages.h"

namespace {

[[noreturn]] void throwFileError(const char* what, const boost::filesystem::path& path) {
  throw FileError(what, path, boost::system::error_code(errno, boost::system::generic_category()));
}

}  // namespace

NewFile::~NewFile() = default;

// O_EXCL fails on any name that exists, a symbolic link included, without following it.
bool NewFile::create(const boost::filesystem::path& path) {
  path_ = path;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (errno == EEXIST) return false;
    throwFileError(message::cannotCreateFile, path_);
  }
  handle_.reset(descriptor);
  return true;
}

void NewFile::write(const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(handle_.get(), bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      throwFileError(message::cannotWriteFile, path_);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

void NewFile::close() {
  const int descriptor = handle_.release();
  if (::close(descriptor) != 0) throwFileError(message::cannotWriteFile, path_);
}
