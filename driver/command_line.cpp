#include "driver/command_line.h"

#include <algorithm>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <sstream>

#include "report/messages.h"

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

// White space of the classic locale: blank, tab, line feed, vertical tab, form feed, carriage
// return. No other character separates arguments or makes a text blank, whatever its class.
bool isBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::vector<std::wstring> tokensOf(const std::wstring& text) {
#ifdef _WIN32
  return po::split_winmain(text);
#else
  return splitWindowsArguments(text);
#endif
}

wchar_t asciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

bool equalIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

std::optional<std::wstring> quietSwitchIn(const std::vector<std::wstring>& quietSwitches,
                                          const std::wstring& argumentText) {
  if (quietSwitches.empty()) return std::nullopt;
  const std::vector<std::wstring> tokens = tokensOf(argumentText);
  for (const std::wstring& quietSwitch : quietSwitches) {
    for (const std::wstring& token : tokens)
      if (equalIgnoringAsciiCase(token, quietSwitch)) return quietSwitch;
  }
  return std::nullopt;
}

std::vector<std::wstring> splitWindowsArguments(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  auto at = text.begin();
  while (at != text.end() && isBlank(*at)) ++at;
  if (at == text.end()) return tokens;

  std::wstring token;
  bool quoted = false;
  // A quoted pair that closes on an empty token still makes a token.
  bool closedEmptyQuote = false;
  std::size_t backslashes = 0;
  for (; at != text.end(); ++at) {
    if (*at == L'\\') {
      ++backslashes;
      continue;
    }
    if (*at == L'"') {
      token.append(backslashes / 2, L'\\');
      if (backslashes % 2 == 0) {
        closedEmptyQuote = quoted && token.empty();
        quoted = !quoted;
      } else {
        token += L'"';
      }
      backslashes = 0;
      continue;
    }
    token.append(backslashes, L'\\');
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
  token.append(backslashes, L'\\');
  if (!token.empty() || quoted || closedEmptyQuote) tokens.push_back(token);
  return tokens;
}

CommandLineChoice parseCommandLine(MessageChannels& channels, const std::wstring& argumentText) {
  const po::options_description options = optionTable();
  const std::vector<std::wstring> tokens = tokensOf(argumentText);

  CommandLineChoice choice;
  bool helpAsked = false;
  try {
    po::variables_map map;
    // The wide parser hands its tokens through UTF-8, encoding each code unit on its own, so the
    // value comes back code unit for code unit: surrogate pairs, and lone surrogates, included.
    po::store(po::wcommand_line_parser(tokens).options(options).run(), map);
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

std::wstring argumentTextOf(const wchar_t* commandLine) {
  if (commandLine == nullptr) return {};
  const wchar_t* at = commandLine;
  bool quoted = false;
  while (*at != L'\0' && (*at > L' ' || quoted)) {
    if (*at == L'"') quoted = !quoted;
    ++at;
  }
  while (*at != L'\0' && *at <= L' ') ++at;
  return at;
}

std::wstring setupArgumentText(const std::wstring& bakedArguments,
                               const std::wstring& argumentText) {
  const bool noneGiven = std::all_of(argumentText.begin(), argumentText.end(), isBlank);
  if (bakedArguments.empty()) return noneGiven ? std::wstring() : argumentText;
  // The untrimmed text: the inner setup receives exactly what the stub was given, after the
  // package's own arguments.
  return noneGiven ? bakedArguments : bakedArguments + L" " + argumentText;
}

std::optional<std::vector<wchar_t>> buildLaunchCommandLine(
    const boost::filesystem::path& launchPath, const std::wstring& bakedArguments,
    const std::wstring& argumentText) {
  const std::wstring arguments = setupArgumentText(bakedArguments, argumentText);
  if (arguments.empty()) return std::nullopt;

  const std::wstring commandLine = L"\"" + launchPath.wstring() + L"\" " + arguments;
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  return buffer;
}
