#include "driver/run_directory.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include "payload/windows_paths.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

std::wstring numberedDirectoryName(const std::wstring& targetDirectory, unsigned number) {
  // "C:\Temp\pkg\" becomes "C:\Temp\pkg (2)"; a drive's root such as "C:\" keeps its separator.
  std::size_t end = targetDirectory.size();
  while (end > 0 && isPathSeparator(targetDirectory[end - 1])) --end;
  if (end == 0) {
    end = targetDirectory.size();
  } else if (targetDirectory[end - 1] == L':' && end < targetDirectory.size()) {
    ++end;
  }
  return targetDirectory.substr(0, end) + L" (" + std::to_wstring(number) + L")";
}

bool createRunDirectory(DirectoryCreator& directories, MessageChannels& channels,
                        std::wstring& targetDirectory, int& exitCode) {
  // A link in place of the target directory would have the run write, and later delete,
  // outside the directory the package names, so it is refused like any other non-directory.
  const fs::file_status status = fs::symlink_status(fs::path(targetDirectory));
  if (fs::exists(status) && !fs::is_directory(status)) {
    exitCode = report(channels, message::targetNotDirectory, targetDirectory);
    return false;
  }
  // Creation alone decides: a name at which anything stands, made a moment ago by a second copy
  // of the package included, is passed over, so no two runs ever share a directory.
  std::wstring attempted = targetDirectory;
  DirectoryCreation creation = directories.createDirectory(attempted);
  for (unsigned number = 2; !creation.created && creation.errorCode == errorAlreadyExists &&
                            number <= lastRunDirectoryNumber;
       ++number) {
    attempted = numberedDirectoryName(targetDirectory, number);
    creation = directories.createDirectory(attempted);
  }
  if (creation.created) {
    targetDirectory = attempted;
    return true;
  }
  if (creation.errorCode == errorAlreadyExists) {
    exitCode = report(channels, message::targetNotCreated, targetDirectory, creation.errorCode);
    return false;
  }
  throw fs::filesystem_error("boost::filesystem::create_directory", fs::path(attempted),
                             boost::system::error_code(static_cast<int>(creation.errorCode),
                                                       boost::system::system_category()));
}
