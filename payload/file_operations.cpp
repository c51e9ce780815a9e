/*
 * Wraps Boost's non-throwing file system calls and turns their error codes into FileError with the
 * path concerned. Entries are judged by symlink_status, so a link is reported as itself.
 */
#include "payload/file_operations.h"

#include <boost/filesystem/operations.hpp>

#include "payload/file_error.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

EntryKind entryKindOf(const fs::path& path) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // Tested before error, which may also be set for a missing entry; the other order would throw
  // where none is the answer.
  if (status.type() == fs::file_not_found) return EntryKind::none;
  if (error) throw FileError(message::cannotExamineEntry, path, error);
  if (fs::is_symlink(status)) return EntryKind::link;
  if (fs::is_directory(status)) return EntryKind::directory;
  return EntryKind::other;
}

// create_directory takes a link to a directory for a directory; the entry itself is judged here.
bool makeDirectory(const fs::path& path) {
  boost::system::error_code error;
  if (fs::create_directory(path, error)) return true;
  // No error here means something already stood at path; unless it is a real directory, the result
  // becomes file_exists and throws.
  if (!error && entryKindOf(path) != EntryKind::directory)
    error = boost::system::errc::make_error_code(boost::system::errc::file_exists);
  if (error) throw FileError(message::cannotCreateDirectory, path, error);
  return false;
}

bool removeEntry(const fs::path& path, boost::system::error_code& error) {
  error.clear();
  return fs::remove(path, error);
}

bool removeEntry(const fs::path& path) {
  boost::system::error_code error;
  const bool removed = removeEntry(path, error);
  if (error) throw FileError(message::cannotRemoveEntry, path, error);
  return removed;
}
