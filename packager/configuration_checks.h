// The rules of a configuration that sfxpack applies beyond the stub's own checks: create refuses
// to write a package that breaks one, and verify reports a package that does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "payload/file_aliases.h"

/// Why the stub would not find the launch file among what it extracts, or none: it starts a
/// launch file that is absolute by its rule (isWindowsAbsolute) as it is and joins any other to
/// its directory, so a relative one must be one of the files' names as Windows compares them
/// (foldedName), or an alias's.
std::optional<std::string> launchFileFault(const std::wstring& launchFile,
                                           const std::map<std::uint32_t, std::wstring>& files,
                                           const FileAliases& aliases = {});

/// Why the deployment log's path would not name one file whatever directory the package is
/// started from, or none: it must be absolute once its references are expanded, so it starts with
/// a %NAME% reference (%Temp%\\x.log) or is absolute by the stub's rule (isWindowsAbsolute:
/// C:\\logs\\x.log, \\\\server\\share\\x.log). A relative path (x.log, logs\\x.log, \\x.log,
/// C:x.log) would be written below the caller's current directory, System32 for many deployment
/// agents.
std::optional<std::string> logPathFault(const std::wstring& logPath);

/// The clash of a file table's name with an earlier one where one is a file and the other needs
/// it as a directory (NameFault::fileAndDirectory), said after the name: "needs a directory where
/// EARLIER is a file" when name is the longer, else "is a file where EARLIER needs a directory".
/// earlier is the earlier name as the message shows it.
std::string directoryClash(const std::wstring& name, const std::wstring& earlierName,
                           const std::string& earlier);
