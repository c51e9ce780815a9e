#include "packager/create_command.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "packager/configuration_checks.h"
#include "packager/configuration_writer.h"
#include "packager/file_sizes_writer.h"
#include "packager/input_checks.h"
#include "packager/input_files.h"
#include "packager/package_options_writer.h"
#include "packager/package_writer.h"
#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "packager/target_warnings.h"
#include "packager/text.h"
#include "packager/warnings.h"
#include "payload/file_names.h"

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

// The one line that says why the table refuses a file, naming the inputs.
std::string refusalOf(const RefusedName& refused, const std::vector<InputFile>& files) {
  const InputFile& file = files[refused.id - firstResourceId];
  const std::string named = shownPath(file.path) + ": the name '" + utf8FromUtf16(file.name) + "'";
  if (refused.fault == NameFault::unsafe) return named + " is not a safe Windows file name";
  if (refused.fault == NameFault::partTooLong) {
    const std::wstring part = overlongPartOf(file.name);
    return named + " has the part '" + utf8FromUtf16(part) + "' of " + std::to_string(part.size()) +
           " UTF-16 code units; Windows allows at most " + std::to_string(maxNamePartUnits);
  }
  const InputFile& earlier = files[refused.earlierId - firstResourceId];
  if (refused.fault == NameFault::sameResource)
    return named + " would get resource ID " + std::to_string(refused.id) +
           ", which shares the SFXFILE resource " +
           std::to_string(payloadResourceName(refused.id)) + " with " + shownPath(earlier.path) +
           " (the stub takes only the low 16 bits of an ID)";
  if (refused.fault == NameFault::sameFile)
    return named + " is already taken by " + shownPath(earlier.path);
  return named + " " + directoryClash(file.name, earlier.name, shownPath(earlier.path));
}

// The option names the stub lists in its own resources; a stub made before that list existed
// takes unattended alone.
std::vector<std::string> stubOptionNames(const std::vector<ImageResource>& resources) {
  for (const ImageResource& resource : resources) {
    if (upperCaseKey(resource.type) == optionNamesResourceType &&
        upperCaseKey(resource.name) == optionNamesResourceName)
      return parseOptionNames(resource.data);
  }
  return {"unattended"};
}

// The option of sfxpack create that writes an SFXOPTIONS line of this name.
std::string createOptionOf(const std::string& name) {
  if (name == "quiet-switches") return "--quiet-switch";
  if (name == "wait") return "--wait-for-children";
  return "--" + name;
}

// True when the stub's list of option names holds name.
bool stubListsOption(const std::vector<std::string>& known, const std::string& name) {
  return std::find(known.begin(), known.end(), name) != known.end();
}

// The SFXOPTIONS resource, after every option is judged: each value must read back as given,
// the stub must take each option, and the whole must fit what the stub reads. Without a title
// the window shows the product's name, where the stub takes a title and the name reads back as
// one within what the stub reads; otherwise the stub's own caption, as before titles existed.
std::string packageOptionsFor(PackageOptions options, const VersionFields& version,
                              const std::vector<ImageResource>& stubResources,
                              const fs::path& stubPath) {
  const std::vector<std::string> known = stubOptionNames(stubResources);
  if (options.title.empty() && version.productName && stubListsOption(known, "title") &&
      !optionValueFault(*version.productName)) {
    PackageOptions titled = options;
    titled.title = *version.productName;
    try {
      if (writePackageOptions(titled).size() <= maxOptionsResourceSize) options = titled;
    } catch (const std::invalid_argument&) {
      // Another value's fault, reported below as it would be without the title.
    }
  }
  for (const OptionLine& line : optionLines(options)) {
    if (const std::optional<std::string> fault = optionValueFault(line.value))
      throw std::runtime_error(createOptionOf(line.name) + ": the value '" +
                               utf8FromUtf16(line.value) + "' " + *fault);
    if (!stubListsOption(known, line.name))
      throw std::runtime_error(shownPath(stubPath) + ": this stub does not take the option " +
                               line.name + " (" + createOptionOf(line.name) +
                               "); make the package from a stub that does");
  }
  std::string bytes = writePackageOptions(options);
  if (bytes.size() > maxOptionsResourceSize)
    throw std::runtime_error("the options take " + std::to_string(bytes.size()) +
                             " bytes; the stub reads at most " +
                             std::to_string(maxOptionsResourceSize));
  return bytes;
}

