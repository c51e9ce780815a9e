// The rules of a configuration that sfxpack applies beyond the stub's own checks: create refuses
// to write a package that breaks one, and verify reports a package that does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

/// Why the stub would not find the launch file among what it extracts, or none: it starts a
/// launch file that is absolute by its rule (isWindowsAbsolute) as it is and joins any other to
/// its directory, so a relative one must be one of the files' names as Windows compares them
/// (foldedName).
std::optional<std::string> launchFileFault(const std::wstring& launchFile,
                                           const std::map<std::uint32_t, std::wstring>& files);
