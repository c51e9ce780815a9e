// sfxpack: makes a package from the stub and a set of files, and lists, verifies and extracts
// packages without running them. Linux and Windows build the same program.
#include <algorithm>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/input_checks.h"
#include "packager/package_options_writer.h"
#include "packager/package_reader.h"
#include "packager/package_writer.h"
#include "packager/pe_resources.h"
#include "packager/text.h"
#include "payload/file_names.h"
#include "payload/windows_paths.h"
#include "ui/messages.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = boost::filesystem;

namespace {

/// The resource ID of the first file; the others follow in order.
constexpr std::uint32_t firstResourceId = 1;
constexpr std::size_t maxFiles = 0xFFFF - firstResourceId + 1;

constexpr const char* helpText =
    R"(usage: sfxpack create --stub STUB.exe --target-dir DIR --launch FILE -o PACKAGE.exe
                      [--level 0..12] [--force] [--jobs N] [--unattended] FILE|DIR...
       sfxpack list PACKAGE
       sfxpack verify PACKAGE
       sfxpack extract PACKAGE DIR
       sfxpack --help

create   Adds the files to a copy of the stub as a package. A FILE is stored under its own
         name; a DIR adds every file below it, named relative to DIR with '\' separators.
         Files get resource IDs 1, 2, 3... in the order given, each DIR's files sorted by
         name, so the same inputs always make the same package.
  --stub STUB.exe     the stub to copy (it is not changed)
  --target-dir DIR    where the package extracts to, for example "%Temp%\My App"; %VAR%
                      references are expanded on the user's machine when the package runs,
                      so they must reach sfxpack unexpanded (in cmd.exe type ^%Temp^%)
  --launch FILE       the packaged file to start once extracted, or an absolute path
                      (C:\... or \\server\share\...)
  -o PACKAGE.exe      the package to write (replaced when it exists)
  --level N           compression level 0 (fastest) to 12 (smallest, the default)
  --force             accept a stub that is already a package, replacing its payload
  --jobs N            threads compressing files (default: one per processor)
  --unattended        for deployment with nobody at the screen: the package opens no window
                      and shows no message box but its --? help, sends their texts to the
                      debugger channel instead, and tells the outcome by its exit code
list     Shows a package's target directory, launch file, options and file table.
verify   Checks that every file of the table has its resource, that every stream inflates
         completely with a correct checksum, and that the configuration parses.
extract  Writes a package's files below DIR, with the stub's checks of every name.
Exit status: 0 on success, 1 on a failure (one line on stderr), 2 on a usage error.
)";

using NativeString = fs::path::string_type;

/// An error the user caused, with the one line that says so.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text from the command line or a file name: UTF-16 on Windows, UTF-8 elsewhere.
std::wstring wide(const NativeString& text) {
#ifdef _WIN32
  return text;
#else
  try {
    return utf16FromUtf8(text);
  } catch (const std::invalid_argument& error) {
    throw UsageError(error.what());
  }
#endif
}

std::string shown(const fs::path& path) { return shownPath(path); }

std::string readWholeFile(const fs::path& path) {
  fs::ifstream in(path, std::ios::binary);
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

struct CreateOptions {
  fs::path stub;
  fs::path output;
  std::wstring targetDirectory;
  std::wstring launchFile;
  bool haveTarget = false;
  bool haveLaunch = false;
  int level = maxCompressionLevel;
  bool force = false;
  PackageOptions packageOptions;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::vector<fs::path> inputs;
};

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

int parseNumber(const NativeString& text, int low, int high, const char* option) {
  const std::string value = utf8FromUtf16(wide(text));
  std::size_t used = 0;
  int number = 0;
  try {
    number = std::stoi(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != value.size() || number < low || number > high)
    throw UsageError(std::string(option) + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + value + "'");
  return number;
}

int create(const std::vector<NativeString>& args) {
  CreateOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = utf8FromUtf16(wide(args[i]));
    const auto value = [&]() -> const NativeString& {
      if (i + 1 >= args.size()) throw UsageError(arg + " wants a value");
      return args[++i];
    };
    if (arg == "--stub") {
      options.stub = value();
    } else if (arg == "--target-dir") {
      options.targetDirectory = wide(value());
      options.haveTarget = true;
    } else if (arg == "--launch") {
      options.launchFile = wide(value());
      options.haveLaunch = true;
    } else if (arg == "-o" || arg == "--output") {
      options.output = value();
    } else if (arg == "--level") {
      options.level = parseNumber(value(), 0, maxCompressionLevel, "--level");
    } else if (arg == "--jobs") {
      options.jobs = static_cast<unsigned>(parseNumber(value(), 1, 1024, "--jobs"));
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--unattended") {
      options.packageOptions.unattended = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      options.inputs.emplace_back(args[i]);
    }
  }
  if (options.stub.empty()) throw UsageError("create wants --stub");
  if (options.output.empty()) throw UsageError("create wants -o");
  if (!options.haveTarget) throw UsageError("create wants --target-dir");
  if (!options.haveLaunch) throw UsageError("create wants --launch");
  if (options.inputs.empty()) throw UsageError("create wants at least one FILE or DIR");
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

  const std::string packageOptions = writePackageOptions(options.packageOptions);
  if (!packageOptions.empty())
    spec.resources.push_back({optionsResourceType, optionsResourceName, packageOptions});

  const bool showProgress = isatty(fileno(stderr));
  writePackage(spec, options.output, [&](std::size_t written) {
    if (showProgress)
      std::fprintf(stderr, "\rsfxpack: compressing %zu of %zu files", written, files.size());
  });
  if (showProgress) std::fprintf(stderr, "\rsfxpack: compressed %zu files%20s\n", files.size(), "");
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

int list(const NativeString& path) {
  const PackageResources package = openPackage(path);
  const SfxConfiguration configuration = configurationOf(package, path);
  std::cout << "target directory: " << utf8FromUtf16(configuration.targetDirectory) << '\n'
            << "launch file: " << utf8FromUtf16(configuration.launchFile) << '\n'
            << "unattended: " << (loadPackageOptions(package).unattended ? "yes" : "no") << '\n'
            << "     ID  compressed  name\n";
  for (const auto& [id, name] : configuration.files) {
    const std::optional<ResourceBytes> bytes =
        package.find(payloadResourceType, static_cast<std::uint16_t>(id & 0xFFFF));
    char line[64];
    std::snprintf(line, sizeof line, "%7u  %10s  ", static_cast<unsigned>(id),
                  bytes ? std::to_string(bytes->size).c_str() : "missing");
    std::cout << line << utf8FromUtf16(name) << '\n';
  }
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
  if (args.empty()) throw UsageError("no command; try sfxpack --help");
  const std::string command = utf8FromUtf16(wide(args[0]));
  const std::vector<NativeString> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << helpText;
    return 0;
  }
  if (command == "create") return create(rest);
  if (command == "list" && rest.size() == 1) return list(rest[0]);
  if (command == "verify" && rest.size() == 1) return verify(rest[0]);
  if (command == "extract" && rest.size() == 2) return extract(rest[0], rest[1]);
  if (command == "list" || command == "verify" || command == "extract")
    throw UsageError(command + ": wrong number of arguments; try sfxpack --help");
  throw UsageError("unknown command '" + command + "'; try sfxpack --help");
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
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
