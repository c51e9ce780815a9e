#include "driver/command_line.h"

#include <stdexcept>

#include "ui/messages.h"

CommandLineChoice parseCommandLine(MessageChannels& /*channels*/, const char* /*argumentText*/) {
  return {};
}

std::string helpText() { return {}; }

std::string argumentTextOf(const char* commandLine, bool (* /*isLeadByte*/)(unsigned char)) {
  return commandLine ? commandLine : "";
}

std::vector<wchar_t> convertToWideBuffer(const AnsiDecoder& decoder, const char* pStringToConvert) {
  if (pStringToConvert == nullptr) {
    throw std::invalid_argument(message::nullStringToConvert);
  }
  std::wstring wide = decoder.decode(pStringToConvert);
  std::vector<wchar_t> buffer(wide.begin(), wide.end());
  buffer.push_back(L'\0');
  return buffer;
}

std::optional<std::vector<wchar_t>> buildLaunchCommandLine(
    const AnsiDecoder& /*decoder*/, const boost::filesystem::path& /*launchPath*/,
    const char* /*argumentText*/) {
  return std::nullopt;
}
