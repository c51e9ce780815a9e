#include "packager/read_commands.h"

#include <algorithm>
#include <array>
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
#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "packager/text.h"

namespace json = boost::json;

namespace {

/// The version of the JSON documents' layout, which the README describes.
constexpr int jsonSchema = 1;

PackageResources openPackage(const NativeString& path) {
  try {
    return PackageResources(readWholeFile(path));
  } catch (const PackagingError& e) {
    throw std::runtime_error(shownPath(path) + ": " + e.what());
  }
}

SfxConfiguration configurationOf(const PackageResources& package, const NativeString& path) {
  try {
    return packageConfiguration(package);
  } catch (const std::exception& e) {
    throw std::runtime_error(shownPath(path) + ": " + e.what());
  }
}

std::string dotted(const std::array<std::uint16_t, 4>& numbers) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
}

// Original sizes are not recorded in a package: each stream is inflated to count them.
std::vector<ListedFile> fileSizes(const PackageResources& package,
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

std::string quietSwitchesText(const std::vector<std::wstring>& switches) {
  if (switches.empty()) return "none";
  std::string text;
  for (const std::wstring& token : switches)
    text += (text.empty() ? "" : " ") + utf8FromUtf16(token);
  return text;
}

void listText(const PackageResources& package, const SfxConfiguration& configuration,
              const std::vector<ListedFile>& files) {
  listProduct(readProductInfo(package.resources()));
  const PackageOptions options = loadPackageOptions(package);
  std::cout << "target directory: " << utf8FromUtf16(configuration.targetDirectory) << '\n'
            << "launch file: " << utf8FromUtf16(configuration.launchFile) << '\n'
            << "unattended: " << (options.unattended ? "yes" : "no") << '\n'
            << "setup arguments: "
            << (options.setupArguments.empty() ? "none" : utf8FromUtf16(options.setupArguments))
            << '\n'
            << "title: " << (options.title.empty() ? "none" : utf8FromUtf16(options.title)) << '\n'
            << "log: " << (options.logPath.empty() ? "none" : utf8FromUtf16(options.logPath))
            << '\n'
            << "threads: "
            << (options.threads == 0 ? std::string("the stub's default")
                                     : std::to_string(options.threads))
            << '\n'
            << "quiet switches: " << quietSwitchesText(options.quietSwitches) << '\n'
            << "wait for children: " << (options.waitForChildren ? "yes" : "no") << '\n'
            << "     ID      original    compressed  name\n";
  std::uint64_t originalTotal = 0, compressedTotal = 0;
  for (const ListedFile& file : files) {
    const std::string original = file.original ? std::to_string(*file.original) : file.stream();
    const std::string compressed = file.compressed ? std::to_string(*file.compressed) : "missing";
    originalTotal += file.original.value_or(0);
    compressedTotal += file.compressed.value_or(0);
    char line[64];
    std::snprintf(line, sizeof line, "%7u  %12s  %12s  ", static_cast<unsigned>(file.id),
                  original.c_str(), compressed.c_str());
    std::cout << line << utf8FromUtf16(file.name) << '\n';
  }
  char line[96];
  std::snprintf(line, sizeof line, "  total  %12llu  %12llu  %zu files\n",
                static_cast<unsigned long long>(originalTotal),
                static_cast<unsigned long long>(compressedTotal), files.size());
  std::cout << line;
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

}  // namespace

void addPackageFields(json::object& entry, const SfxConfiguration& configuration,
                      const PackageOptions& options, const ProductInfo& info,
                      const std::vector<ListedFile>& files) {
  entry["targetDirectory"] = jsonString(configuration.targetDirectory);
  entry["launchFile"] = jsonString(configuration.launchFile);
  entry["unattended"] = options.unattended;
  const auto textOrNull = [](const std::wstring& text) {
    return text.empty() ? json::value(nullptr) : json::value(jsonString(text));
  };
  json::array quietSwitches;
  for (const std::wstring& token : options.quietSwitches)
    quietSwitches.push_back(jsonString(token));
  entry["options"] = json::object{
      {"unattended", options.unattended},   {"setupArguments", textOrNull(options.setupArguments)},
      {"title", textOrNull(options.title)}, {"log", textOrNull(options.logPath)},
      {"quietSwitches", quietSwitches},     {"waitForChildren", options.waitForChildren}};
  entry["version"] = jsonVersion(info);
  json::array icons;
  for (const auto& [width, height] : info.iconSizes)
    icons.push_back(json::object{{"width", width}, {"height", height}});
  entry["icons"] = std::move(icons);
  entry["executionLevel"] =
      info.executionLevel ? json::value(jsonStringOfUtf8(*info.executionLevel)) : nullptr;
  json::array fileList;
  std::uint64_t originalTotal = 0, compressedTotal = 0;
  for (const ListedFile& file : files) {
    fileList.push_back(json::object{{"id", file.id},
                                    {"name", jsonString(file.name)},
                                    {"compressedSize", jsonSize(file.compressed)},
                                    {"originalSize", jsonSize(file.original)},
                                    {"stream", file.stream()}});
    originalTotal += file.original.value_or(0);
    compressedTotal += file.compressed.value_or(0);
  }
  entry["files"] = std::move(fileList);
  entry["totals"] = json::object{{"files", files.size()},
                                 {"compressedSize", compressedTotal},
                                 {"originalSize", originalTotal}};
}

namespace {

// What list --json shows of a package whose configuration parses, after its path.
void addPackageFields(json::object& entry, const PackageResources& package,
                      const SfxConfiguration& configuration, const std::vector<ListedFile>& files) {
  addPackageFields(entry, configuration, loadPackageOptions(package),
                   readProductInfo(package.resources()), files);
}

void printDocument(json::array packages) {
  std::cout << jsonDocument(
      json::object{{"schema", jsonSchema}, {"packages", std::move(packages)}});
}

// Several packages in text are told apart by a line naming each.
void textHeading(const std::vector<NativeString>& paths, std::size_t index) {
  if (paths.size() < 2) return;
  std::cout << (index == 0 ? "" : "\n") << shownPath(paths[index]) << ":\n";
}

}  // namespace

int list(const std::vector<NativeString>& paths, bool asJson) {
  int status = 0;
  json::array packages;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const NativeString& path = paths[i];
    json::object entry{{"path", jsonPath(path)}};
    try {
      const PackageResources package = openPackage(path);
      const SfxConfiguration configuration = configurationOf(package, path);
      const std::vector<ListedFile> files = fileSizes(package, configuration);
      if (asJson) {
        addPackageFields(entry, package, configuration, files);
      } else {
        textHeading(paths, i);
        listText(package, configuration, files);
      }
    } catch (const std::exception& e) {
      status = 1;
      if (!asJson) std::cerr << "sfxpack: " << e.what() << '\n';
      entry["error"] = jsonStringOfUtf8(e.what());
    }
    if (asJson) packages.push_back(std::move(entry));
  }
  if (asJson) printDocument(std::move(packages));
  return status;
}

