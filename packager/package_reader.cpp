#include "packager/package_reader.h"

#include <array>
#include <boost/filesystem/operations.hpp>
#include <exception>
#include <thread>

#include "packager/configuration_checks.h"
#include "packager/input_checks.h"
#include "packager/recorded_sizes.h"
#include "packager/text.h"
#include "payload/extraction.h"
#include "payload/file_names.h"
#include "payload/package_options.h"
#include "payload/target_directory.h"
#include "report/messages.h"

namespace {

// A file of the table as every fault names it: "file 2 'data\notes.txt'".
std::string fileEntry(std::uint32_t id, const std::wstring& name) {
  return "file " + std::to_string(id) + " '" + utf8FromUtf16(name) + "'";
}

std::string missingResource(std::uint32_t id, const std::wstring& name) {
  return fileEntry(id, name) + ": no SFXFILE resource with its ID";
}

// The name of the entry at position in table order: a file's, or past the files an alias's.
const std::wstring& nameAt(const SfxConfiguration& configuration, std::size_t position,
                           std::uint32_t id) {
  if (position < configuration.files.size()) return configuration.files.at(id);
  return configuration.aliases[position - configuration.files.size()].name;
}

// An entry of the table as every fault names it: "file 2 'data\notes.txt'", or for an alias
// "alias 'copy\notes.txt' of file 2".
std::string entryAt(const SfxConfiguration& configuration, std::size_t position, std::uint32_t id) {
  if (position < configuration.files.size()) return fileEntry(id, configuration.files.at(id));
  return "alias '" + utf8FromUtf16(nameAt(configuration, position, id)) + "' of file " +
         std::to_string(id);
}

// "file 2 'SAME.TXT': the same file to Windows as file 1 'same.txt'", one line.
std::string describeRefusal(const RefusedName& refused, const SfxConfiguration& configuration) {
  const std::string entry = entryAt(configuration, refused.entry, refused.id);
  const auto earlier = [&] {
    return entryAt(configuration, refused.earlierEntry, refused.earlierId);
  };
  const std::wstring& name = nameAt(configuration, refused.entry, refused.id);
  switch (refused.fault) {
    case NameFault::unsafe:
      return entry + ": a name the stub refuses";
    case NameFault::sameFile:
      return entry + ": the same file to Windows as " + earlier();
    case NameFault::partTooLong: {
      const std::wstring part = overlongPartOf(name);
      return entry + ": the name part '" + utf8FromUtf16(part) + "' is " +
             std::to_string(part.size()) + " UTF-16 code units long; Windows allows at most " +
             std::to_string(maxNamePartUnits);
    }
    case NameFault::sameResource:
      return entry + ": shares the SFXFILE resource " +
             std::to_string(payloadResourceName(refused.id)) + " with " + earlier() +
             " (the stub takes only the low 16 bits of an ID)";
    case NameFault::noSuchFile:
      return entry + ": the table has no file " + std::to_string(refused.id);
    case NameFault::fileAndDirectory:
      break;
  }
  return entry + ": " +
         directoryClash(name, nameAt(configuration, refused.earlierEntry, refused.earlierId),
                        earlier());
}

// A refused name's kind as a fault code.
const char* nameFaultCode(NameFault fault) {
  switch (fault) {
    case NameFault::unsafe:
      return "refused-name";
    case NameFault::sameFile:
      return "same-file";
    case NameFault::partTooLong:
      return "name-part-too-long";
    case NameFault::sameResource:
      return "same-resource";
    case NameFault::noSuchFile:
      return "alias-of-nothing";
    case NameFault::fileAndDirectory:
      break;
  }
  return "file-and-directory";
}

// The text of the refusal with which read ends, if it ends in one: a missing resource's
// PackagingError, a malformed archive's or a damaged stream's refusal. Any other exception is no
// fault of the package and passes.
template <typename Read>
std::optional<std::string> refusalOf(Read read) {
  try {
    read();
  } catch (const InvalidInput& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace

// The bytes are discarded: the stream raises on damage, a cut-off end or a wrong trailer.
std::uint64_t inflatedSize(std::string_view data) {
  const std::unique_ptr<std::istream> stream = openCompressedBytes(data.data(), data.size());
  std::array<char, 65536> buffer;
  std::uint64_t size = 0;
  while (stream->read(buffer.data(), buffer.size()) || stream->gcount() > 0)
    size += static_cast<std::uint64_t>(stream->gcount());
  if (stream->bad()) throw std::runtime_error("stream unreadable");
  return size;
}

PackageResources::PackageResources(std::string image)
    : image_(std::make_unique<const std::string>(std::move(image))),
      resources_(readResources(*image_)) {
  for (const ImageResource& r : resources_)
    firstByKey_.emplace(std::make_pair(r.type, r.name),
                        ResourceBytes{r.data.data(), r.data.size()});
}

std::optional<ResourceBytes> PackageResources::find(const ResourceKey& type,
                                                    const ResourceKey& name) const {
  const auto found = firstByKey_.find(std::make_pair(upperCaseKey(type), upperCaseKey(name)));
  if (found == firstByKey_.end()) return std::nullopt;
  return found->second;
}

namespace {

// The configuration record alone, without the aliases.
SfxConfiguration configurationRecord(const PackageResources& package) {
  const std::unique_ptr<std::istream> archive =
      openCompressedResource(package, configurationResourceType, configurationResourceName);
  if (!archive) throw PackagingError("not a package: it has no SFXCONFIGURATION resource");
  SfxConfiguration configuration;
  readConfiguration(*archive, configuration.files, configuration.targetDirectory,
                    configuration.launchFile);
  return configuration;
}

}  // namespace

SfxConfiguration packageConfiguration(const PackageResources& package) {
  SfxConfiguration configuration = configurationRecord(package);
  configuration.aliases = loadFileAliases(package, configuration.files);
  return configuration;
}

std::vector<std::string> verifyPackage(const PackageResources& package) {
  std::vector<std::string> texts;
  for (PackageFault& fault : packageFaults(package)) texts.push_back(std::move(fault.text));
  return texts;
}

std::vector<PackageFault> packageFaults(const PackageResources& package) {
  std::vector<PackageFault> faults;
  SfxConfiguration configuration;
  const std::optional<std::string> unread =
      refusalOf([&] { configuration = configurationRecord(package); });
  if (unread) faults.push_back({"configuration: " + *unread, {}, "damaged-configuration"});
  // Aliases that do not parse are names the stub would refuse to run with: a fault of their
  // own, the files' checks going on without them.
  if (const std::optional<std::string> damage =
          refusalOf([&] { configuration.aliases = loadFileAliases(package, configuration.files); }))
    faults.push_back({"aliases: " + *damage, {}, "damaged-aliases"});
  // The rules create applies to its stub and to a configuration before it writes one, by the
  // same functions: a package that create would refuse never verifies as OK.
  if (const std::optional<std::string> fault = stubKindFault(package.image()))
    faults.push_back({"image: " + *fault, {}, "not-a-stub"});
  if (package.image().size() > maxImageSize)
    faults.push_back({"image: larger than " + std::to_string(maxImageSize) +
                          " bytes, which Windows does not load whole",
                      {},
                      "image-too-large"});
  // A loader that maps sections at their file offsets misreads or refuses such an image.
  if (const std::optional<std::string> fault = alignmentFault(package.image()))
    faults.push_back({"image: " + *fault, {}, "unaligned-image"});
  const std::wstring logPath = loadPackageOptions(package).logPath;
  if (!unread) {
    if (const std::optional<std::string> fault =
            targetDirectoryFault(configuration.targetDirectory))
      faults.push_back({"target directory '" + utf8FromUtf16(configuration.targetDirectory) +
                            "': no fit target: " + *fault,
                        {},
                        "unfit-target"});
    if (const std::optional<std::string> fault =
            launchFileFault(configuration.launchFile, configuration.files, configuration.aliases))
      faults.push_back({"launch file '" + utf8FromUtf16(configuration.launchFile) + "': " + *fault,
                        {},
                        "unfit-launch-file"});
    if (const std::optional<std::string> fault =
            logPathFaultText(logPath, configuration.targetDirectory, configuration.files))
      faults.push_back({"log " + *fault, {}, "log-in-target"});
  }
  for (const auto& [id, name] : configuration.files) {
    if (!package.find(payloadResourceType, payloadResourceName(id)))
      faults.push_back({missingResource(id, name), {id}, "missing-stream"});
  }
  for (const RefusedName& refused : refusedNames(configuration.files, configuration.aliases)) {
    const bool clash = refused.fault != NameFault::unsafe &&
                       refused.fault != NameFault::partTooLong &&
                       refused.fault != NameFault::noSuchFile;
    // The files it concerns: the stored ones among the two entries, an alias being no file of
    // the table's own.
    std::vector<std::uint32_t> files;
    const std::size_t stored = configuration.files.size();
    if (clash && refused.earlierEntry < stored) files.push_back(refused.earlierId);
    if (refused.entry < stored) files.push_back(refused.id);
    faults.push_back(
        {describeRefusal(refused, configuration), files, nameFaultCode(refused.fault)});
  }
  const std::optional<ResourceBytes> options =
      package.find(optionsResourceType, optionsResourceName);
  if (const std::optional<std::string> fault = logPathFault(logPath))
    faults.push_back({"log '" + utf8FromUtf16(logPath) + "': " + *fault, {}, "relative-log"});
  if (options && options->size > maxOptionsResourceSize)
    faults.push_back({"options: larger than " + std::to_string(maxOptionsResourceSize) +
                          " bytes, so the stub ignores them",
                      {},
                      "options-too-large"});
  std::map<std::uint16_t, std::uint64_t> inflatedByResource;  // the first language's, as found
  for (const ImageResource& r : package.resources()) {
    if (r.type != configurationResourceType && r.type != payloadResourceType) continue;
    const auto* number = std::get_if<std::uint16_t>(&r.name);
    if (const std::optional<std::string> damage = refusalOf([&] {
          const std::uint64_t size = inflatedSize(r.data);
          if (r.type == payloadResourceType && number) inflatedByResource.emplace(*number, size);
        })) {
      // A damaged stream is every file whose ID names its resource.
      std::vector<std::uint32_t> files;
      if (r.type == payloadResourceType && number)
        for (const auto& entry : configuration.files)
          if (payloadResourceName(entry.first) == *number) files.push_back(entry.first);
      faults.push_back({"resource " + describe(r.type) + "/" + describe(r.name) + ": " + *damage,
                        files, "damaged-stream"});
    }
  }
  if (!unread) {
    std::map<std::uint32_t, std::uint64_t> inflated;
    for (const auto& entry : configuration.files) {
      const auto size = inflatedByResource.find(payloadResourceName(entry.first));
      if (size != inflatedByResource.end()) inflated.emplace(entry.first, size->second);
    }
    for (PackageFault& fault : judgeRecordedSizes(package, configuration.files, inflated).faults)
      faults.push_back(std::move(fault));
  }
  return faults;
}

std::vector<std::string> packageWarnings(const PackageResources& package) {
  SfxConfiguration configuration;
  if (refusalOf([&] { configuration = packageConfiguration(package); })) return {};
  std::vector<std::string> warnings =
      undefinedReferenceWarnings("target directory", configuration.targetDirectory);
  for (std::string& warning :
       undefinedReferenceWarnings("log", loadPackageOptions(package).logPath))
    warnings.push_back(std::move(warning));
  return warnings;
}

namespace {

// The package's own directory is made, parents and all, once the names have passed, so that a
// refused table leaves nothing behind.
class DirectoryMaker final : public ExtractionProgress {
 public:
  explicit DirectoryMaker(const boost::filesystem::path& directory) : directory_(directory) {}
  void begin(unsigned /*count*/, std::uint64_t /*total*/) override {
    boost::filesystem::create_directories(directory_);
  }
  bool report(unsigned /*finished*/, std::uint64_t /*done*/) override { return true; }
  void fileFinished(unsigned /*number*/, const boost::filesystem::path& /*destination*/) override {}

 private:
  const boost::filesystem::path& directory_;
};

}  // namespace

void extractPackage(const PackageResources& package, const boost::filesystem::path& directory,
                    MessageChannels& channels) {
  const SfxConfiguration configuration = packageConfiguration(package);
  DirectoryMaker progress(directory);
  const TableExtraction extraction = extractFileTable(
      package, channels, directory, configuration.files, progress, nullptr,
      extractionThreadCount(0, std::thread::hardware_concurrency(),
                            configuration.files.size() + configuration.aliases.size()),
      configuration.aliases);
  // A failure of a stream is its file's, which comes before any alias of it.
  const auto name = [&] { return configuration.files.at(extraction.resourceId); };
  switch (extraction.outcome) {
    case TableExtraction::Outcome::refusedName:
      throw PackagingError(describeRefusal(extraction.refusal, configuration));
    case TableExtraction::Outcome::missingResource:
      throw PackagingError(missingResource(extraction.resourceId, name()));
    case TableExtraction::Outcome::writeFailed:
      throw PackagingError(fileEntry(extraction.resourceId, name()) + ": " +
                           shownPath(extraction.failedPath) + ": " + extraction.error.message());
    case TableExtraction::Outcome::damaged:
      throw PackagingError(fileEntry(extraction.resourceId, name()) +
                           ": the package is damaged: " + extraction.damage);
    case TableExtraction::Outcome::complete:
    case TableExtraction::Outcome::cancelled:
    // Never returned: the extraction rethrows the exception itself.
    case TableExtraction::Outcome::unexpectedError:
      break;
  }
}
