#include "packager/read_commands.h"

#include <algorithm>
#include <array>
#include <boost/filesystem/operations.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "packager/compression.h"
#include "packager/console_channels.h"
#include "packager/input_files.h"
#include "packager/json_output.h"
#include "packager/package_reader.h"
#include "packager/packaging_error.h"
#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "packager/recorded_sizes.h"
#include "packager/text.h"
#include "packager/tree_comparison.h"

namespace json = boost::json;

namespace {

/// The version of the JSON documents' layout, which the README describes.
constexpr int jsonSchema = 2;

// A file that list and verify cannot read as a package, with the code scripts tell it by
// ("not-found", "not-a-pe", ...) and the exit status it gives: 3 for a file that is no package
// or could not be read, 1 for a package whose configuration is damaged.
class Unreadable final : public std::runtime_error {
 public:
  Unreadable(const char* code, const std::string& message, int status)
      : std::runtime_error(message), code_(code), status_(status) {}
  const char* code() const noexcept { return code_; }
  int status() const noexcept { return status_; }

 private:
  const char* code_;
  int status_;
};

constexpr int statusFaulty = 1;
constexpr int statusUnreadable = 3;

PackageResources openPackage(const NativeString& path) {
  boost::system::error_code error;
  if (!boost::filesystem::exists(boost::filesystem::status(path, error)))
    throw Unreadable("not-found",
                     shownPath(path) + ": cannot be opened for reading: No such file or directory",
                     statusUnreadable);
  std::string image;
  try {
    image = readWholeFile(path);
  } catch (const std::runtime_error& e) {
    throw Unreadable("unreadable", e.what(), statusUnreadable);
  }
  try {
    PackageResources package(std::move(image));
    if (!package.find(configurationResourceType, configurationResourceName))
      throw Unreadable("not-a-package",
                       shownPath(path) + ": not a package: it has no SFXCONFIGURATION resource",
                       statusUnreadable);
    return package;
  } catch (const NotAPeImage& e) {
    throw Unreadable(e.truncated() ? "truncated" : "not-a-pe", shownPath(path) + ": " + e.what(),
                     statusUnreadable);
  } catch (const PackagingError& e) {
    throw Unreadable("damaged-image", shownPath(path) + ": " + e.what(), statusUnreadable);
  }
}

// Opens a package for extract, whose failures are each one line of exit status 1.
PackageResources openForExtract(const NativeString& path) {
  try {
    return openPackage(path);
  } catch (const Unreadable& e) {
    throw std::runtime_error(e.what());
  }
}

SfxConfiguration configurationOf(const PackageResources& package, const NativeString& path) {
  try {
    return packageConfiguration(package);
  } catch (const InvalidInput& e) {
    // Aliases that do not parse are another resource's damage; the record itself is whole.
    const bool aliases = e.place().source == "SFXALIASES";
    throw Unreadable(aliases ? "damaged" : "damaged-configuration",
                     shownPath(path) + ": " + e.what(), statusFaulty);
  }
}

// Runs read, in which any other refusal of the package's content (a version record or manifest
// that does not parse) is a damaged package.
template <typename Read>
void readAsPackage(const NativeString& path, Read read) {
  try {
    read();
  } catch (const Unreadable&) {
    throw;
  } catch (const InvalidInput& e) {
    throw Unreadable("damaged", shownPath(path) + ": " + e.what(), statusFaulty);
  }
}

json::object jsonError(const Unreadable& e) {
  return json::object{{"code", e.code()}, {"message", jsonStringOfUtf8(e.what())}};
}

// A Windows text as plain output shows it: UTF-8 with its control characters as escapes.
std::string shown(const std::wstring& text) { return visibleText(utf8FromUtf16(text)); }

std::string dotted(const std::array<std::uint16_t, 4>& numbers) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
}

// One payload file as list and verify show it.
struct ListedFile {
  std::uint32_t id;
  std::wstring name;
  std::optional<std::uint64_t> compressed;  // none: its resource is missing
  std::optional<std::uint64_t> original;    // none: its resource is missing or damaged
  const char* stream() const { return !compressed ? "missing" : !original ? "damaged" : "ok"; }
};

