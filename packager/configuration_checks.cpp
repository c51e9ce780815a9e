#include "packager/configuration_checks.h"

#include <algorithm>

#include "payload/windows_paths.h"

std::optional<std::string> launchFileFault(const std::wstring& launchFile,
                                           const std::map<std::uint32_t, std::wstring>& files) {
  if (isWindowsAbsolute(launchFile)) return std::nullopt;
  const bool packaged = std::any_of(files.begin(), files.end(), [&](const auto& entry) {
    return sameToWindows(entry.second, launchFile);
  });
  if (packaged) return std::nullopt;
  return std::string("neither an absolute path nor among the packaged files");
}

std::string directoryClash(const std::wstring& name, const std::wstring& earlierName,
                           const std::string& earlier) {
  // Of the two, the shorter name is the file that the longer one needs as a directory.
  if (name.size() > earlierName.size()) return "needs a directory where " + earlier + " is a file";
  return "is a file where " + earlier + " needs a directory";
}
