#include "driver/command_line.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "report/messages.h"

namespace {

// The stub's two options; everything else on the command line belongs to the inner setup.
constexpr std::wstring_view helpOption = L"?";
constexpr std::wstring_view extractOption = L"extract";

// White space of the classic locale: blank, tab, line feed, vertical tab, form feed, carriage
// return. No other character separates arguments or makes a text blank, whatever its class.
bool isBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

std::vector<std::wstring> tokensOf(const std::wstring& text) { return splitWindowsArguments(text); }

// The option a long name stands for: the option itself, or the one option whose name it starts
// (so `--ext` is `--extract`); none for an unknown name or one that starts both.
std::optional<std::wstring_view> optionNamed(std::wstring_view name) {
  const std::wstring_view options[] = {helpOption, extractOption};
  for (const std::wstring_view option : options)
    if (name == option) return option;
  std::optional<std::wstring_view> started;
  for (const std::wstring_view option : options) {
    if (option.substr(0, name.size()) != name) continue;
    if (started) return std::nullopt;
    started = option;
  }
  return started;
}

// What the tokens ask of the stub, or none when any token does not parse against its options.
// The options are long (`--name`, `--name=value`, or `--extract` with its value in the next
// token, whatever that looks like); a token of one dash and more is a short option, which the
// stub has none of; `--` ends the options; other tokens are the setup's and not looked at.
// Each option at most once.
std::optional<CommandLineChoice> chosenBy(const std::vector<std::wstring>& tokens) {
  CommandLineChoice choice;
  bool helpAsked = false;
  for (auto at = tokens.begin(); at != tokens.end(); ++at) {
    const std::wstring_view token = *at;
    if (token == L"--") break;
    if (token.size() < 2 || token[0] != L'-') continue;
    if (token[1] != L'-') return std::nullopt;
    const std::wstring_view nameAndValue = token.substr(2);
    const std::size_t equals = nameAndValue.find(L'=');
    const std::optional<std::wstring_view> option = optionNamed(nameAndValue.substr(0, equals));
    if (!option) return std::nullopt;
    const bool adjacent = equals != std::wstring_view::npos;
    if (*option == helpOption) {
      if (adjacent || helpAsked) return std::nullopt;
      helpAsked = true;
      continue;
    }
    if (choice.extractMode) return std::nullopt;
    if (adjacent) {
      // `--extract=` gives no value at all.
      if (equals + 1 == nameAndValue.size()) return std::nullopt;
      choice.extractDirectory = nameAndValue.substr(equals + 1);
    } else {
      if (std::next(at) == tokens.end()) return std::nullopt;
      choice.extractDirectory = *++at;
    }
    choice.extractMode = true;
  }
  if (helpAsked) return CommandLineChoice{true, false, {}};
  return choice;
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
  // Whatever the two options cannot make sense of belongs to the inner setup, which receives
  // the whole text: normal mode, without a word.
  const std::optional<CommandLineChoice> choice = chosenBy(tokensOf(argumentText));
  if (!choice) return CommandLineChoice{};
  if (choice->helpShown) report(channels, message::help, helpText());
  return *choice;
}

std::string helpText() {
  // The options' printout, each name with its value and then its description, in the columns
  // the help has always had.
  return "  --?                   Display command-line help\n"
         "  --extract arg         The directory to extract files to.\n"
         "\n\n"
         "All other options are passed directly to the inner setup.\n";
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