// Original sizes are not recorded in a package: each stream is inflated to count them.
std::vector<ListedFile> listedFiles(const PackageResources& package,
                                    const SfxConfiguration& configuration) {
  std::vector<ListedFile> files;
  for (const auto& [id, name] : configuration.files) {
    ListedFile file{id, name, std::nullopt, std::nullopt};
    const std::optional<ResourceBytes> bytes =
        package.find(payloadResourceType, payloadResourceName(id));
    if (bytes) {
      file.compressed = bytes->size;
      try {
        file.original = inflatedSize(std::string_view(bytes->data, bytes->size));
      } catch (const InvalidStream&) {
        // Shown as damaged; verify says why.
      }
    }
    files.push_back(std::move(file));
  }
  return files;
}

// One setting of SFXOPTIONS as list shows it ("setup arguments: /S") and list --json keeps it
// ("setupArguments": "/S"): both are made from this one table, so neither shows one the other
// leaves out.
struct OptionField {
  const char* label;
  const char* key;
  std::string text;
  json::value value;
};

// Each kind of setting as list shows it and JSON keeps it: on or off as yes or no and a
// boolean, a text or none, a number or the stub's default, words blank-separated and as an
// array of texts.
OptionField optionField(const char* label, const char* key, const OnOffValue&, bool on) {
  return {label, key, on ? "yes" : "no", on};
}
OptionField optionField(const char* label, const char* key, TextValue, const std::wstring& text) {
  return text.empty() ? OptionField{label, key, "none", nullptr}
                      : OptionField{label, key, shown(text), jsonString(text)};
}
OptionField optionField(const char* label, const char* key, const NumberValue&, unsigned number) {
  return number == 0 ? OptionField{label, key, "the stub's default", nullptr}
                     : OptionField{label, key, std::to_string(number), number};
}
OptionField optionField(const char* label, const char* key, WordsValue,
                        const std::vector<std::wstring>& words) {
  OptionField field{label, key, words.empty() ? "none" : "", json::array()};
  for (const std::wstring& word : words) {
    field.text += (field.text.empty() ? "" : " ") + shown(word);
    field.value.as_array().push_back(jsonString(word));
  }
  return field;
}

std::vector<OptionField> optionFields(const PackageOptions& options) {
  std::vector<OptionField> fields;
#define SFX_OPTION_FIELD(name, field, kind, option, valueName, label, key, ...) \
  fields.push_back(optionField(label, key, kind, options.field));
  SFX_PACKAGE_OPTIONS(SFX_OPTION_FIELD)
#undef SFX_OPTION_FIELD
  return fields;
}

// The sum of the sizes, or none when any one is unknown.
template <typename Size>
std::optional<std::uint64_t> total(const std::vector<ListedFile>& files, Size size) {
  std::uint64_t sum = 0;
  for (const ListedFile& file : files) {
    const std::optional<std::uint64_t> one = size(file);
    if (!one) return std::nullopt;
    sum += *one;
  }
  return sum;
}

std::optional<std::uint64_t> originalTotal(const std::vector<ListedFile>& files) {
  return total(files, [](const ListedFile& file) { return file.original; });
}

// The original size of the file an alias shares, or none when it is unknown (or no file has
// the alias's ID: verify names that).
std::optional<std::uint64_t> aliasSize(const std::vector<ListedFile>& files,
                                       const FileAlias& alias) {
  for (const ListedFile& file : files)
    if (file.id == alias.id) return file.original;
  return std::nullopt;
}

// What the package writes: the files' original sizes and each alias's once more.
std::optional<std::uint64_t> writtenTotal(const std::vector<ListedFile>& files,
                                          const FileAliases& aliases) {
  std::optional<std::uint64_t> sum = originalTotal(files);
  for (const FileAlias& alias : aliases) {
    const std::optional<std::uint64_t> one = aliasSize(files, alias);
    if (!sum || !one) return std::nullopt;
    *sum += *one;
  }
  return sum;
}
std::optional<std::uint64_t> compressedTotal(const std::vector<ListedFile>& files) {
  return total(files, [](const ListedFile& file) { return file.compressed; });
}

