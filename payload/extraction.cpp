#include "payload/extraction.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <new>
#include <streambuf>
#include <vector>

#include "payload/directory_hold.h"
#include "payload/file_names.h"
#include "payload/invalid_input.h"
#include "payload/new_file.h"
#include "payload/windows_paths.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

namespace {

class NoProgress final : public ExtractionProgress {
 public:
  void begin(unsigned, std::uint64_t) override {}
  bool beforeFile(unsigned) override { return true; }
  void whileWriting(std::uint64_t) override {}
};

// Creates the file at destination, first removing what stands there (a link itself, never what
// it points to). The creation refuses any existing name, so nothing in place of the file is
// ever written through, and the common case of a free name costs no look beforehand.
void createReplacing(NewFile& file, const fs::path& destination) {
  if (file.create(destination)) return;
  clearDestination(destination);
  if (!file.create(destination)) {
    throw fs::filesystem_error(
        message::cannotCreateFile, destination,
        boost::system::errc::make_error_code(boost::system::errc::file_exists));
  }
}

// Where the extraction stands in its measure: what the files before the current one measure,
// what the current one measures, and what counts for it so far (bytes written, or compressed
// bytes taken when the sizes are unknown).
struct Measure {
  std::uint64_t before = 0;
  std::uint64_t current = 0;
  const std::uint64_t* consumed = nullptr;  // null: bytes written count
  std::uint64_t done(std::uint64_t written) const {
    return before + std::min(current, consumed ? *consumed : written);
  }
};

// Copies the inflated content into the file. The copy takes what the stream's buffer holds,
// and only then asks it for more, so a read that meets damaged data loses no more than the
// bytes the decompressor made in that read.
void writeContent(std::istream& content, NewFile& file, ExtractionProgress& progress,
                  const Measure& measure) {
  std::streambuf& inflated = *content.rdbuf();
  std::vector<char> block(static_cast<std::size_t>(extractionCopySize));
  std::uint64_t written = 0;
  // sgetc asks the decompressor for more and lets its InvalidStream pass; in_avail is then what
  // it delivered.
  while (inflated.sgetc() != std::char_traits<char>::eof()) {
    const std::streamsize count =
        inflated.sgetn(block.data(), std::min(inflated.in_avail(), extractionCopySize));
    file.write(block.data(), static_cast<std::size_t>(count));
    written += static_cast<std::uint64_t>(count);
    progress.whileWriting(measure.done(written));
  }
  file.close();
}

ResourceKey payloadName(std::uint32_t resourceId) { return payloadResourceName(resourceId); }

std::unique_ptr<std::istream> openPayload(const ResourceFinder& resources, std::uint32_t resourceId,
                                          std::uint64_t* consumed = nullptr) {
  return openCompressedResource(resources, payloadResourceType, payloadName(resourceId), consumed);
}

// What each file of the table measures: its size when the sizes are known, else its compressed
// bytes (none for a missing resource).
std::map<std::uint32_t, std::uint64_t> measuresOf(
    const ResourceFinder& resources, const std::map<std::uint32_t, std::wstring>& files,
    const FileSizes* sizes) {
  if (sizes) return *sizes;
  std::map<std::uint32_t, std::uint64_t> measures;
  for (const auto& entry : files) {
    const std::optional<ResourceBytes> bytes =
        resources.find(payloadResourceType, payloadName(entry.first));
    measures.emplace_hint(measures.end(), entry.first, bytes ? bytes->size : 0);
  }
  return measures;
}

void tellMissing(MessageChannels& channels, std::uint32_t resourceId, const fs::path& destination) {
  // Named as a person reads it, without the long form the file calls take.
  channels.debugOutput(formatMessage(message::missingPayloadDebug, resourceId,
                                     fs::path(withoutExtendedPrefix(destination.wstring()))));
}

// Makes the directories of names inside the target. A link in place of one of them is removed
// and a real directory made: following it would have the removal of an old file, and the new
// file, reach outside the target directory. A directory passed once is held for the rest of the
// extraction where the platform can hold it, so that nobody can replace it by a link meanwhile,
// and is then not looked at again; one that cannot be held is looked at before every file.
class ParentDirectories {
 public:
  explicit ParentDirectories(const fs::path& target) : target_(target) {}

