#include "packager/input_checks.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <stdexcept>

#include "packager/pe_resources.h"
#include "packager/text.h"
#include "payload/target_directory.h"

namespace fs = boost::filesystem;

namespace {

constexpr std::uint16_t windowsGuiSubsystem = 2;

}  // namespace

void checkTargetDirectory(const std::wstring& targetDirectory) {
  if (const std::optional<std::string> fault = targetDirectoryFault(targetDirectory))
    throw std::runtime_error("--target-dir: '" + utf8FromUtf16(targetDirectory) +
                             "' is no fit target: " + *fault);
}

std::optional<std::string> logPathFaultText(const std::wstring& logPath,
                                            const std::wstring& targetDirectory,
                                            const std::map<std::uint32_t, std::wstring>& files) {
  const std::optional<std::string> fault = logPathFault(logPath, targetDirectory, files);
  if (!fault) return std::nullopt;
  return "'" + utf8FromUtf16(logPath) + "' " + *fault + " '" + utf8FromUtf16(targetDirectory) +
         "': each run makes that directory and removes it again, so the log must be a file "
         "outside it and none of the directories on its way";
}

void checkLogPath(const std::wstring& logPath, const std::wstring& targetDirectory,
                  const std::map<std::uint32_t, std::wstring>& files) {
  if (logPath.empty()) return;
  if (const std::optional<std::string> fault = logPathFaultText(logPath, targetDirectory, files))
    throw std::runtime_error("--log: " + *fault);
}

std::vector<std::string> undefinedReferenceWarnings(const std::string& what,
                                                    const std::wstring& path) {
  std::vector<std::string> warnings;
  for (const std::wstring& reference : referencesNotDefinedEverywhere(path))
    warnings.push_back(what + " '" + utf8FromUtf16(path) + "': " + utf8FromUtf16(reference) +
                       " is not a variable that every Windows machine defines; where it is "
                       "undefined, the reference stays in the path as written");
  return warnings;
}

std::optional<std::string> stubKindFault(std::string_view image) {
  ImageKind kind{};
  try {
    kind = imageKind(image);
  } catch (const PackagingError& e) {
    return std::string(e.what());
  }
  if (kind.dll) return std::string("a DLL, not the stub program");
  if (kind.subsystem != windowsGuiSubsystem)
    return "not a Windows GUI program (subsystem " + std::to_string(kind.subsystem) +
           "), not the stub";
  return std::nullopt;
}

void checkStubKind(std::string_view stub, const fs::path& stubPath) {
  if (const std::optional<std::string> fault = stubKindFault(stub))
    throw std::runtime_error(shownPath(stubPath) + ": " + *fault);
}

void checkOutputReplacesNoInput(const fs::path& output, const fs::path& stub,
                                const std::vector<fs::path>& inputs,
                                const std::vector<OptionInput>& optionInputs) {
  boost::system::error_code error;
  const fs::file_status status = fs::status(output, error);
  if (!fs::exists(status)) return;
  if (fs::is_directory(status))
    throw std::runtime_error(shownPath(output) + ": a directory, not a package file");
  const std::uintmax_t size = fs::file_size(output, error);
  if (error) return;
  // Files of another size are other files; the identity is read only for the rest.
  const auto isOutput = [&](const fs::path& path) {
    boost::system::error_code unknown;
    if (fs::file_size(path, unknown) != size || unknown) return false;
    return fs::equivalent(output, path, unknown) && !unknown;
  };
  if (isOutput(stub))
    throw std::runtime_error(shownPath(output) + ": is the stub " + shownPath(stub) +
                             ", which the package would replace");
  for (const fs::path& input : inputs)
    if (isOutput(input))
      throw std::runtime_error(shownPath(output) + ": is the input " + shownPath(input) +
                               ", which the package would replace");
  for (const OptionInput& input : optionInputs)
    if (isOutput(input.path))
      throw std::runtime_error(shownPath(output) + ": is " + input.what + " " +
                               shownPath(input.path) + ", which the package would replace");
}

void checkFileToRead(const fs::path& path, std::uintmax_t maxSize, const std::string& what) {
  boost::system::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!error && !fs::exists(status))
    error = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  if (error) throw std::runtime_error(shownPath(path) + ": cannot be read: " + error.message());
  if (!fs::is_regular_file(status))
    throw std::runtime_error(shownPath(path) + ": " +
                             (fs::is_directory(status) ? "a directory" : "not a regular file") +
                             ", not " + what);
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw std::runtime_error(shownPath(path) + ": cannot be read: " + error.message());
  if (size > maxSize)
    throw std::runtime_error(shownPath(path) + ": " + std::to_string(size) + " bytes; " + what +
                             " is at most " + std::to_string(maxSize));
}

namespace {

// ASCII letters in lower case, and either separator as '\': the build machine's paths compared
// as Windows compares these folders' names.
std::wstring comparable(const std::wstring& path) {
  std::wstring out = asciiLowerCase(path);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

}  // namespace

std::optional<std::string> expandedTargetWarning(const std::wstring& targetDirectory) {
  if (targetDirectory.find(L'%') != std::wstring::npos) return std::nullopt;
  const std::wstring path = comparable(targetDirectory);
  // A drive, then Users and the profile's own folder.
  if (path.size() < 3 || path[0] < L'a' || path[0] > L'z' || path[1] != L':' || path[2] != L'\\')
    return std::nullopt;
  const std::wstring users = L"users\\";
  if (path.compare(3, users.size(), users) != 0) return std::nullopt;
  const std::size_t nameStart = 3 + users.size();
  std::size_t profileEnd = path.find(L'\\', nameStart);
  if (profileEnd == std::wstring::npos) profileEnd = path.size();
  if (profileEnd == nameStart) return std::nullopt;
  const bool isPublic = path.compare(nameStart, profileEnd - nameStart, L"public") == 0;
  // The folders below a profile that a reference names, the deepest first; the temporary
  // folder is AppData\Local\Temp on Windows, Temp under Wine.
  static const struct {
    const wchar_t* below;
    const char* reference;
  } folders[] = {
      {L"\\appdata\\local\\temp", "%TEMP%"},
      {L"\\temp", "%TEMP%"},
      {L"\\appdata\\local", "%LOCALAPPDATA%"},
      {L"\\appdata\\roaming", "%APPDATA%"},
      {L"", "%USERPROFILE%"},
  };
  for (const auto& folder : folders) {
    const std::wstring below = folder.below;
    const std::size_t end = profileEnd + below.size();
    if (path.compare(profileEnd, below.size(), below) != 0 ||
        (end < path.size() && path[end] != L'\\'))
      continue;
    const std::string reference = isPublic && below.empty() ? "%PUBLIC%" : folder.reference;
    const std::string instead = reference + utf8FromUtf16(targetDirectory.substr(end));
    return "--target-dir '" + utf8FromUtf16(targetDirectory) +
           "' is a folder of this machine's user, expanded before sfxpack saw it: every user "
           "would extract there. Write '" +
           instead + "' (between single quotes in a shell; from cmd.exe, in a response file)";
  }
  return std::nullopt;
}
