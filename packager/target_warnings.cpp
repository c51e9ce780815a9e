#include "packager/target_warnings.h"

#include "packager/text.h"

namespace {

bool isAsciiAlphanumeric(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

std::optional<std::string> gluedReferenceWarning(const std::wstring& targetDirectory) {
  // References pair their % signs from the left, as the expansion reads them.
  for (std::size_t open = targetDirectory.find(L'%'); open != std::wstring::npos;) {
    const std::size_t close = targetDirectory.find(L'%', open + 1);
    if (close == std::wstring::npos) break;
    if (close > open + 1 && close + 1 < targetDirectory.size() &&
        isAsciiAlphanumeric(targetDirectory[close + 1])) {
      const std::wstring reference = targetDirectory.substr(open, close + 1 - open);
      const std::wstring meant =
          targetDirectory.substr(0, close + 1) + L'\\' + targetDirectory.substr(close + 1);
      return "--target-dir '" + utf8FromUtf16(targetDirectory) + "': " + utf8FromUtf16(reference) +
             " is followed directly by '" + utf8FromUtf16(targetDirectory.substr(close + 1, 1)) +
             "', so the package would extract beside that folder, not in it; '" +
             utf8FromUtf16(meant) +
             "' is likely meant (a Unix shell drops an unquoted '\\': quote the target)";
    }
    open = targetDirectory.find(L'%', close + 1);
  }
  return std::nullopt;
}