// SFXSIZES as the stub takes it, against the sizes the streams inflate to.
RecordedSizes recordedSizes(const PackageResources& package, const SfxConfiguration& configuration,
                            const std::vector<ListedFile>& files) {
  std::map<std::uint32_t, std::uint64_t> inflated;
  for (const ListedFile& file : files)
    if (file.original) inflated.emplace(file.id, *file.original);
  return judgeRecordedSizes(package, configuration.files, inflated);
}

// A listed package whose streams are not all there and whole, or whose recorded sizes the stub
// would take wrongly or not at all, is faulty.
int filesStatus(const std::vector<ListedFile>& files, const RecordedSizes& recorded) {
  return originalTotal(files) && recorded.faults.empty() ? 0 : statusFaulty;
}

// The line list shows of the recorded sizes.
std::string recordedSizesText(const RecordedSizes& recorded) {
  switch (recorded.state) {
    case RecordedSizes::State::none:
      return "none (the stub measures progress by compressed bytes)";
    case RecordedSizes::State::ok:
      return "as inflated";
    default:
      break;
  }
  std::string text = recordedSizesStateName(recorded.state);
  for (const PackageFault& fault : recorded.faults) text += "; " + fault.text;
  return text;
}

void listProduct(const ProductInfo& info) {
  for (const auto& [key, value] : info.strings)
    std::cout << shown(key) << ": " << shown(value) << '\n';
  if (info.fileVersion)
    std::cout << "fixed file version: " << dotted(*info.fileVersion) << '\n'
              << "fixed product version: " << dotted(*info.productVersion) << '\n';
  std::cout << "icon:";
  for (const auto& [width, height] : info.iconSizes) std::cout << ' ' << width << 'x' << height;
  std::cout << (info.iconSizes.empty() ? " none\n" : "\n");
  std::cout << "execution level: "
            << visibleText(info.executionLevel.value_or("none (no manifest says it)")) << '\n';
}

void listText(const PackageResources& package, const SfxConfiguration& configuration,
              const std::vector<ListedFile>& files, const RecordedSizes& recorded) {
  listProduct(readProductInfo(package.resources()));
  const PackageOptions options = loadPackageOptions(package);
  std::cout << "recorded sizes: " << visibleText(recordedSizesText(recorded)) << '\n'
            << "target directory: " << shown(configuration.targetDirectory) << '\n'
            << "launch file: " << shown(configuration.launchFile) << '\n';
  for (const OptionField& field : optionFields(options))
    std::cout << field.label << ": " << field.text << '\n';
  std::cout << "     ID      original    compressed  name\n";
  for (const ListedFile& file : files) {
    const std::string original = file.original ? std::to_string(*file.original) : file.stream();
    const std::string compressed = file.compressed ? std::to_string(*file.compressed) : "missing";
    char line[64];
    std::snprintf(line, sizeof line, "%7u  %12s  %12s  ", static_cast<unsigned>(file.id),
                  original.c_str(), compressed.c_str());
    std::cout << line << shown(file.name) << '\n';
  }
  // An alias follows the files, as the stub writes it: the ID it shares, its size written
  // again, and no stream of its own.
  for (const FileAlias& alias : configuration.aliases) {
    const std::optional<std::uint64_t> size = aliasSize(files, alias);
    char line[64];
    std::snprintf(line, sizeof line, "%7u  %12s  %12s  ", static_cast<unsigned>(alias.id),
                  size ? std::to_string(*size).c_str() : "unknown", "alias");
    std::cout << line << shown(alias.name) << '\n';
  }
  const auto shown = [](const std::optional<std::uint64_t>& size) {
    return size ? std::to_string(*size) : std::string("unknown");
  };
  const std::size_t count = files.size() + configuration.aliases.size();
  const std::size_t aliases = configuration.aliases.size();
  char line[128];
  std::snprintf(line, sizeof line, "  total  %12s  %12s  %zu %s",
                shown(writtenTotal(files, configuration.aliases)).c_str(),
                shown(compressedTotal(files)).c_str(), count, count == 1 ? "file" : "files");
  std::cout << line;
  if (aliases > 0) std::cout << " (" << aliases << (aliases == 1 ? " alias)" : " aliases)");
  std::cout << '\n';
}

json::value jsonPath(const NativeString& path) {
#ifdef _WIN32
  return jsonString(path);
#else
  return jsonStringOfUtf8(path);
#endif
}