// The option of the longest version text: the one to shorten first.
std::string longestVersionOption(const VersionFields& fields) {
  const std::pair<const char*, const std::optional<std::wstring>*> options[] = {
      {"--product-name", &fields.productName},       {"--company", &fields.company},
      {"--description", &fields.description},        {"--copyright", &fields.copyright},
      {"--product-version", &fields.productVersion}, {"--file-version", &fields.fileVersion},
  };
  const char* longest = "--output";
  std::size_t longestSize = 0;
  for (const auto& [option, text] : options)
    if (*text && (*text)->size() > longestSize) {
      longest = option;
      longestSize = (*text)->size();
    }
  return longest;
}

// Judges the options that name no file: the target directory and the launch file within what
// the configuration holds, the references of the target directory and the log, and the version
// texts within their 16-bit lengths.
void judgeOptionTexts(const CreateOptions& options, const Warnings& warnings,
                      const std::wstring& packageName) {
  if (options.targetDirectory.empty())
    throw std::runtime_error("--target-dir: empty target directory");
  const std::string longest = std::to_string(maxConfigurationString);
  if (options.targetDirectory.size() > maxConfigurationString)
    throw std::runtime_error("--target-dir: longer than " + longest + " characters");
  if (options.launchFile.size() > maxConfigurationString)
    throw std::runtime_error("--launch: longer than " + longest + " characters");
  checkTargetDirectory(options.targetDirectory);
  if (const std::optional<std::string> warning = expandedTargetWarning(options.targetDirectory))
    warnings.warn(*warning);
  if (const std::optional<std::string> warning = gluedReferenceWarning(options.targetDirectory))
    warnings.warn(*warning);
  for (const std::string& warning :
       undefinedReferenceWarnings("--target-dir", options.targetDirectory))
    warnings.warn(warning);
  for (const std::string& warning :
       undefinedReferenceWarnings("--log", options.packageOptions.logPath))
    warnings.warn(warning);
  // Each string of the version information, and all together, fit its 16-bit lengths.
  if (options.product.version.any()) {
    try {
      versionResource(options.product.version, packageName);
    } catch (const VersionTooLong& e) {
      throw std::runtime_error(longestVersionOption(options.product.version) + ": " + e.what());
    }
  }
}

// The files of the inputs in the order given, what was left out told, and no more than a
// package holds.
std::vector<InputFile> collectFiles(const CreateOptions& options, const Warnings& warnings) {
  InputNotes notes;
  std::vector<InputFile> files =
      collectInputFiles(options.inputs, options.inputNames, options.collect, &notes);
  for (const auto& [name, pattern] : notes.excluded)
    if (options.verbose)
      std::fprintf(stderr, "sfxpack: excluded '%s' (--exclude '%s')\n",
                   visibleText(utf8FromUtf16(name)).c_str(),
                   visibleText(utf8FromUtf16(pattern)).c_str());
  for (const std::wstring& directory : notes.emptyDirectories)
    warnings.warn("the package holds files only: '" + utf8FromUtf16(directory) + "' is left out");
  if (files.size() > maxFiles)
    throw std::runtime_error(std::to_string(files.size()) + " files: a package holds at most " +
                             std::to_string(maxFiles));
  return files;
}

// The configuration of every file in the order given, judged as the stub judges it, so that no
// package fails only when it runs; the launch file and the log judged against its names.
SfxConfiguration judgedConfiguration(const CreateOptions& options,
                                     const std::vector<InputFile>& files) {
  SfxConfiguration configuration;
  configuration.targetDirectory = options.targetDirectory;
  configuration.launchFile = packagedName(options.launchFile);
  for (std::size_t i = 0; i < files.size(); ++i)
    configuration.files[firstResourceId + static_cast<std::uint32_t>(i)] = files[i].name;
  const std::vector<RefusedName> refused = refusedNames(configuration.files);
  if (!refused.empty()) throw std::runtime_error(refusalOf(refused.front(), files));
  for (const InputFile& file : files) {
    if (file.name.size() > maxConfigurationString)
      throw std::runtime_error(shownPath(file.path) + ": the name '" + utf8FromUtf16(file.name) +
                               "' is not a safe Windows file name");
  }
  if (const std::optional<std::string> fault =
          launchFileFault(configuration.launchFile, configuration.files))
    throw std::runtime_error("--launch: '" + utf8FromUtf16(options.launchFile) + "' is " + *fault);
  checkLogPath(options.packageOptions.logPath, configuration.targetDirectory, configuration.files);
  return configuration;
}

// The stub's bytes. A stub past its bound is no stub, and a package made again may be as large
// as a package.
std::string readStub(const CreateOptions& options) {
  const std::uintmax_t stubLimit = options.force ? maxImageSize : maxStubSize;
  checkFileToRead(options.stub, stubLimit, "a stub");
  std::string stub = readWholeFile(options.stub);
  if (stub.size() > stubLimit)
    throw std::runtime_error(shownPath(options.stub) + ": grew past " + std::to_string(stubLimit) +
                             " bytes while it was read");
  checkStubKind(stub, options.stub);
  return stub;
}

