#include "packager/input_checks.h"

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
                                const std::vector<fs::path>& inputs) {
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
}
