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
#include "payload/new_file.h"
#include "payload/windows_paths.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

namespace {

class NoProgress final : public ExtractionProgress {
 public:
  void begin(unsigned) override {}
  bool beforeFile(unsigned) override { return true; }
  void whileWriting() override {}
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

// Copies the inflated content into the file. The copy takes what the stream's buffer holds,
// and only then asks it for more, so a read that meets damaged data loses no more than the
// bytes the decompressor made in that read.
void writeContent(std::istream& content, NewFile& file, ExtractionProgress& progress) {
  std::streambuf& inflated = *content.rdbuf();
  std::vector<char> block(static_cast<std::size_t>(extractionCopySize));
  // sgetc asks the decompressor for more and lets its zlib_error pass; in_avail is then what
  // it delivered.
  while (inflated.sgetc() != std::char_traits<char>::eof()) {
    const std::streamsize count =
        inflated.sgetn(block.data(), std::min(inflated.in_avail(), extractionCopySize));
    file.write(block.data(), static_cast<std::size_t>(count));
    progress.whileWriting();
  }
  file.close();
}

std::unique_ptr<std::istream> openPayload(const ResourceFinder& resources,
                                          std::uint32_t resourceId) {
  return openCompressedResource(resources, payloadResourceType,
                                static_cast<std::uint16_t>(resourceId & 0xFFFFu));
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
  writeContent(*content, file, progress);
  return true;
}

TableExtraction extractFileTable(const ResourceFinder& resources, MessageChannels& channels,
                                 const fs::path& target,
                                 const std::map<std::uint32_t, std::wstring>& files,
                                 ExtractionProgress& progress) {
  // The whole table is judged before the first file is written, so a bad table writes nothing:
  // an unsafe name, or two entries that would be one file or need one path as file and
  // directory. Every check of the names belongs in refusedNames.
  const std::vector<RefusedName> refused = refusedNames(files);
  if (!refused.empty()) {
    const RefusedName& first = refused.front();
    return {TableExtraction::Outcome::refusedName, first.id, target / files.at(first.id), first};
  }

  progress.begin(static_cast<unsigned>(files.size()));
  ParentDirectories parents(target);
  unsigned number = 0;
  for (const auto& [resourceId, name] : files) {
    if (!progress.beforeFile(++number)) return {TableExtraction::Outcome::cancelled, 0, {}};

    const fs::path relativePath = relativePathOf(name);
    const fs::path destination = target / relativePath;
    TableExtraction failed{TableExtraction::Outcome::complete, resourceId, destination};
    try {
      parents.make(relativePath);
      const std::unique_ptr<std::istream> content = openPayload(resources, resourceId);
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
      writeContent(*content, file, progress);
    } catch (const fs::filesystem_error& error) {
      failed.outcome = TableExtraction::Outcome::writeFailed;
      failed.error = error.code();
      failed.failedPath = error.path1().empty() ? destination : error.path1();
      return failed;
    } catch (const boost::iostreams::zlib_error& error) {
      // Memory that runs out is no fault of the package.
      if (error.error() == boost::iostreams::zlib::mem_error) throw std::bad_alloc();
      failed.outcome = TableExtraction::Outcome::damaged;
      failed.damage = describeDamage(error);
      return failed;
    }
  }
  return {};
}

std::string describeDamage(const std::exception& error) {
  namespace zlib = boost::iostreams::zlib;
  const auto* zlibError = dynamic_cast<const boost::iostreams::zlib_error*>(&error);
  if (zlibError == nullptr) return "its compressed data cannot be read";
  const int code = zlibError->error();
  if (code == zlib::buf_error) return "its compressed data ends before the file does";
  if (code == zlib::data_error) return "its compressed data is not valid";
  return "its compressed data cannot be inflated (code " + std::to_string(code) + ")";
}
