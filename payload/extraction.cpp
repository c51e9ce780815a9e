#include "payload/extraction.h"

#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <fstream>
#include <ios>
#include <memory>

#include "ui/messages.h"

namespace fs = boost::filesystem;

namespace {

// The cause of the last failed file operation as the C library left it; a stream that failed
// without telling why still fails as an input/output error.
boost::system::error_code lastFileError() {
  const int code = errno != 0 ? errno : EIO;
  return boost::system::error_code(code, boost::system::generic_category());
}

[[noreturn]] void throwFileError(const char* what, const fs::path& destination) {
  throw fs::filesystem_error(what, destination, lastFileError());
}

// The output file as a Boost.Iostreams sink that throws when the file takes fewer bytes than it
// was given. Copying straight into the std::ostream would spin for ever on a stream that
// accepts nothing (the library's copy retries a short write without end), and a full disk
// would pass for success.
class CheckedFileSink {
 public:
  using char_type = char;
  using category = boost::iostreams::sink_tag;

  CheckedFileSink(std::ofstream& file, const fs::path& destination)
      : file_(&file), destination_(&destination) {}

  std::streamsize write(const char* bytes, std::streamsize count) {
    errno = 0;
    file_->write(bytes, count);
    if (!*file_) throwFileError(message::cannotWriteFile, *destination_);
    return count;
  }

 private:
  std::ofstream* file_;
  const fs::path* destination_;
};

}  // namespace

// A link at the destination is removed itself: following it would write outside the target
// directory.
void clearDestination(const fs::path& path) {
  if (fs::exists(fs::symlink_status(path))) fs::remove(path);
}

bool extractFile(const ResourceFinder& resources, MessageChannels& channels,
                 std::uint32_t resourceId, const fs::path& destination) {
  const std::unique_ptr<std::istream> content = openCompressedResource(
      resources, payloadResourceType, static_cast<std::uint16_t>(resourceId & 0xFFFFu));
  if (!content) {
    channels.debugOutput(formatMessage(message::missingPayloadDebug, resourceId, destination));
    return false;
  }

  clearDestination(destination);

  errno = 0;
  std::ofstream file(destination.c_str(), std::ios_base::out | std::ios_base::binary);
  if (!file.is_open()) throwFileError(message::cannotCreateFile, destination);

  boost::iostreams::copy(*content, CheckedFileSink(file, destination));

  // The last buffered bytes reach the disk only here, so a full disk may show only now.
  errno = 0;
  file.close();
  if (!file) throwFileError(message::cannotWriteFile, destination);
  return true;
}
