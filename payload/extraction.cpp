#include "payload/extraction.h"

#include <stdexcept>

#include "ui/messages.h"

bool extractFile(const ResourceFinder& /*resources*/, MessageChannels& /*channels*/,
                 std::uint32_t /*resourceId*/, const boost::filesystem::path& /*destination*/) {
  throw std::logic_error("extraction not built yet");
}