int verify(const std::vector<NativeString>& paths, bool asJson) {
  int status = 0;
  json::array packages;
  for (const NativeString& path : paths) {
    json::object entry{{"path", jsonPath(path)}};
    json::array faultTexts;
    try {
      const PackageResources package = openPackage(path);
      const std::vector<PackageFault> faults = packageFaults(package);
      if (!faults.empty()) status = 1;
      for (const PackageFault& fault : faults) {
        if (!asJson) std::cerr << "sfxpack: " << shownPath(path) << ": " << fault.text << '\n';
        faultTexts.push_back(jsonStringOfUtf8(fault.text));
      }
      const std::vector<std::string> warnings = packageWarnings(package);
      if (!asJson)
        for (const std::string& warning : warnings)
          std::cerr << "sfxpack: " << shownPath(path) << ": warning: " << warning << '\n';
      if (!asJson && faults.empty()) std::cout << shownPath(path) << ": OK\n";
      entry["verdict"] = faults.empty() ? "ok" : "faulty";
      entry["faults"] = std::move(faultTexts);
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
          addPackageFields(entry, package, *configuration, fileSizes(package, *configuration));
          for (json::value& file : entry["files"].as_array()) {
            json::object& fileEntry = file.as_object();
            const auto id = static_cast<std::uint32_t>(fileEntry["id"].to_number<std::uint64_t>());
            json::array own;
            for (const PackageFault& fault : faults)
              if (std::find(fault.files.begin(), fault.files.end(), id) != fault.files.end())
                own.push_back(jsonStringOfUtf8(fault.text));
            fileEntry["verdict"] = own.empty() ? "ok" : "faulty";
            fileEntry["faults"] = std::move(own);
          }
        }
      }
    } catch (const std::exception& e) {
      status = 1;
      if (!asJson) std::cerr << "sfxpack: " << e.what() << '\n';
      entry["verdict"] = "faulty";
      entry["faults"] = json::array{jsonStringOfUtf8(e.what())};
      entry["error"] = jsonStringOfUtf8(e.what());
    }
    if (asJson) packages.push_back(std::move(entry));
  }
  if (asJson) printDocument(std::move(packages));
  return status;
}

int extract(const NativeString& path, const NativeString& directory) {
  const PackageResources package = openPackage(path);
  ConsoleChannels channels;
  try {
    extractPackage(package, directory, channels);
  } catch (const std::exception& e) {
    throw std::runtime_error(shownPath(path) + ": " + e.what());
  }
  return 0;
}
