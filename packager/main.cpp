// sfxpack: makes a package from the stub and a set of files, and lists, verifies and extracts
// packages without running them. Linux and Windows build the same program.
#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "packager/arguments.h"
#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/input_checks.h"
#include "packager/package_options_writer.h"
#include "packager/package_reader.h"
#include "packager/package_writer.h"
#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "packager/text.h"
#include "payload/file_names.h"
#include "payload/windows_paths.h"
#include "report/messages.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = boost::filesystem;

namespace {

/// The resource ID of the first file; the others follow in order.
constexpr std::uint32_t firstResourceId = 1;
constexpr std::size_t maxFiles = 0xFFFF - firstResourceId + 1;

std::string shown(const fs::path& path) { return shownPath(path); }

// Streams open the path as the system spells it (UTF-16 on Windows), so any name opens.
std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) throw std::runtime_error(shown(path) + ": cannot be opened for reading");
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(shown(path) + ": cannot be read");
  return data;
}

struct InputFile {
  fs::path path;
  std::wstring name;
};

// Adds every regular file below root, sorted by name, each named relative to root.
void collectDirectory(const fs::path& root, std::vector<InputFile>& files) {
  std::vector<InputFile> found;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const fs::file_status status = it->status();
    if (fs::is_directory(status)) {
      // The iterator does not follow links; a linked tree would be silently missing.
      if (fs::is_symlink(it->symlink_status()))
        throw std::runtime_error(shown(it->path()) + ": a link to a directory, not followed");
      continue;
    }
    if (!fs::is_regular_file(status))
      throw std::runtime_error(shown(it->path()) + ": not a regular file");
    std::wstring name;
    for (const fs::path& part : it->path().lexically_relative(root)) {
      if (!name.empty()) name += L'\\';
      name += wide(part.native());
    }
    found.push_back({it->path(), name});
  }
  std::sort(found.begin(), found.end(),
            [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  files.insert(files.end(), found.begin(), found.end());
}

// The one line that says why the table refuses a file, naming the inputs.
std::string refusalOf(const RefusedName& refused, const std::vector<InputFile>& files) {
  const InputFile& file = files[refused.id - firstResourceId];
  const std::string named = shown(file.path) + ": the name '" + utf8FromUtf16(file.name) + "'";
  if (refused.fault == NameFault::unsafe) return named + " is not a safe Windows file name";
  const InputFile& earlier = files[refused.earlierId - firstResourceId];
  if (refused.fault == NameFault::sameFile)
    return named + " is already taken by " + shown(earlier.path);
  if (file.name.size() > earlier.name.size())
    return named + " needs a directory where " + shown(earlier.path) + " is a file";
  return named + " is a file where " + shown(earlier.path) + " needs a directory";
}

int create(const CreateOptions& options) {
  if (options.targetDirectory.empty())
    throw std::runtime_error("--target-dir: empty target directory");
  if (options.targetDirectory.size() > maxConfigurationString)
    throw std::runtime_error("--target-dir: longer than 32767 characters");
  if (options.launchFile.size() > maxConfigurationString)
    throw std::runtime_error("--launch: longer than 32767 characters");
  checkTargetDirectory(options.targetDirectory);

  std::vector<InputFile> files;
  for (const fs::path& input : options.inputs) {
    const fs::file_status status = fs::status(input);
    if (!fs::exists(status)) throw std::runtime_error(shown(input) + ": no such file or directory");
    if (fs::is_directory(status)) {
      collectDirectory(input, files);
    } else if (fs::is_regular_file(status)) {
      files.push_back({input, wide(input.filename().native())});
    } else {
      throw std::runtime_error(shown(input) + ": not a regular file or directory");
    }
  }
  if (files.size() > maxFiles)
    throw std::runtime_error(std::to_string(files.size()) + " files: a package holds at most " +
                             std::to_string(maxFiles));
  SfxConfiguration configuration;
  configuration.targetDirectory = options.targetDirectory;
  configuration.launchFile = options.launchFile;
  for (std::size_t i = 0; i < files.size(); ++i)
    configuration.files[firstResourceId + static_cast<std::uint32_t>(i)] = files[i].name;
  // The table is judged as the stub judges it, so that no package fails only when it runs.
  const std::vector<RefusedName> refused = refusedNames(configuration.files);
  if (!refused.empty()) throw std::runtime_error(refusalOf(refused.front(), files));
  for (const InputFile& file : files) {
    if (file.name.size() > maxConfigurationString)
      throw std::runtime_error(shown(file.path) + ": the name '" + utf8FromUtf16(file.name) +
                               "' is not a safe Windows file name");
  }
  // The stub starts an absolute launch file as it is and joins any other to its directory.
  const std::wstring launchName = foldedName(options.launchFile);
  const bool launchPackaged = std::any_of(files.begin(), files.end(), [&](const InputFile& file) {
    return foldedName(file.name) == launchName;
  });
  if (!isWindowsAbsolute(options.launchFile) && !launchPackaged)
    throw std::runtime_error("--launch: '" + utf8FromUtf16(options.launchFile) +
                             "' is neither an absolute path nor among the packaged files");
  // Written before the long work of compressing: the writer refuses what the stub would.
  const std::string archive = writeConfiguration(configuration);

  const std::string stub = readWholeFile(options.stub);
  checkStubKind(stub, options.stub);
  // The icon and the stub's manifest are judged before the long work of compressing.
  const std::string icon =
      options.product.icon.empty() ? std::string() : readWholeFile(options.product.icon);
  try {
    if (!icon.empty()) readIconFile(icon);
  } catch (const PackagingError& e) {
    throw std::runtime_error(shown(options.product.icon) + ": " + e.what());
  }
  ProductChanges product;
  try {
    product = productChanges(readResources(stub), options.product, icon,
                             wide(options.output.filename().native()));
  } catch (const PackagingError& e) {
    throw std::runtime_error(shown(options.stub) + ": " + e.what());
  }
  PackageSpec spec;
  spec.stub = stub;
  spec.stubPath = options.stub;
  spec.configurationArchive = archive;
  spec.firstId = firstResourceId;
  for (const InputFile& file : files) spec.files.push_back(file.path);
  checkOutputReplacesNoInput(options.output, options.stub, spec.files);
  spec.level = options.level;
  spec.jobs = options.jobs;
  spec.replacePackage = options.force;
  spec.resources = std::move(product.resources);
  spec.replacedTypes = std::move(product.replacedTypes);

  const std::string packageOptions = writePackageOptions(options.packageOptions);
  if (!packageOptions.empty())
    spec.resources.push_back({optionsResourceType, optionsResourceName, packageOptions});

  std::uint64_t totalBytes = 0;
  for (const fs::path& file : spec.files) {
    boost::system::error_code unknown;
    const std::uintmax_t size = fs::file_size(file, unknown);
    if (!unknown) totalBytes += size;
  }
  const auto mebibytes = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
  const bool showProgress = isatty(fileno(stderr));
  writePackage(spec, options.output, [&](std::size_t written, std::uint64_t compressed) {
    if (showProgress)
      std::fprintf(stderr, "\rsfxpack: %zu of %zu files written, %.1f of %.1f MiB compressed",
                   written, files.size(), mebibytes(compressed), mebibytes(totalBytes));
  });
  if (showProgress)
    std::fprintf(stderr, "\rsfxpack: %zu files, %.1f MiB compressed%30s\n", files.size(),
                 mebibytes(totalBytes), "");
  return 0;
}

PackageResources openPackage(const NativeString& path) {
  try {
    return PackageResources(readWholeFile(path));
  } catch (const PackagingError& e) {
    throw std::runtime_error(shown(path) + ": " + e.what());
  }
}

SfxConfiguration configurationOf(const PackageResources& package, const NativeString& path) {
  try {
    return packageConfiguration(package);
  } catch (const std::exception& e) {
    throw std::runtime_error(shown(path) + ": " + e.what());
  }
}

std::string dotted(const std::array<std::uint16_t, 4>& numbers) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
}