// The icon file's bytes, judged; none without an icon.
std::string readIcon(const fs::path& path) {
  if (!path.empty()) checkFileToRead(path, maxStubSize, "an icon file");
  const std::string icon = path.empty() ? std::string() : readWholeFile(path);
  try {
    if (!icon.empty()) readIconFile(icon);
  } catch (const PackagingError& e) {
    throw std::runtime_error(shownPath(path) + ": " + e.what());
  }
  return icon;
}

// What the package changes in the stub's resources, as far as the stub takes it.
struct StubChanges {
  ProductChanges product;
  std::string packageOptions;  // the SFXOPTIONS resource; none when empty
  bool listsAliases = false;   // the stub writes aliases
};

StubChanges stubChangesFor(const CreateOptions& options, const std::string& stub,
                           const std::string& icon, const std::wstring& packageName) {
  StubChanges changes;
  try {
    const std::vector<ImageResource> stubResources = readResources(stub);
    changes.packageOptions = packageOptionsFor(options.packageOptions, options.product.version,
                                               stubResources, options.stub);
    // After the stub's and the value's checks: a log the stub cannot take is refused as such.
    if (const std::optional<std::string> fault = logPathFault(options.packageOptions.logPath))
      throw std::runtime_error("--log: '" + utf8FromUtf16(options.packageOptions.logPath) +
                               "' is " + *fault);
    changes.product = productChanges(stubResources, options.product, icon, packageName);
    changes.listsAliases = stubListsOption(stubOptionNames(stubResources), "aliases");
  } catch (const PackagingError& e) {
    throw std::runtime_error(shownPath(options.stub) + ": " + e.what());
  }
  return changes;
}

// The input files' paths, after the output is known to replace none of them nor an option's file.
std::vector<fs::path> inputPathsOf(const CreateOptions& options,
                                   const std::vector<InputFile>& files) {
  std::vector<fs::path> inputPaths;
  for (const InputFile& file : files) inputPaths.push_back(file.path);
  std::vector<OptionInput> optionInputs;
  if (!options.product.icon.empty()) optionInputs.push_back({"the icon", options.product.icon});
  for (const fs::path& file : options.responseFiles)
    optionInputs.push_back({"the response file", file});
  checkOutputReplacesNoInput(options.output, options.stub, inputPaths, optionInputs);
  return inputPaths;
}

// Each file's size goes into the package, so the stub can measure its progress in bytes and see
// beforehand whether the payload fits; the writer checks each file against it.
std::vector<std::uint64_t> sizesOf(const std::vector<fs::path>& inputPaths) {
  std::vector<std::uint64_t> inputSizes;
  for (const fs::path& path : inputPaths) {
    boost::system::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    if (error) throw std::runtime_error(shownPath(path) + ": " + error.message());
    inputSizes.push_back(size);
  }
  return inputSizes;
}

// For each file, the index of the first file of equal bytes, itself when none comes before it.
// Files of equal bytes are stored once: the first of them in the order given keeps its place,
// and each other becomes an alias of it, which the stub writes from the same stream; a stub that
// lists no aliases gets a copy of each.
std::vector<std::size_t> firstEqualOf(const CreateOptions& options,
                                      const std::vector<fs::path>& inputPaths,
                                      const std::vector<std::uint64_t>& inputSizes,
                                      bool stubListsAliases) {
  std::vector<std::size_t> firstEqual(inputPaths.size());
  for (std::size_t i = 0; i < inputPaths.size(); ++i) firstEqual[i] = i;
  if (!options.dedupe) return firstEqual;
  std::vector<std::size_t> equal = firstEqualFiles(inputPaths, inputSizes);
  std::size_t copies = 0;
  for (std::size_t i = 0; i < equal.size(); ++i) copies += equal[i] != i ? 1 : 0;
  if (copies > 0 && !stubListsAliases) {
    std::fprintf(stderr,
                 "sfxpack: %s does not list aliases: %zu equal %s stored as %s of its own\n",
                 visibleText(shownPath(options.stub)).c_str(), copies,
                 copies == 1 ? "file is" : "files are", copies == 1 ? "a copy" : "copies");
    return firstEqual;
  }
  return equal;
}

