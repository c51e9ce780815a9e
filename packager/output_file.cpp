#include "packager/output_file.h"

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "packager/text.h"

namespace fs = boost::filesystem;

OutputFile::OutputFile(const fs::path& destination)
    : destination_(destination),
      temporary_(destination.parent_path() / fs::unique_path(destination.filename().native() +
                                                             fs::path(".%%%%%%%%.tmp").native())) {
  errno = 0;
  out_.open(temporary_.c_str(), std::ios::binary | std::ios::trunc);
  if (!out_)
    throw std::runtime_error(shownPath(destination_) +
                             ": cannot be created: " + systemReason(errno));
}

OutputFile::~OutputFile() {
  if (committed_) return;
  out_.close();
  boost::system::error_code ignored;
  fs::remove(temporary_, ignored);
}

void OutputFile::commit() {
  errno = 0;
  out_.close();
  if (!out_)
    throw std::runtime_error(shownPath(destination_) +
                             ": cannot be written: " + systemReason(errno));
  boost::system::error_code error;
#ifndef _WIN32
  // The file is a program: 0755 less the umask, whatever mode the stub had, set before the
  // rename so that the package never stands at its name without it. umask can only be read by
  // setting it, and is set back at once; no other thread creates files meanwhile.
  const mode_t mask = umask(0);
  umask(mask);
  fs::permissions(temporary_, static_cast<fs::perms>(0755 & ~mask), error);
  if (error)
    throw std::runtime_error(shownPath(destination_) +
                             ": its mode cannot be set: " + error.message());
#endif
  fs::rename(temporary_, destination_, error);
  if (error)
    throw std::runtime_error(shownPath(destination_) + ": cannot be replaced: " + error.message());
  committed_ = true;
}