void listProduct(const ProductInfo& info) {
  for (const auto& [key, value] : info.strings)
    std::cout << utf8FromUtf16(key) << ": " << utf8FromUtf16(value) << '\n';
  if (info.fileVersion)
    std::cout << "fixed file version: " << dotted(*info.fileVersion) << '\n'
              << "fixed product version: " << dotted(*info.productVersion) << '\n';
  std::cout << "icon:";
  for (const auto& [width, height] : info.iconSizes) std::cout << ' ' << width << 'x' << height;
  std::cout << (info.iconSizes.empty() ? " none\n" : "\n");
  std::cout << "execution level: " << info.executionLevel.value_or("none (no manifest says it)")
            << '\n';
}

// Original sizes are not recorded in a package: each stream is inflated to count them.
int list(const NativeString& path) {
  const PackageResources package = openPackage(path);
  const SfxConfiguration configuration = configurationOf(package, path);
  listProduct(readProductInfo(package.resources()));
  std::cout << "target directory: " << utf8FromUtf16(configuration.targetDirectory) << '\n'
            << "launch file: " << utf8FromUtf16(configuration.launchFile) << '\n'
            << "unattended: " << (loadPackageOptions(package).unattended ? "yes" : "no") << '\n'
            << "     ID      original    compressed  name\n";
  std::uint64_t originalTotal = 0, compressedTotal = 0;
  for (const auto& [id, name] : configuration.files) {
    const std::optional<ResourceBytes> bytes =
        package.find(payloadResourceType, static_cast<std::uint16_t>(id & 0xFFFF));
    std::string original = "missing", compressed = "missing";
    if (bytes) {
      compressed = std::to_string(bytes->size);
      compressedTotal += bytes->size;
      try {
        const std::uint64_t size = inflatedSize(std::string_view(bytes->data, bytes->size));
        original = std::to_string(size);
        originalTotal += size;
      } catch (const std::exception&) {
        original = "damaged";
      }
    }
    char line[64];
    std::snprintf(line, sizeof line, "%7u  %12s  %12s  ", static_cast<unsigned>(id),
                  original.c_str(), compressed.c_str());
    std::cout << line << utf8FromUtf16(name) << '\n';
  }
  char line[96];
  std::snprintf(line, sizeof line, "  total  %12llu  %12llu  %zu files\n",
                static_cast<unsigned long long>(originalTotal),
                static_cast<unsigned long long>(compressedTotal), configuration.files.size());
  std::cout << line;
  return 0;
}

