#include "packager/configuration_checks.h"

#include <algorithm>

#include "payload/windows_paths.h"

std::optional<std::string> launchFileFault(const std::wstring& launchFile,
                                           const std::map<std::uint32_t, std::wstring>& files,
                                           const FileAliases& aliases) {
  if (isWindowsAbsolute(launchFile)) return std::nullopt;
  const bool packaged =
      std::any_of(files.begin(), files.end(),
                  [&](const auto& entry) { return sameToWindows(entry.second, launchFile); }) ||
      std::any_of(aliases.begin(), aliases.end(),
                  [&](const FileAlias& alias) { return sameToWindows(alias.name, launchFile); });
  if (packaged) return std::nullopt;
  return std::string("neither an absolute path nor among the packaged files");
}

std::optional<std::string> logPathFault(const std::wstring& logPath) {
  if (logPath.empty()) return std::nullopt;
  const std::size_t referenceEnd = logPath[0] == L'%' ? logPath.find(L'%', 1) : std::wstring::npos;
  if (referenceEnd != std::wstring::npos && referenceEnd > 1) return std::nullopt;
  if (isWindowsAbsolute(logPath)) return std::nullopt;
  return std::string(
      "not absolute: a log's path starts with a drive and its root (C:\\logs\\setup.log), a "
      "share (\\\\server\\share\\setup.log) or a %VAR% reference (%Temp%\\setup.log), "
      "since a relative one is written below whatever directory the package is started from");
}

std::string directoryClash(const std::wstring& name, const std::wstring& earlierName,
                           const std::string& earlier) {
  // Of the two, the shorter name is the file that the longer one needs as a directory.
  if (name.size() > earlierName.size()) return "needs a directory where " + earlier + " is a file";
  return "is a file where " + earlier + " needs a directory";
}
