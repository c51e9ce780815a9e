#include "driver/command_line.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "ui/messages.h"

namespace po = boost::program_options;

namespace {

// The stub's two options; everything else on the command line belongs to the inner setup.
po::options_description optionTable() {
  const unsigned lineLength = po::options_description::m_default_line_length;
  po::options_description options(lineLength, lineLength / 2);
  options.add_options()                                                                //
      ("?", new po::untyped_value(/*zero_tokens=*/true), "Display command-line help")  //
      ("extract", po::wvalue<std::wstring>(), "The directory to extract files to.");
  return options;
}

std::vector<std::string> tokensOf(const std::string& text) {
#ifdef _WIN32
  return po::split_winmain(text);
#else
  return splitWindowsArguments(text);
#endif
}

}  // namespace

std::vector<std::string> splitWindowsArguments(const std::string& text) {
  std::vector<std::string> tokens;
  const auto isBlank = [](char c) { return std::isspace(c, std::locale::classic()); };
  auto at = text.begin();
  while (at != text.end() && isBlank(*at)) ++at;
  if (at == text.end()) return tokens;

  std::string token;
  bool quoted = false;
  // A quoted pair that closes on an empty token still makes a token.
  bool closedEmptyQuote = false;
  std::size_t backslashes = 0;
  for (; at != text.end(); ++at) {
    if (*at == '\\') {
      ++backslashes;
      continue;
    }
    if (*at == '"') {
      token.append(backslashes / 2, '\\');
      if (backslashes % 2 == 0) {
        closedEmptyQuote = quoted && token.empty();
        quoted = !quoted;
      } else {
        token += '"';
      }
      backslashes = 0;
      continue;
    }
    token.append(backslashes, '\\');
    backslashes = 0;
    if (isBlank(*at) && !quoted) {
      tokens.push_back(token);
      token.clear();
      closedEmptyQuote = false;
      while (at + 1 != text.end() && isBlank(*(at + 1))) ++at;
    } else {
      token += *at;
    }
  }
  token.append(backslashes, '\\');
  if (!token.empty() || quoted || closedEmptyQuote) tokens.push_back(token);
  return tokens;
}

CommandLineChoice parseCommandLine(MessageChannels& channels, const char* argumentText) {
  const po::options_description options = optionTable();
  const std::vector<std::string> tokens = tokensOf(argumentText);

  CommandLineChoice choice;
  bool helpAsked = false;
  try {
    po::variables_map map;
    // UTF-8 conversion off: the value is widened by the local 8-bit conversion, which under
    // the classic locale of the Windows runtime gives each byte the character of its code.
    po::store(po::command_line_parser(tokens).options(options).run(), map, /*utf8=*/false);
    po::notify(map);
    if (map.count("?") == 1) {
      helpAsked = true;
    } else if (map.size() == 1 && map.count("extract") == 1) {
      choice.extractMode = true;
      choice.extractDirectory = map["extract"].as<std::wstring>();
    }
  } catch (const po::error&) {
    // Whatever the two options cannot make sense of belongs to the inner setup, which receives
    // the whole text: normal mode, without a word.
    return CommandLineChoice{};
  }
  if (helpAsked) {
    report(channels, message::help, helpText());
    choice.helpShown = true;
  }
  return choice;
}

std::string helpText() {
  std::ostringstream text;
  text << optionTable() << "\n\n"
       << "All other options are passed directly to the inner setup."
       << "\n";
  return text.str();
}

std::string argumentTextOf(const char* commandLine, bool (*isLeadByte)(unsigned char)) {
  if (commandLine == nullptr) return {};
  const auto* at = reinterpret_cast<const unsigned char*>(commandLine);
  bool quoted = false;
  while (*at != 0 && (*at > ' ' || quoted)) {
    if (*at == '"') {
      quoted = !quoted;
    } else if (isLeadByte(*at) && at[1] != 0) {
      ++at;  // the trail byte is part of the character, whatever its code
    }
    ++at;
  }
  while (*at != 0 && *at <= ' ') ++at;
  return reinterpret_cast<const char*>(at);
}

std::vector<wchar_t> convertToWideBuffer(const AnsiDecoder& decoder, const char* pStringToConvert) {
  if (pStringToConvert == nullptr) {
    throw std::invalid_argument(message::nullStringToConvert);
  }
  const std::wstring wide = decoder.decode(pStringToConvert);
  if (wide.empty()) return {};
  std::vector<wchar_t> buffer(wide.begin(), wide.end());
  buffer.push_back(L'\0');
  return buffer;
}

std::optional<std::vector<wchar_t>> buildLaunchCommandLine(
    const AnsiDecoder& decoder, const boost::filesystem::path& launchPath,
    const char* argumentText) {
  const std::string text(argumentText);
  if (boost::algorithm::trim_copy(text, std::locale::classic()).empty()) return std::nullopt;

  // The untrimmed text: the inner setup receives exactly what the stub was given.
  std::vector<wchar_t> commandLine = convertToWideBuffer(decoder, argumentText);
  if (commandLine.empty()) commandLine.push_back(L'\0');
  const std::wstring prefix = L"\"" + launchPath.wstring() + L"\" ";
  commandLine.insert(commandLine.begin(), prefix.begin(), prefix.end());
  return commandLine;
}
