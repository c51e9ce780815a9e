// The stub's command line: its two options, the help text, and the inner setup's command line,
// which carries the stub's whole argument text unchanged.
#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <string>
#include <vector>

class MessageChannels;

/// What the command line asks of the run.
struct CommandLineChoice {
  bool helpShown = false;
  bool extractMode = false;
  std::wstring extractDirectory;
};

/// Parses the argument text; shows the help box when asked for it. A text that does not parse
/// against the stub's two options is normal mode, silently.
CommandLineChoice parseCommandLine(MessageChannels& channels, const std::wstring& argumentText);

/// The tokens of an argument text by the Windows rules of Boost's split_winmain (checked against
/// it under Wine), on both systems.
std::vector<std::wstring> splitWindowsArguments(const std::wstring& text);

/// The first of the package's quiet switches that the argument text holds as a whole argument
/// (split by the Windows rules, compared without regard to ASCII case: `/S` is `/s` but not
/// `/Src`), as the package spells it; none when it holds none.
std::optional<std::wstring> quietSwitchIn(const std::vector<std::wstring>& quietSwitches,
                                          const std::wstring& argumentText);

/// The help: the options' printout, a blank line and the note on pass-through options.
std::string helpText();

/// The argument text of a full process command line: the program's name, and the characters
/// of codes 1 to 32 after it, skipped.
std::wstring argumentTextOf(const wchar_t* commandLine);

/// The arguments the setup gets: the package's own (bakedArguments, may be empty), one blank and
/// the argument text; either alone when the other is blank (the argument text untrimmed).
std::wstring setupArgumentText(const std::wstring& bakedArguments,
                               const std::wstring& argumentText);

/// The inner setup's command line, writable and NUL-terminated: the quoted launch path, one
/// blank and setupArgumentText; none when both texts are blank.
std::optional<std::vector<wchar_t>> buildLaunchCommandLine(
    const boost::filesystem::path& launchPath, const std::wstring& bakedArguments,
    const std::wstring& argumentText);
