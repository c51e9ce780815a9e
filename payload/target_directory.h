// Judges a package's target directory by Windows rules: a package extracts into a folder of its
// own below a root, never into a root, a well-known folder itself, or a place relative to
// wherever the package happens to start.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// Why the target directory does not name such a folder, or none when it does. %VAR% references
/// are expanded on the user's machine, so they are judged unexpanded. Unfit: empty; relative
/// (`x`, `\x`, `C:`, `C:x`); a drive root (`C:\`) or a share root (`\\server\share`); one of
/// the well-known folders alone (`%Temp%`, `%ProgramFiles%`, `%SystemRoot%`...) with nothing but
/// separators after it; a component of dots and blanks only (`.`, `..`); a device path; and a
/// path starting with `/`, which a Unix shell made of an unquoted reference.
std::optional<std::string> targetDirectoryFault(const std::wstring& directory);

/// The first component of the target directory after its root (`C:`, `\\server\share`,
/// `\\?\C:`) that Windows cannot make a folder of, judged as a packaged name's component is
/// (isSafeFileName): a device name (`CON`, `NUL.txt`, `COM1`), a trailing dot or blank, one of
/// `<>:"|?*` or a control character; none when every one can be made. %VAR% references are
/// judged as the text they are, unexpanded. The stub refuses such a target before it makes
/// anything, and targetDirectoryFault names it.
std::optional<std::wstring> unmakableTargetComponent(const std::wstring& directory);

/// targetDirectoryFault's reason for a target that Windows would join to a current directory or
/// drive; the stub gives it for an expanded target that is not absolute (isWindowsAbsolute).
inline constexpr const char* relativeTargetFault = "it is relative";

/// The %NAME% references in path to variables that Windows does not define on every machine:
/// all but %Temp%, %Tmp%, %ProgramData%, %ProgramFiles%, %ProgramFiles(x86)%, %LocalAppData%,
/// %AppData%, %UserProfile%, %Public%, %SystemRoot%, %SystemDrive%, %WinDir% and %HomeDrive%,
/// compared without regard to case. Each is given as written, percent signs included, in the
/// order of the path; references pair up as Windows expands them (`%%` is none). Where such a
/// variable is undefined, Windows leaves the reference in the path as it is.
std::vector<std::wstring> referencesNotDefinedEverywhere(const std::wstring& path);

/// Why the deployment log's path cannot be beside this target directory and its files, or none
/// when it can: the log is the target directory itself, one of the package's files in it, any
/// other path inside it, or one of the directories the target lies in. Both are compared as
/// Windows compares names (foldedName), %NAME% references unexpanded, after the lexical steps
/// Windows takes on a full path: separators of either kind and doubled ones as one, `.` and `..`
/// resolved, the trailing dots and blanks of a component dropped. The text ends in the part it
/// concerns ("lies inside the target directory"), for the caller to name the paths.
std::optional<std::string> logPathFault(const std::wstring& logPath,
                                        const std::wstring& targetDirectory,
                                        const std::map<std::uint32_t, std::wstring>& files);
