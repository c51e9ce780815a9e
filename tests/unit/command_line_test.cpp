/*
 * Checks the way of a command line through the stub: the program name is cut off, the rest is
 * parsed for the stub's own two options, and the launch command line for the inner setup is built
 * from the text as typed. The parser is driven by a table of texts and outcomes, the splitting and
 * building functions by tables inside their tests. Boxes and debug texts go to recording channels,
 * so that a test can also see that nothing was shown. The last test runs the whole driver on a
 * fake platform to show where help ends the run and where a failed parse lets it go on.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fakes.h"

namespace {

// One text and the whole outcome expected of it. Outside extract mode the directory is expected to
// be empty, also when the text named one beside the help option.
struct ParseCase {
  const wchar_t* argumentText;
  bool helpShown;
  bool extractMode;
  const wchar_t* extractDirectory;
};

// The outcomes below leave the argument text empty; with() fills it in for each row.
constexpr ParseCase help{L"", true, false, L""};
constexpr ParseCase normal{L"", false, false, L""};
constexpr ParseCase extract(const wchar_t* directory) { return {L"", false, true, directory}; }
// The outcome comes by value, so filling in the text changes a copy and the shared constants stay
// as they are.
constexpr ParseCase with(const wchar_t* argumentText, ParseCase outcome) {
  outcome.argumentText = argumentText;
  return outcome;
}

// The rows fix an order of precedence: a text that fails to parse is normal mode even with help in
// it (--? -s), help wins over extraction (--extract=D --?), and extraction comes last.
const ParseCase parseCases[] = {
    with(L"", normal),
    with(L"   \t ", normal),
    // Help, also beside positional tokens or the other option.
    with(L"--?", help),
    with(L"--? /q", help),
    with(L"/q --?", help),
    with(L"--? --extract=D", help),
    with(L"--extract=D --?", help),
    // Extract mode, with every spelling of the option and its value.
    with(L"--extract=D", extract(L"D")),
    with(L"--extract D", extract(L"D")),
    with(L"--ext=D", extract(L"D")),
    with(L"--e D", extract(L"D")),
    with(L"  --extract=D  ", extract(L"D")),
    with(L"--extract=D /q", extract(L"D")),
    with(L"/q --extract=D", extract(L"D")),
    with(L"NAME=value --extract=D", extract(L"D")),
    with(L"--extract \"C:\\Program Files\\Out\"", extract(L"C:\\Program Files\\Out")),
    with(L"--extract=\"C:\\Program Files\\Out\"", extract(L"C:\\Program Files\\Out")),
    with(L"--extract=%TEMP%\\x", extract(L"%TEMP%\\x")),
    with(L"--extract=\"a\\\"b\"", extract(L"a\"b")),
    // Every code unit as given: no code page in between, surrogates (paired or not) untouched,
    // and no white space but the classic locale's.
    with(L"--extract=C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b",
         extract(L"C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b")),
    with(L"--extract \"\u0391\u03b8\u03ae\u03bd\u03b1 \u6771\u4eac\"",
         extract(L"\u0391\u03b8\u03ae\u03bd\u03b1 \u6771\u4eac")),
    with(L"--extract=\U0001F600\U00020000", extract(L"\U0001F600\U00020000")),
    with(L"--extract=a\xD800"
         L"b\xDC00",
         extract(L"a\xD800"
                 L"b\xDC00")),
    with(L"--extract=\u00e9\u0080\u00ff\u20ac", extract(L"\u00e9\u0080\u00ff\u20ac")),
    with(L"--extract a\u00a0b\u3000c\u0085d\u2028e", extract(L"a\u00a0b\u3000c\u0085d\u2028e")),
    // Positional tokens only: the stub has nothing to do with them.
    with(L"/?", normal),
    with(L"/S", normal),
    with(L"/qn", normal),
    with(L"NAME=value", normal),
    with(L"\u3000--?", normal),
    // Every parse failure is normal mode.
    with(L"-?", normal),
    with(L"-s", normal),
    with(L"-e D", normal),
    with(L"--quiet", normal),
    with(L"--EXTRACT=D", normal),
    with(L"--Extract=D", normal),
    with(L"--extract", normal),
    with(L"--extract=", normal),
    with(L"--extract=D --extract=E", normal),
    with(L"--extract=D --extract=D", normal),
    with(L"--? --?", normal),
    with(L"--?=x", normal),
    with(L"--? -s", normal),
    with(L"-s --?", normal),
    with(L"--extract=D -s", normal),
    with(L"-- --extract=D", normal),
    with(L"-- --?", normal),
    // The value after a blank is the next token whatever it looks like, an option too.
    with(L"--extract --?", extract(L"--?")),
    with(L"--extract -s", extract(L"-s")),
    with(L"--extract --extract", extract(L"--extract")),
    with(L"--extract --", extract(L"--")),
    with(L"--extract \"\"", extract(L"")),
    with(L"--extract=D=E", extract(L"D=E")),
    with(L"--extract==D", extract(L"=D")),
    // Any start of the name: the stub has no other option that starts alike.
    with(L"--ex=D", extract(L"D")),
    with(L"--extrac D", extract(L"D")),
    with(L"--e=D", extract(L"D")),
    // Positional tokens after, and what follows the end of options, are the setup's.
    with(L"--extract D E", extract(L"D")),
    with(L"--extract=D --", extract(L"D")),
    with(L"--extract=D -- --x", extract(L"D")),
    with(L"--? -- -s", help),
    with(L"--? x y", help),
    with(L"-", normal),
    with(L"--", normal),
    with(L"- --?", help),
    // Names it does not know, or knows only in part, make it the setup's.
    with(L"--extractX=D", normal),
    with(L"--x", normal),
    with(L"--x --extract=D", normal),
    with(L"--extract=D --x=1", normal),
    with(L"---extract=D", normal),
    with(L"--=D", normal),
    with(L"--?x", normal),
    with(L"--?? ", normal),
    with(L"--?extract=D", normal),
    with(L"-- -s", normal),
    with(L"--e D --e E", normal),
    with(L"--? --e D --? ", normal),
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ParseCase.
// Printing through PrintToString escapes blanks and unusual code units, which would be hard to
// tell apart in a failure message otherwise.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << testing::PrintToString(std::wstring(c.argumentText));
}

class ParseCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, ChoosesTheModeAndShowsHelpOnlyWhenAsked) {
  const ParseCase& expected = GetParam();
  RecordingChannels channels;
  const CommandLineChoice choice = parseCommandLine(channels, expected.argumentText);
  EXPECT_EQ(choice.helpShown, expected.helpShown);
  EXPECT_EQ(choice.extractMode, expected.extractMode);
  EXPECT_EQ(choice.extractDirectory, expected.extractDirectory);
  // Help is one box and each other outcome none, so a parse failure must stay silent: the options
  // may be meant for the setup.
  if (expected.helpShown) {
    // Fatal on a wrong count, because the lines below index the first box.
    ASSERT_EQ(channels.boxes.size(), 1u);
    EXPECT_TRUE(channels.boxes[0].narrow);
    EXPECT_EQ(channels.boxes[0].text, widenBytes(helpText()));
    EXPECT_EQ(channels.boxes[0].caption, L"Command-line options");
    EXPECT_EQ(channels.boxes[0].style, BoxStyle::information);
  } else {
    EXPECT_TRUE(channels.boxes.empty());
  }
  EXPECT_TRUE(channels.debugTexts.empty());
}

// No name generator is given, so gtest numbers the tests by their place in the table; the text
// itself appears through PrintTo.
INSTANTIATE_TEST_SUITE_P(ArgumentTexts, ParseCommandLine, testing::ValuesIn(parseCases));

TEST(HelpText, IsThePrintoutOfBothOptionsAndTheNote) {
  EXPECT_EQ(helpText(),
            "  --?                   Display command-line help\n"
            "  --extract arg         The directory to extract files to.\n"
            "\n"
            "\n"
            "All other options are passed directly to the inner setup.\n");
}

// Backslashes are special only in front of a quote: there each pair gives one backslash, and an
// odd one left over makes the quote literal. So a\\"b c" is the single token a\b c, since the
// quote after the pair opens a quoted part, while a\\\"b becomes a\"b. Quotes may open and close
// inside a token, an empty pair makes an empty token, and a quote left open ends with the text.
TEST(SplitWindowsArguments, FollowsTheWindowsArgumentRules) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> tokens;
  };
  const Case cases[] = {
      {L"", {}},
      {L" \t\n ", {}},
      {L"  a  b\tc ", {L"a", L"b", L"c"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"a\"b c\"d", {L"ab cd"}},
      {L"\"\"", {L""}},
      {L"a \"\" b", {L"a", L"", L"b"}},
      {L"\"", {L""}},
      {L"a\\b\\\\c", {L"a\\b\\\\c"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\"b c", {L"a\"b", L"c"}},
      {L"a\\\\\\\"b", {L"a\\\"b"}},
      {L"\"C:\\Program Files\\\\\"", {L"C:\\Program Files\\"}},
      {L"a\\", {L"a\\"}},
      // Only the classic locale's white space separates.
      {L"\u00a0 \u3000\u2028\u0085 \U0001F600", {L"\u00a0", L"\u3000\u2028\u0085", L"\U0001F600"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitWindowsArguments(c.text), c.tokens) << testing::PrintToString(c.text);
  }
}

// Calls buildLaunchCommandLine and turns its buffer into a string that the tables can compare; no
// buffer becomes nullopt. The order of the last two arguments differs from the function under
// test, which takes the package's arguments before the typed text, so that most callers here can
// leave them out.
std::optional<std::wstring> launchCommandLine(const wchar_t* launchPath,
                                              const std::wstring& argumentText,
                                              const std::wstring& bakedArguments = L"") {
  const auto buffer =
      buildLaunchCommandLine(boost::filesystem::path(launchPath), bakedArguments, argumentText);
  if (!buffer) return std::nullopt;
  // Exactly one NUL, at the end.
  EXPECT_FALSE(buffer->empty());
  EXPECT_EQ(buffer->back(), L'\0');
  // wcslen stops at the first NUL, so a NUL inside the text would make it shorter than the buffer
  // less its terminator.
  EXPECT_EQ(std::wcslen(buffer->data()), buffer->size() - 1);
  return std::wstring(buffer->data());
}

// Text of nothing but the classic locale's blanks yields no command line at all. Otherwise one
// space joins the quoted path and the text, and the text keeps its own blanks: two spaces before
// /q give three after the path.
TEST(BuildLaunchCommandLine, QuotesThePathAndPassesTheWholeTextAsTyped) {
  struct Case {
    const wchar_t* launchPath;
    std::wstring argumentText;
    std::optional<std::wstring> commandLine;
  };
  const Case cases[] = {
      {L"C:\\T\\setup.exe", L"", std::nullopt},
      {L"C:\\T\\setup.exe", L" \t\n\v\f\r ", std::nullopt},
      {L"C:\\T\\setup.exe", L"/qn  ", L"\"C:\\T\\setup.exe\" /qn  "},
      {L"C:\\T\\setup.exe", L"  /q", L"\"C:\\T\\setup.exe\"   /q"},
      {L"C:\\T\\setup.exe", L"/d=\"C:\\a b\\\\\" \\\"x\\\" \\\\",
       L"\"C:\\T\\setup.exe\" /d=\"C:\\a b\\\\\" \\\"x\\\" \\\\"},
      {L"C:\\T\\setup.exe", L"--? -s", L"\"C:\\T\\setup.exe\" --? -s"},
      {L"C:\\T\\setup.exe", L"--extract", L"\"C:\\T\\setup.exe\" --extract"},
      {L"C:\\Program Files\\My App\\setup.exe", L"/q",
       L"\"C:\\Program Files\\My App\\setup.exe\" /q"},
      // White space of other classes is text, not blank.
      {L"C:\\T\\setup.exe", L"\u00a0", L"\"C:\\T\\setup.exe\" \u00a0"},
      {L"C:\\T\\setup.exe", L"\u3000\u2028", L"\"C:\\T\\setup.exe\" \u3000\u2028"},
      // Every code unit as given, surrogates paired or not.
      {L"C:\\T\\setup.exe", L"/D=C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\App",
       L"\"C:\\T\\setup.exe\" /D=C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\App"},
      {L"C:\\\u03a3\\\u4e2d.exe", L"\U0001F600 \xD83D x\xDE00",
       L"\"C:\\\u03a3\\\u4e2d.exe\" \U0001F600 \xD83D x\xDE00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launchCommandLine(c.launchPath, c.argumentText), c.commandLine)
        << testing::PrintToString(c.argumentText);
  }
}

// The package's arguments alone are enough for a command line, and blank typed text then adds
// nothing, not even a trailing space. Text that is not blank follows after one space with its
// blanks kept, so /qn and "  x  " give three spaces between them.
TEST(BuildLaunchCommandLine, ThePackagesArgumentsGoBeforeThePersonsText) {
  const struct {
    const wchar_t* baked;
    std::wstring argumentText;
    std::optional<std::wstring> commandLine;
  } cases[] = {
      {L"", L"", std::nullopt},
      {L"/qn", L"", L"\"C:\\T\\setup.exe\" /qn"},
      {L"/qn", L" \t ", L"\"C:\\T\\setup.exe\" /qn"},
      {L"/qn", L"/l*v log.txt", L"\"C:\\T\\setup.exe\" /qn /l*v log.txt"},
      {L"/qn", L"  x  ", L"\"C:\\T\\setup.exe\" /qn   x  "},
      {L"", L" x", L"\"C:\\T\\setup.exe\"  x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launchCommandLine(L"C:\\T\\setup.exe", c.argumentText, c.baked), c.commandLine)
        << testing::PrintToString(std::wstring(c.baked)) << " "
        << testing::PrintToString(c.argumentText);
  }
}

// The name ends at the first code up to 32 outside quotes, and each quote switches quoting on or
// off, also in the middle of the name. In "C:\a b"c" d" e the blanks before b and d are quoted, so
// the name runs to the last blank and e is left. Codes up to 32 after the name are skipped, and
// the rest is kept with its trailing blanks. Text directly behind a closing quote still belongs to
// the name, which is why /q is lost there.
TEST(ArgumentTextOf, DropsTheProgramNameAndTheCharactersAfterIt) {
  struct Case {
    const wchar_t* commandLine;
    const wchar_t* argumentText;
  };
  const Case cases[] = {
      {nullptr, L""},
      {L"", L""},
      {L"setup.exe", L""},
      {L"setup.exe   ", L""},
      {L"setup.exe /q", L"/q"},
      {L"setup.exe \t\x01\x1f /q  \t", L"/q  \t"},
      {L"setup.exe\t/q", L"/q"},
      {L"setup.exe\x01/q", L"/q"},
      {L"setup.exe /q \"a b\"", L"/q \"a b\""},
      {L"\"C:\\Program Files\\setup.exe\" /q", L"/q"},
      {L"\"C:\\Program Files\\setup.exe\"/q", L""},
      {L"\"C:\\a b\"c\" d\" e", L"e"},
      {L"\"C:\\unclosed quote /q", L""},
      {L" /q", L"/q"},
      // Characters above 127 are part of the name, quoted or not; only codes up to 32 end it.
      {L"pr\u00e9be.exe  x", L"x"},
      {L"C:\\\u00a0\\setup.exe \u00e9", L"\u00e9"},
      {L"\"C:\\pr\u00e9 be.exe\"  \t x", L"x"},
      {L"\u041f\u0430\u043a\u0435\u0442\u3000\u0085.exe /q", L"/q"},
      {L"\U0001F600.exe \U0001F600", L"\U0001F600"},
      {L"a\xD800\"b c\" d", L"d"},
  };
  for (const Case& c : cases) {
    // A string made from a null pointer is undefined behaviour, so the null case needs a label of
    // its own.
    EXPECT_EQ(argumentTextOf(c.commandLine), c.argumentText)
        << (c.commandLine ? testing::PrintToString(std::wstring(c.commandLine)) : "(null)");
  }
}

}  // namespace

namespace {

// The row --? -s contains help but fails to parse, so the run goes on to the configuration and
// ends with 2 like the other texts that are not understood.
TEST(RunWithCommandLine, HelpEndsTheRunBeforeTheConfigurationAndAFailedParseDoesNot) {
  struct Case {
    const wchar_t* argumentText;
    int exitCode;
    const wchar_t* caption;
  };
  const Case cases[] = {
      {L"--?", 0, L"Command-line options"},
      {L"--? /q", 0, L"Command-line options"},
      {L"--? -s", 2, L"Self-extractor not configured"},
      {L"-?", 2, L"Self-extractor not configured"},
      {L"/?", 2, L"Self-extractor not configured"},
  };
  for (const Case& c : cases) {
    // Each case gets a new platform without a configuration resource, so a run that gets past the
    // command line ends in the missing configuration's box, and boxes do not add up across cases.
    FakePlatform fake;
    EXPECT_EQ(fake.run(c.argumentText), c.exitCode) << c.argumentText;
    ASSERT_EQ(fake.channels.boxes.size(), 1u) << c.argumentText;
    EXPECT_EQ(fake.channels.boxes[0].caption, c.caption) << c.argumentText;
    // Only the configuration's lookup leaves a debug text: the help never gets that far.
    EXPECT_EQ(fake.channels.debugTexts.size(), c.exitCode == 0 ? 0u : 1u) << c.argumentText;
  }
}

}  // namespace