// The table as stored: each file that keeps its place under the next resource ID, its path and
// size added to the plan, and each other an alias of the ID of its first equal.
SfxConfiguration storedTable(const SfxConfiguration& configuration,
                             const std::vector<InputFile>& files,
                             const std::vector<std::size_t>& firstEqual,
                             const std::vector<std::uint64_t>& inputSizes, PackagePlan& plan) {
  SfxConfiguration stored;
  stored.targetDirectory = configuration.targetDirectory;
  stored.launchFile = configuration.launchFile;
  std::vector<std::uint32_t> idOf(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (firstEqual[i] != i) {
      stored.aliases.push_back({idOf[firstEqual[i]], files[i].name});
      continue;
    }
    idOf[i] = firstResourceId + static_cast<std::uint32_t>(plan.files.size());
    stored.files[idOf[i]] = files[i].name;
    plan.files.push_back(files[i].path);
    plan.sizes.push_back(inputSizes[i]);
  }
  if (!stored.aliases.empty()) {
    // The same names in another order: each rule judged them above, in the order given.
    if (!refusedNames(stored.files, stored.aliases).empty())
      throw std::logic_error("a table of aliases refused after its names passed");
  }
  return stored;
}

// Adds the package's own resources to the plan: the options, the files' sizes and the aliases,
// which replace those of a package given as the stub.
void addPayloadResources(PackagePlan& plan, const std::string& packageOptions,
                         const FileAliases& aliases) {
  if (!packageOptions.empty())
    plan.resources.push_back({optionsResourceType, optionsResourceName, packageOptions});
  FileSizes sizes;
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    sizes[firstResourceId + static_cast<std::uint32_t>(i)] = plan.sizes[i];
  plan.resources.push_back({sizesResourceType, sizesResourceName, writeFileSizes(sizes)});
  if (!aliases.empty())
    plan.resources.push_back({aliasesResourceType, aliasesResourceName, writeFileAliases(aliases)});
  plan.replacedTypes.push_back(sizesResourceType);
  plan.replacedTypes.push_back(aliasesResourceType);
}

// Writes the package, showing its progress and then what it holds where stderr is a terminal.
void writePackageShown(const PackagePlan& plan, const fs::path& output, std::size_t aliasCount) {
  std::uint64_t totalBytes = 0;
  for (const std::uint64_t size : plan.sizes) totalBytes += size;
  const auto mebibytes = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
  const bool showProgress = isatty(fileno(stderr));
  // The files counted are those stored; the aliases, files too to the stub, are told apart.
  const std::size_t storedCount = plan.files.size();
  const char* const filesWord = storedCount == 1 ? "file" : "files";
  writePackage(plan, output, [&](std::size_t written, std::uint64_t compressed) {
    if (showProgress)
      std::fprintf(stderr, "\rsfxpack: %zu of %zu %s written, %.1f of %.1f MiB compressed", written,
                   storedCount, filesWord, mebibytes(compressed), mebibytes(totalBytes));
  });
  if (showProgress) {
    const std::string aliasesText = aliasCount == 0 ? std::string()
                                                    : " and " + std::to_string(aliasCount) +
                                                          (aliasCount == 1 ? " alias" : " aliases");
    std::fprintf(stderr, "\rsfxpack: %zu %s%s, %.1f MiB compressed%30s\n", storedCount, filesWord,
                 aliasesText.c_str(), mebibytes(totalBytes), "");
  }
}

}  // namespace

int create(const CreateOptions& options) {
  const Warnings warnings(options.strict);
  const std::wstring packageName = wide(options.output.filename().native());
  judgeOptionTexts(options, warnings, packageName);
  const std::vector<InputFile> files = collectFiles(options, warnings);
  const SfxConfiguration configuration = judgedConfiguration(options, files);
  // Written before the long work of compressing: the writer refuses what the stub would.
  std::string archive = writeConfiguration(configuration);

  const std::string stub = readStub(options);
  // The icon and the stub's manifest are judged before the long work of compressing.
  const std::string icon = readIcon(options.product.icon);
  StubChanges changes = stubChangesFor(options, stub, icon, packageName);
  const std::vector<fs::path> inputPaths = inputPathsOf(options, files);
  const std::vector<std::uint64_t> inputSizes = sizesOf(inputPaths);

  PackagePlan plan;
  const SfxConfiguration stored = storedTable(
      configuration, files, firstEqualOf(options, inputPaths, inputSizes, changes.listsAliases),
      inputSizes, plan);
  if (!stored.aliases.empty()) archive = writeConfiguration(stored);
  plan.stub = stub;
  plan.stubPath = options.stub;
  plan.configurationArchive = archive;
  plan.firstId = firstResourceId;
  plan.level = options.level;
  plan.jobs = options.jobs;
  plan.replacePackage = options.force;
  plan.resources = std::move(changes.product.resources);
  plan.replacedTypes = std::move(changes.product.replacedTypes);
  addPayloadResources(plan, changes.packageOptions, stored.aliases);
  writePackageShown(plan, options.output, stored.aliases.size());
  return 0;
}
