#include "payload/target_directory.h"

#include <algorithm>
#include <vector>

#include "payload/file_names.h"
#include "payload/windows_paths.h"
#include "report/utf8.h"

namespace {

bool isDrive(const std::wstring& component) {
  return component.size() == 2 && isAsciiLetter(component[0]) && component[1] == L':';
}

// The components between separators without the empty ones: a doubled separator means one here.
std::vector<std::wstring> nonEmptyComponents(const std::wstring& path) {
  std::vector<std::wstring> components = pathComponents(path);
  components.erase(std::remove_if(components.begin(), components.end(),
                                  [](const std::wstring& component) { return component.empty(); }),
                   components.end());
  return components;
}

// Windows drops trailing dots and blanks from a component, so these all mean `.` or `..`.
bool isDotsAndBlanks(const std::wstring& component) {
  return component.find_first_not_of(L". ") == std::wstring::npos;
}

// Folders that hold other programs' and the user's files, by their environment variable.
const wchar_t* const wellKnownFolders[] = {L"TEMP",
                                           L"TMP",
                                           L"USERPROFILE",
                                           L"SYSTEMROOT",
                                           L"WINDIR",
                                           L"SYSTEMDRIVE",
                                           L"HOMEDRIVE",
                                           L"PROGRAMFILES",
                                           L"PROGRAMFILES(X86)",
                                           L"COMMONPROGRAMFILES",
                                           L"PROGRAMDATA",
                                           L"APPDATA",
                                           L"LOCALAPPDATA",
                                           L"PUBLIC"};

// Variables that expand to a drive alone, such as "C:".
bool isDriveVariable(const std::wstring& name) {
  return sameToWindows(name, L"SYSTEMDRIVE") || sameToWindows(name, L"HOMEDRIVE");
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A path below a drive's root: "C:\x" given as its components after the root.
std::optional<std::string> belowRootFault(std::size_t componentsBelowRoot, const char* root) {
  if (componentsBelowRoot == 0) return std::string("it is ") + root + ", not a folder of its own";
  return std::nullopt;
}

}  // namespace

std::optional<std::wstring> unmakableTargetComponent(const std::wstring& directory) {
  std::vector<std::wstring> components = nonEmptyComponents(directory);
  std::size_t root = 0;
  if (directory.size() > 1 && isPathSeparator(directory[0]) && isPathSeparator(directory[1])) {
    const bool device = !components.empty() && components[0] == L"?";
    const bool unc = device && components.size() > 1 && sameToWindows(components[1], L"UNC");
    root = !device ? 2 : unc ? 4 : 2;  // server and share; ? and the drive; ?, UNC and those
  } else if (!components.empty() && isDrive(components[0].substr(0, 2))) {
    root = 1;  // C:, or the C: of C:x, which is refused as relative
  }
  for (std::size_t i = root; i < components.size(); ++i)
    if (!isSafeFileName(components[i])) return components[i];
  return std::nullopt;
}

std::optional<std::string> targetDirectoryFault(const std::wstring& directory) {
  if (directory.empty()) return "it is empty";
  if (directory[0] == L'/')
    return "it starts with '/', a Unix path (quote the %VAR% references so the shell keeps them)";
  std::vector<std::wstring> components = nonEmptyComponents(directory);
  for (const std::wstring& component : components)
    if (isDotsAndBlanks(component)) return "it has a '.' or '..' component";
  if (const std::optional<std::wstring> component = unmakableTargetComponent(directory))
    return "its component '" + utf8OfUnits(*component) +
           "' is no name Windows makes a folder of (a device name, a trailing dot or blank, or "
           "one of <>:\"|?* or a control character)";

  if (directory[0] == L'%') {
    const std::size_t close = directory.find(L'%', 1);
    if (close == std::wstring::npos) return "it is relative";
    const std::wstring name = directory.substr(1, close - 1);
    const std::wstring rest = directory.substr(close + 1);
    if (isDriveVariable(name) && !rest.empty() && !isPathSeparator(rest[0]))
      return "it is relative to the current directory of %" + narrow(name) + "%";
    for (const wchar_t* folder : wellKnownFolders) {
      if (sameToWindows(name, folder) && nonEmptyComponents(rest).empty())
        return "it is the folder %" + narrow(name) + "% itself, not a folder of its own in it";
    }
    return std::nullopt;
  }

  if (isPathSeparator(directory[0]) && directory.size() > 1 && isPathSeparator(directory[1])) {
    // \\?\C:\x and \\?\UNC\server\share\x are the long forms of C:\x and \\server\share\x.
    if (!components.empty() && components[0] == L"?") {
      components.erase(components.begin());
      if (!components.empty() && isDrive(components[0]))
        return belowRootFault(components.size() - 1, "a drive root");
      if (components.empty() || !sameToWindows(components[0], L"UNC")) return "it is a device path";
      components.erase(components.begin());
    }
    if (components.size() < 2) return "it names no share (\\\\server\\share\\folder)";
    return belowRootFault(components.size() - 2, "a share root");
  }
  // The stub's own rule: what it would join to its current directory is relative.
  if (!isWindowsAbsolute(directory)) return "it is relative";
  return belowRootFault(components.size() - 1, "a drive root");
}
