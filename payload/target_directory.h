// Judges a package's target directory by Windows rules: a package extracts into a folder of its
// own below a root, never into a root, a well-known folder itself, or a place relative to
// wherever the package happens to start.
#pragma once

#include <optional>
#include <string>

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
