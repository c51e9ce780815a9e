#include "packager/configuration_writer.h"

#include <stdexcept>

std::string writeConfiguration(const SfxConfiguration& /*configuration*/) {
  throw std::logic_error("configuration writer not built yet");
}
