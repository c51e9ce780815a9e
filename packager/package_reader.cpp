#include "packager/package_reader.h"

#include <array>
#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <exception>
#include <thread>

#include "packager/configuration_checks.h"
#include "packager/input_checks.h"
#include "packager/text.h"
#include "payload/extraction.h"
#include "payload/file_names.h"
#include "payload/package_options.h"
#include "payload/target_directory.h"
#include "report/messages.h"

namespace {

// "file 2 'SAME.TXT': the same file to Windows as file 1 'same.txt'", one line.
std::string describeRefusal(const RefusedName& refused,
                            const std::map<std::uint32_t, std::wstring>& files) {
  const auto entry = [&files](std::uint32_t id) {
    return "file " + std::to_string(id) + " '" + utf8FromUtf16(files.at(id)) + "'";
  };
  switch (refused.fault) {
    case NameFault::unsafe:
      return entry(refused.id) + ": a name the stub refuses";
    case NameFault::sameFile:
      return entry(refused.id) + ": the same file to Windows as " + entry(refused.earlierId);
    case NameFault::partTooLong: {
      const std::wstring part = overlongPartOf(files.at(refused.id));
      return entry(refused.id) + ": the name part '" + utf8FromUtf16(part) + "' is " +
             std::to_string(part.size()) + " UTF-16 code units long; Windows allows at most " +
             std::to_string(maxNamePartUnits);
    }
    case NameFault::sameResource:
      return entry(refused.id) + ": shares the SFXFILE resource " +
             std::to_string(refused.id & 0xFFFFu) + " with " + entry(refused.earlierId) +
             " (the stub takes only the low 16 bits of an ID)";
    case NameFault::fileAndDirectory:
      break;
  }
  // Of the two, the shorter name is the file that the longer one needs as a directory.
  if (files.at(refused.id).size() > files.at(refused.earlierId).size())
    return entry(refused.id) + ": needs a directory where " + entry(refused.earlierId) +
           " is a file";
  return entry(refused.id) + ": a file where " + entry(refused.earlierId) + " needs a directory";
}

// The text of the refusal with which read ends, if it ends in one: a missing resource's
// PackagingError, a malformed archive's archive_exception or a damaged stream's zlib_error. Any
// other exception is no fault of the package and passes.
template <typename Read>
std::optional<std::string> refusalOf(Read read) {
  try {
    read();
  } catch (const PackagingError& e) {
    return e.what();
  } catch (const boost::archive::archive_exception& e) {
    return e.what();
  } catch (const boost::iostreams::zlib_error& e) {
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

SfxConfiguration packageConfiguration(const PackageResources& package) {
  const std::unique_ptr<std::istream> archive =
      openCompressedResource(package, configurationResourceType, configurationResourceName);
  if (!archive) throw PackagingError("not a package: it has no SFXCONFIGURATION resource");
  SfxConfiguration configuration;
  readConfiguration(*archive, configuration.files, configuration.targetDirectory,
                    configuration.launchFile);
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
      refusalOf([&] { configuration = packageConfiguration(package); });
  if (unread) faults.push_back({"configuration: " + *unread, {}});
  // The rules create applies to its stub and to a configuration before it writes one, by the
  // same functions: a package that create would refuse never verifies as OK.
  if (const std::optional<std::string> fault = stubKindFault(package.image()))
    faults.push_back({"image: " + *fault, {}});
  if (package.image().size() > maxImageSize)
    faults.push_back({"image: larger than " + std::to_string(maxImageSize) +
                          " bytes, which Windows does not load whole",
                      {}});
  if (!unread) {
    if (const std::optional<std::string> fault =
            targetDirectoryFault(configuration.targetDirectory))
      faults.push_back({"target directory '" + utf8FromUtf16(configuration.targetDirectory) +
                            "': no fit target: " + *fault,
                        {}});
    if (const std::optional<std::string> fault =
            launchFileFault(configuration.launchFile, configuration.files))
      faults.push_back(
          {"launch file '" + utf8FromUtf16(configuration.launchFile) + "': " + *fault, {}});
  }
  for (const auto& [id, name] : configuration.files) {
    if (!package.find(payloadResourceType, static_cast<std::uint16_t>(id & 0xFFFF)))
      faults.push_back({"file " + std::to_string(id) + " '" + utf8FromUtf16(name) +
                            "': no SFXFILE resource with its ID",
                        {id}});
  }
  for (const RefusedName& refused : refusedNames(configuration.files)) {
    const bool clash =
        refused.fault != NameFault::unsafe && refused.fault != NameFault::partTooLong;
    faults.push_back({describeRefusal(refused, configuration.files),
                      clash ? std::vector<std::uint32_t>{refused.earlierId, refused.id}
                            : std::vector<std::uint32_t>{refused.id}});
  }
  const std::optional<ResourceBytes> options =
      package.find(optionsResourceType, optionsResourceName);
  if (options && options->size > maxOptionsResourceSize)
    faults.push_back({"options: larger than " + std::to_string(maxOptionsResourceSize) +
                          " bytes, so the stub ignores them",
                      {}});
  for (const ImageResource& r : package.resources()) {
    if (r.type != configurationResourceType && r.type != payloadResourceType) continue;
    if (const std::optional<std::string> damage = refusalOf([&] { inflatedSize(r.data); })) {
      // A damaged stream is every file whose ID names its resource.
      std::vector<std::uint32_t> files;
      const auto* number = std::get_if<std::uint16_t>(&r.name);
      if (r.type == payloadResourceType && number)
        for (const auto& entry : configuration.files)
          if ((entry.first & 0xFFFF) == *number) files.push_back(entry.first);
      faults.push_back({"resource " + describe(r.type) + "/" + describe(r.name) + ": " + *damage,
                        files});
    }
  }
  return faults;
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
  void fileFinished(unsigned /*number*/) override {}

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
      extractionThreadCount(0, std::thread::hardware_concurrency(), configuration.files.size()));
  switch (extraction.outcome) {
    case TableExtraction::Outcome::refusedName:
      throw PackagingError(describeRefusal(extraction.refusal, configuration.files));
    case TableExtraction::Outcome::missingResource:
      throw PackagingError("file " + std::to_string(extraction.resourceId) + " '" +
                           utf8FromUtf16(configuration.files.at(extraction.resourceId)) +
                           "': no SFXFILE resource with its ID");
    case TableExtraction::Outcome::writeFailed:
      throw PackagingError("file " + std::to_string(extraction.resourceId) + " '" +
                           utf8FromUtf16(configuration.files.at(extraction.resourceId)) + "': " +
                           shownPath(extraction.failedPath) + ": " + extraction.error.message());
    case TableExtraction::Outcome::damaged:
      throw PackagingError("file " + std::to_string(extraction.resourceId) + " '" +
                           utf8FromUtf16(configuration.files.at(extraction.resourceId)) +
                           "': the package is damaged: " + extraction.damage);
    case TableExtraction::Outcome::complete:
    case TableExtraction::Outcome::cancelled:
      break;
  }
}
