// Warnings on a --target-dir that Windows can make but that is likely not the one meant.
#pragma once

#include <optional>
#include <string>

/// A warning for a %NAME% reference followed directly by a letter or a digit (`%Temp%My App`,
/// what an unquoted `%Temp%\My\ App` becomes in a Unix shell): the package would extract into a
/// sibling of that folder, `...\TempMy App`. The warning names the likely intended target, with
/// a `\` after the reference; nothing for a target without such a reference.
std::optional<std::string> gluedReferenceWarning(const std::wstring& targetDirectory);
