#include "payload/configuration.h"

#include <stdexcept>

#include "ui/messages.h"

void readConfiguration(std::istream& /*archive*/, std::map<std::uint32_t, std::wstring>& /*files*/,
                       std::wstring& /*targetDirectory*/, std::wstring& /*launchFile*/) {
  throw std::logic_error("configuration reader not built yet");
}

bool loadConfiguration(const ResourceFinder& resources, MessageChannels& channels,
                       std::map<std::uint32_t, std::wstring>& files,
                       std::wstring& targetDirectory, std::wstring& launchFile) {
  const std::unique_ptr<std::istream> archive =
      openCompressedResource(resources, configurationResourceType, configurationResourceName);
  if (!archive) {
    channels.debugOutput(
        formatMessage(message::missingConfigurationDebug, std::wstring(L"SFXCONFIGURATION")));
    return false;
  }
  readConfiguration(*archive, files, targetDirectory, launchFile);
  return true;
}