  void make(const fs::path& relativePath) {
    fs::path directory = target_;
    for (const fs::path& component : relativePath.parent_path()) {
      directory /= component;
      if (held_.count(directory) != 0) continue;
      makeRealDirectory(directory);
      DirectoryHold hold(directory);
      if (hold.held()) held_.emplace(directory, std::move(hold));
    }
  }

 private:
  static void makeRealDirectory(const fs::path& directory) {
    const fs::file_status status = fs::symlink_status(directory);
    if (fs::is_symlink(status)) {
      fs::remove(directory);
    } else if (fs::is_directory(status)) {
      return;
    }
    fs::create_directory(directory);
  }

  fs::path target_;
  std::map<fs::path, DirectoryHold> held_;
};

}  // namespace

// A link at the destination is removed itself: following it would write outside the target
// directory.
void clearDestination(const fs::path& path) {
  if (fs::exists(fs::symlink_status(path))) fs::remove(path);
}

bool extractFile(const ResourceFinder& resources, MessageChannels& channels,
                 std::uint32_t resourceId, const fs::path& destination) {
  const std::unique_ptr<std::istream> content = openPayload(resources, resourceId);
  if (!content) {
    tellMissing(channels, resourceId, destination);
    return false;
  }
  NewFile file;
  createReplacing(file, destination);
  NoProgress progress;
  writeContent(*content, file, progress, Measure{});
  return true;
}

TableExtraction extractFileTable(const ResourceFinder& resources, MessageChannels& channels,
                                 const fs::path& target,
                                 const std::map<std::uint32_t, std::wstring>& files,
                                 ExtractionProgress& progress, const FileSizes* sizes) {
  // The whole table is judged before the first file is written, so a bad table writes nothing:
  // an unsafe name, or two entries that would be one file or need one path as file and
  // directory. Every check of the names belongs in refusedNames.
  const std::vector<RefusedName> refused = refusedNames(files);
  if (!refused.empty()) {
    const RefusedName& first = refused.front();
    return {TableExtraction::Outcome::refusedName, first.id, target / files.at(first.id), first};
  }

  const std::map<std::uint32_t, std::uint64_t> measures = measuresOf(resources, files, sizes);
  progress.begin(static_cast<unsigned>(files.size()), totalSize(measures));
  ParentDirectories parents(target);
  unsigned number = 0;
  std::uint64_t consumed = 0;
  Measure measure;
  measure.consumed = sizes ? nullptr : &consumed;
  for (const auto& [resourceId, name] : files) {
    if (!progress.beforeFile(++number)) return {TableExtraction::Outcome::cancelled, 0, {}};

    const fs::path relativePath = relativePathOf(name);
    const fs::path destination = target / relativePath;
    TableExtraction failed{TableExtraction::Outcome::complete, resourceId, destination};
    measure.current = measures.at(resourceId);
    try {
      parents.make(relativePath);
      const std::unique_ptr<std::istream> content =
          openPayload(resources, resourceId, measure.consumed ? &consumed : nullptr);
      if (!content) {
        // As the run always did: a missing resource leaves no stale file of an earlier run under
        // the entry's name.
        clearDestination(destination);
        tellMissing(channels, resourceId, destination);
        failed.outcome = TableExtraction::Outcome::missingResource;
        return failed;
      }
      NewFile file;
      createReplacing(file, destination);
      writeContent(*content, file, progress, measure);
      // Complete, however little of its measure the last block showed (an empty file has none).
      measure.before += measure.current;
      progress.whileWriting(measure.before);
      progress.fileExtracted(destination);
    } catch (const fs::filesystem_error& error) {
      failed.outcome = TableExtraction::Outcome::writeFailed;
      failed.error = error.code();
      failed.failedPath = error.path1().empty() ? destination : error.path1();
      return failed;
    } catch (const InvalidStream& error) {
      failed.outcome = TableExtraction::Outcome::damaged;
      failed.damage = describeDamage(error);
      return failed;
    }
  }
  return {};
}

std::string describeDamage(const std::exception& error) {
  namespace zlib = boost::iostreams::zlib;
  const auto* streamError = dynamic_cast<const InvalidStream*>(&error);
  if (streamError == nullptr) return "its compressed data cannot be read";
  const int code = streamError->zlibResult();
  if (code == zlib::buf_error) return "its compressed data ends before the file does";
  if (code == zlib::data_error) return "its compressed data is not valid";
  return "its compressed data cannot be inflated (code " + std::to_string(code) + ")";
}