json::value jsonSize(const std::optional<std::uint64_t>& size) {
  return size ? json::value(*size) : json::value(nullptr);
}

json::value recordedSize(const RecordedSizes& recorded, std::uint32_t id) {
  return recorded.sizes ? json::value(recorded.sizes->at(id)) : json::value(nullptr);
}

json::value jsonVersion(const ProductInfo& info) {
  if (!info.fileVersion && info.strings.empty()) return nullptr;
  json::object strings;
  for (const auto& [key, value] : info.strings)
    strings.emplace(jsonString(key), jsonString(value));  // of two of one key, the first
  json::object version;
  version["fileVersion"] = info.fileVersion ? json::value(dotted(*info.fileVersion)) : nullptr;
  version["productVersion"] =
      info.productVersion ? json::value(dotted(*info.productVersion)) : nullptr;
  version["strings"] = std::move(strings);
  return version;
}

// What list --json shows of a package whose configuration parses, after its path.
void addPackageFields(json::object& entry, const PackageResources& package,
                      const SfxConfiguration& configuration, const std::vector<ListedFile>& files) {
  const RecordedSizes recorded = recordedSizes(package, configuration, files);
  const PackageOptions options = loadPackageOptions(package);
  const ProductInfo info = readProductInfo(package.resources());
  entry["targetDirectory"] = jsonString(configuration.targetDirectory);
  entry["launchFile"] = jsonString(configuration.launchFile);
  entry["unattended"] = options.unattended;
  json::object optionEntries;
  for (OptionField& field : optionFields(options))
    optionEntries[field.key] = std::move(field.value);
  entry["options"] = std::move(optionEntries);
  entry["version"] = jsonVersion(info);
  json::array icons;
  for (const auto& [width, height] : info.iconSizes)
    icons.push_back(json::object{{"width", width}, {"height", height}});
  entry["icons"] = std::move(icons);
  entry["executionLevel"] =
      info.executionLevel ? json::value(jsonStringOfUtf8(*info.executionLevel)) : nullptr;
  json::array fileList;
  for (const ListedFile& file : files) {
    fileList.push_back(json::object{{"id", file.id},
                                    {"name", jsonString(file.name)},
                                    {"compressedSize", jsonSize(file.compressed)},
                                    {"originalSize", jsonSize(file.original)},
                                    {"recordedSize", recordedSize(recorded, file.id)},
                                    {"stream", file.stream()}});
  }
  entry["files"] = std::move(fileList);
  json::array aliasList;
  for (const FileAlias& alias : configuration.aliases)
    aliasList.push_back(json::object{{"name", jsonString(alias.name)},
                                     {"id", alias.id},
                                     {"originalSize", jsonSize(aliasSize(files, alias))}});
  entry["aliases"] = std::move(aliasList);
  entry["recordedSizes"] = recordedSizesStateName(recorded.state);
  entry["totals"] =
      json::object{{"files", files.size() + configuration.aliases.size()},
                   {"compressedSize", jsonSize(compressedTotal(files))},
                   {"originalSize", jsonSize(writtenTotal(files, configuration.aliases))}};
}

void printDocument(json::array packages) {
  std::cout << jsonDocument(
      json::object{{"schema", jsonSchema}, {"packages", std::move(packages)}});
}

// Several packages in text are told apart by a line naming each.
void textHeading(const std::vector<NativeString>& paths, std::size_t index) {
  if (paths.size() < 2) return;
  std::cout << (index == 0 ? "" : "\n") << visibleText(shownPath(paths[index])) << ":\n";
}

}  // namespace

int list(const std::vector<NativeString>& paths, bool asJson) {
  int status = 0;
  json::array packages;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const NativeString& path = paths[i];
    json::object entry{{"path", jsonPath(path)}};
    try {
      readAsPackage(path, [&] {
        const PackageResources package = openPackage(path);
        const SfxConfiguration configuration = configurationOf(package, path);
        const std::vector<ListedFile> files = listedFiles(package, configuration);
        const RecordedSizes recorded = recordedSizes(package, configuration, files);
        status = std::max(status, filesStatus(files, recorded));
        if (asJson) {
          addPackageFields(entry, package, configuration, files);
        } else {
          textHeading(paths, i);
          listText(package, configuration, files, recorded);
        }
      });
    } catch (const Unreadable& e) {
      status = std::max(status, e.status());
      if (!asJson) std::cerr << "sfxpack: " << visibleText(e.what()) << '\n';
      entry["error"] = jsonError(e);
    }
    if (asJson) packages.push_back(std::move(entry));
  }
  if (asJson) printDocument(std::move(packages));
  return status;
}