int verify(const NativeString& path) {
  const PackageResources package = openPackage(path);
  const std::vector<std::string> faults = verifyPackage(package);
  for (const std::string& fault : faults)
    std::cerr << "sfxpack: " << shown(path) << ": " << fault << '\n';
  if (!faults.empty()) return 1;
  std::cout << shown(path) << ": OK\n";
  return 0;
}

// Debug texts of the extraction go to stderr; the tool shows no boxes.
class ConsoleChannels final : public MessageChannels {
 public:
  void showBox(const std::wstring& text, const std::wstring&, BoxStyle) override {
    std::cerr << utf8FromUtf16(text) << '\n';
  }
  void showNarrowBox(const std::string& text, const std::string&, BoxStyle) override {
    std::cerr << text << '\n';
  }
  void debugOutput(const std::wstring& text) override { std::cerr << utf8FromUtf16(text) << '\n'; }
};

int extract(const NativeString& path, const NativeString& directory) {
  const PackageResources package = openPackage(path);
  ConsoleChannels channels;
  try {
    extractPackage(package, directory, channels);
  } catch (const std::exception& e) {
    throw std::runtime_error(shown(path) + ": " + e.what());
  }
  return 0;
}

int run(const std::vector<NativeString>& args) {
  const Invocation invocation = parseArguments(args);
  switch (invocation.action) {
    case Invocation::Action::help:
      std::cout << invocation.helpText;
      return 0;
    case Invocation::Action::version:
      std::cout << "sfxpack " << sfxpackVersion() << '\n';
      return 0;
    case Invocation::Action::create:
      return create(invocation.create);
    case Invocation::Action::list:
      return list(invocation.operands[0]);
    case Invocation::Action::verify:
      return verify(invocation.operands[0]);
    case Invocation::Action::extract:
      return extract(invocation.operands[0], invocation.operands[1]);
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
// Names and texts are printed in UTF-8; the console's own code page is the user's again when the
// tool ends, since it outlives the tool.
class Utf8Console {
 public:
  Utf8Console() : previous_(GetConsoleOutputCP()) { SetConsoleOutputCP(CP_UTF8); }
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;
  ~Utf8Console() {
    std::cout.flush();
    std::cerr.flush();
    if (previous_ != 0) SetConsoleOutputCP(previous_);
  }

 private:
  UINT previous_;
};

int wmain(int argc, wchar_t** argv) {
  const Utf8Console console;
#else
int main(int argc, char** argv) {
#endif
  try {
    return run(std::vector<NativeString>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "sfxpack: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "sfxpack: " << e.what() << '\n';
    return 1;
  }
}
