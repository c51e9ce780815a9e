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

// The variables that name well-known folders, which hold other programs' and the user's files,
// and whether sfxpack counts on Windows defining each on every machine, so that a reference to
// it needs no warning.
const struct {
  const wchar_t* name;
  bool onEveryMachine;
} folderVariables[] = {
    {L"TEMP", true},
    {L"TMP", true},
    {L"USERPROFILE", true},
    {L"SYSTEMROOT", true},
    {L"WINDIR", true},
    {L"SYSTEMDRIVE", true},
    {L"HOMEDRIVE", true},
    {L"PROGRAMFILES", true},
    {L"PROGRAMFILES(X86)", true},
    {L"COMMONPROGRAMFILES", false},
    {L"PROGRAMDATA", true},
    {L"APPDATA", true},
    {L"LOCALAPPDATA", true},
    {L"PUBLIC", true},
};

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

// The components of a path as Windows compares them once it has made it full: folded, `.` and
// empty ones dropped, `..` taking the one before it away (never past the first, the root), and
// the trailing dots and blanks of each dropped.
std::vector<std::wstring> comparableComponents(const std::wstring& path) {
  std::vector<std::wstring> components;
  for (std::wstring component : pathComponents(foldedName(withoutExtendedPrefix(path)))) {
    if (component == L"..") {
      if (components.size() > 1) components.pop_back();
      continue;
    }
    component.erase(component.find_last_not_of(L". ") + 1);
    if (!component.empty()) components.push_back(component);
  }
  return components;
}

// True when the components of whole start with those of part.
bool startsWith(const std::vector<std::wstring>& whole, const std::vector<std::wstring>& part) {
  return whole.size() >= part.size() && std::equal(part.begin(), part.end(), whole.begin());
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
    if (close == std::wstring::npos) return relativeTargetFault;
    const std::wstring name = directory.substr(1, close - 1);
    const std::wstring rest = directory.substr(close + 1);
    if (isDriveVariable(name) && !rest.empty() && !isPathSeparator(rest[0]))
      return "it is relative to the current directory of %" + narrow(name) + "%";
    for (const auto& folder : folderVariables) {
      if (sameToWindows(name, folder.name) && nonEmptyComponents(rest).empty())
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
  if (!isWindowsAbsolute(directory)) return relativeTargetFault;
  return belowRootFault(components.size() - 1, "a drive root");
}

std::vector<std::wstring> referencesNotDefinedEverywhere(const std::wstring& path) {
  std::vector<std::wstring> references;
  // Windows pairs the percent signs in order: an undefined name stays with both of its own.
  for (std::size_t open = path.find(L'%'); open != std::wstring::npos;) {
    const std::size_t close = path.find(L'%', open + 1);
    if (close == std::wstring::npos) break;
    const std::wstring name = path.substr(open + 1, close - open - 1);
    const bool everywhere =
        std::any_of(std::begin(folderVariables), std::end(folderVariables),
                    [&](const auto& v) { return v.onEveryMachine && sameToWindows(name, v.name); });
    if (!name.empty() && !everywhere) references.push_back(L"%" + name + L"%");
    open = path.find(L'%', close + 1);
  }
  return references;
}

std::optional<std::string> logPathFault(const std::wstring& logPath,
                                        const std::wstring& targetDirectory,
                                        const std::map<std::uint32_t, std::wstring>& files) {
  const std::vector<std::wstring> log = comparableComponents(logPath);
  const std::vector<std::wstring> target = comparableComponents(targetDirectory);
  if (log.empty() || target.empty()) return std::nullopt;
  if (startsWith(target, log)) {
    if (log.size() == target.size()) return std::string("is the target directory");
    return std::string("is a directory that holds the target directory");
  }
  if (!startsWith(log, target)) return std::nullopt;
  const std::vector<std::wstring> inside(log.begin() + static_cast<std::ptrdiff_t>(target.size()),
                                         log.end());
  for (const auto& entry : files) {
    if (comparableComponents(entry.second) == inside)
      return "is the package's file '" + utf8OfUnits(entry.second) + "' in the target directory";
  }
  return std::string("lies inside the target directory");
}
