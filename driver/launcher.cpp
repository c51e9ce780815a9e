#include "driver/launcher.h"

#include <boost/filesystem/operations.hpp>

#include "driver/command_line.h"
#include "ui/messages.h"

bool isWindowsAbsolute(const std::wstring& /*path*/) { return false; }

boost::filesystem::path launchPathOf(const std::wstring& launchFile,
                                     const boost::filesystem::path& targetPath) {
  return targetPath / launchFile;
}

int removeTargetDirectory(MessageChannels& /*channels*/,
                          const boost::filesystem::path& /*targetPath*/) {
  return exitCompleted;
}

int runInnerSetup(ProcessStarter& /*processes*/, MessageChannels& /*channels*/,
                  const AnsiDecoder& /*decoder*/, const SfxConfiguration& /*configuration*/,
                  const boost::filesystem::path& /*targetPath*/, const char* /*argumentText*/) {
  return exitCompleted;
}