namespace {

json::object jsonFault(const PackageFault& fault) {
  return json::object{{"code", fault.code}, {"message", jsonStringOfUtf8(fault.text)}};
}

}  // namespace

int verify(const std::vector<NativeString>& paths, bool asJson,
           const std::optional<boost::filesystem::path>& against) {
  int status = 0;
  json::array packages;
  // The directory is read once, before any package, and as create reads its inputs.
  std::vector<InputFile> againstFiles;
  if (against) againstFiles = collectInputFiles({*against});
  for (const NativeString& path : paths) {
    json::object entry{{"path", jsonPath(path)}};
    json::array faultEntries;
    try {
      readAsPackage(path, [&] {
        const PackageResources package = openPackage(path);
        std::vector<PackageFault> faults = packageFaults(package);
        if (against) {
          std::optional<SfxConfiguration> configuration;
          try {
            configuration = packageConfiguration(package);
          } catch (const InvalidInput&) {
            // Among the faults already; there is no table to compare.
          }
          if (configuration)
            for (PackageFault& fault : treeDifferences(package, *configuration, againstFiles))
              faults.push_back(std::move(fault));
        }
        if (!faults.empty()) status = std::max(status, statusFaulty);
        for (const PackageFault& fault : faults) {
          if (!asJson)
            std::cerr << "sfxpack: " << visibleText(shownPath(path) + ": " + fault.text) << '\n';
          faultEntries.push_back(jsonFault(fault));
        }
        const std::vector<std::string> warnings = packageWarnings(package);
        if (!asJson)
          for (const std::string& warning : warnings)
            std::cerr << "sfxpack: " << visibleText(shownPath(path) + ": warning: " + warning)
                      << '\n';
        if (!asJson && faults.empty()) std::cout << visibleText(shownPath(path)) << ": OK\n";
        entry["verdict"] = faults.empty() ? "ok" : "faulty";
        entry["faults"] = std::move(faultEntries);
        if (asJson) {
          std::optional<SfxConfiguration> configuration;
          try {
            configuration = packageConfiguration(package);
          } catch (const InvalidInput&) {
            // Among the faults already.
          }
          if (configuration) {
            json::array warningTexts;
            for (const std::string& warning : warnings)
              warningTexts.push_back(jsonStringOfUtf8(warning));
            entry["warnings"] = std::move(warningTexts);
            addPackageFields(entry, package, *configuration, listedFiles(package, *configuration));
            for (json::value& file : entry["files"].as_array()) {
              json::object& fileEntry = file.as_object();
              const auto id =
                  static_cast<std::uint32_t>(fileEntry["id"].to_number<std::uint64_t>());
              json::array own;
              for (const PackageFault& fault : faults)
                if (std::find(fault.files.begin(), fault.files.end(), id) != fault.files.end())
                  own.push_back(jsonFault(fault));
              fileEntry["verdict"] = own.empty() ? "ok" : "faulty";
              fileEntry["faults"] = std::move(own);
            }
          }
        }
      });
    } catch (const Unreadable& e) {
      status = std::max(status, e.status());
      if (!asJson) std::cerr << "sfxpack: " << visibleText(e.what()) << '\n';
      entry["verdict"] = "unreadable";
      entry["error"] = jsonError(e);
    }
    if (asJson) packages.push_back(std::move(entry));
  }
  if (asJson) printDocument(std::move(packages));
  return status;
}

int extract(const NativeString& path, const NativeString& directory) {
  const PackageResources package = openForExtract(path);
  ConsoleChannels channels;
  try {
    extractPackage(package, directory, channels);
  } catch (const std::exception& e) {
    throw std::runtime_error(shownPath(path) + ": " + e.what());
  }
  return 0;
}
