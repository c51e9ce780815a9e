#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/fakes.h"

namespace {

struct ParseCase {
  const char* argumentText;
  bool helpShown;
  bool extractMode;
  const wchar_t* extractDirectory;
};

constexpr ParseCase help{"", true, false, L""};
constexpr ParseCase normal{"", false, false, L""};
constexpr ParseCase extract(const wchar_t* directory) { return {"", false, true, directory}; }
constexpr ParseCase with(const char* argumentText, ParseCase outcome) {
  outcome.argumentText = argumentText;
  return outcome;
}

const ParseCase parseCases[] = {
    with("", normal),
    with("   \t ", normal),
    // Help, also beside positional tokens or the other option.
    with("--?", help),
    with("--? /q", help),
    with("/q --?", help),
    with("--? --extract=D", help),
    with("--extract=D --?", help),
    // Extract mode, with every spelling of the option and its value.
    with("--extract=D", extract(L"D")),
    with("--extract D", extract(L"D")),
    with("--ext=D", extract(L"D")),
    with("--e D", extract(L"D")),
    with("  --extract=D  ", extract(L"D")),
    with("--extract=D /q", extract(L"D")),
    with("/q --extract=D", extract(L"D")),
    with("NAME=value --extract=D", extract(L"D")),
    with("--extract \"C:\\Program Files\\Out\"", extract(L"C:\\Program Files\\Out")),
    with("--extract=\"C:\\Program Files\\Out\"", extract(L"C:\\Program Files\\Out")),
    with("--extract=%TEMP%\\x", extract(L"%TEMP%\\x")),
    with("--extract=\"a\\\"b\"", extract(L"a\"b")),
    // Positional tokens only: the stub has nothing to do with them.
    with("/?", normal),
    with("/S", normal),
    with("/qn", normal),
    with("NAME=value", normal),
    // Every parse failure is normal mode.
    with("-?", normal),
    with("-s", normal),
    with("-e D", normal),
    with("--quiet", normal),
    with("--EXTRACT=D", normal),
    with("--Extract=D", normal),
    with("--extract", normal),
    with("--extract=", normal),
    with("--extract=D --extract=E", normal),
    with("--extract=D --extract=D", normal),
    with("--? --?", normal),
    with("--?=x", normal),
    with("--? -s", normal),
    with("-s --?", normal),
    with("--extract=D -s", normal),
    with("-- --extract=D", normal),
    with("-- --?", normal),
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << '"' << c.argumentText << '"'; }

class ParseCommandLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, ChoosesTheModeAndShowsHelpOnlyWhenAsked) {
  const ParseCase& expected = GetParam();
  RecordingChannels channels;
  const CommandLineChoice choice = parseCommandLine(channels, expected.argumentText);
  EXPECT_EQ(choice.helpShown, expected.helpShown);
  EXPECT_EQ(choice.extractMode, expected.extractMode);
  EXPECT_EQ(choice.extractDirectory, expected.extractDirectory);
  if (expected.helpShown) {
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

INSTANTIATE_TEST_SUITE_P(ArgumentTexts, ParseCommandLine, testing::ValuesIn(parseCases));

TEST(HelpText, IsThePrintoutOfBothOptionsAndTheNote) {
  EXPECT_EQ(helpText(),
            "  --?                   Display command-line help\n"
            "  --extract arg         The directory to extract files to.\n"
            "\n"
            "\n"
            "All other options are passed directly to the inner setup.\n");
}

// The Windows runtime's classic locale converts each byte to the character of its code; glibc's
// refuses bytes above 127. This stands in for the Windows one while a test runs.
class ByteWideningCodecvt final : public std::codecvt<wchar_t, char, std::mbstate_t> {
 protected:
  result do_in(std::mbstate_t&, const char* from, const char* fromEnd, const char*& fromNext,
               wchar_t* to, wchar_t* toEnd, wchar_t*& toNext) const override {
    while (from != fromEnd && to != toEnd) *to++ = static_cast<unsigned char>(*from++);
    fromNext = from;
    toNext = to;
    return from == fromEnd ? ok : partial;
  }
  bool do_always_noconv() const noexcept override { return false; }
  int do_encoding() const noexcept override { return 1; }
  int do_max_length() const noexcept override { return 1; }
};

class WindowsClassicLocale {
 public:
  WindowsClassicLocale()
      : previous_(
            std::locale::global(std::locale(std::locale::classic(), new ByteWideningCodecvt))) {}
  ~WindowsClassicLocale() { std::locale::global(previous_); }
  WindowsClassicLocale(const WindowsClassicLocale&) = delete;
  WindowsClassicLocale& operator=(const WindowsClassicLocale&) = delete;

 private:
  std::locale previous_;
};

TEST(ParseCommandLine, ExtractValueBytesBecomeTheCharactersOfTheSameCode) {
  const WindowsClassicLocale locale;
  struct Case {
    const char* argumentText;
    std::wstring directory;
  };
  const Case cases[] = {
      {"--extract=C:\\Caf\xe9", L"C:\\Caf\u00e9"},
      {"--extract=\x80\xa0\xff", L"\u0080\u00a0\u00ff"},
      // Not read as UTF-8: the two bytes of an encoded e-acute stay two characters.
      {"--extract=\xc3\xa9", L"\u00c3\u00a9"},
  };
  for (const Case& c : cases) {
    RecordingChannels channels;
    const CommandLineChoice choice = parseCommandLine(channels, c.argumentText);
    EXPECT_TRUE(choice.extractMode) << c.argumentText;
    EXPECT_EQ(choice.extractDirectory, c.directory) << c.argumentText;
  }
}

TEST(SplitWindowsArguments, FollowsTheWindowsArgumentRules) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"", {""}},
      {"a\\b\\\\c", {"a\\b\\\\c"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b c", {"a\"b", "c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"C:\\Program Files\\\\\"", {"C:\\Program Files\\"}},
      {"a\\", {"a\\"}},
      {"\xa0 \xe9", {"\xa0", "\xe9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitWindowsArguments(c.text), c.tokens) << c.text;
  }
}

std::optional<std::wstring> launchCommandLine(const AnsiDecoder& decoder, const wchar_t* launchPath,
                                              const char* argumentText) {
  const auto buffer =
      buildLaunchCommandLine(decoder, boost::filesystem::path(launchPath), argumentText);
  if (!buffer) return std::nullopt;
  // Exactly one NUL, at the end.
  EXPECT_FALSE(buffer->empty());
  EXPECT_EQ(buffer->back(), L'\0');
  EXPECT_EQ(std::wcslen(buffer->data()), buffer->size() - 1);
  return std::wstring(buffer->data());
}

TEST(BuildLaunchCommandLine, QuotesThePathAndPassesTheWholeTextAsTyped) {
  struct Case {
    const wchar_t* launchPath;
    const char* argumentText;
    std::optional<std::wstring> commandLine;
  };
  const Case cases[] = {
      {L"C:\\T\\setup.exe", "", std::nullopt},
      {L"C:\\T\\setup.exe", " \t\n\v\f\r ", std::nullopt},
      {L"C:\\T\\setup.exe", "/qn  ", L"\"C:\\T\\setup.exe\" /qn  "},
      {L"C:\\T\\setup.exe", "  /q", L"\"C:\\T\\setup.exe\"   /q"},
      {L"C:\\T\\setup.exe", "/d=\"C:\\a b\\\\\" \\\"x\\\" \\\\",
       L"\"C:\\T\\setup.exe\" /d=\"C:\\a b\\\\\" \\\"x\\\" \\\\"},
      {L"C:\\T\\setup.exe", "--? -s", L"\"C:\\T\\setup.exe\" --? -s"},
      {L"C:\\T\\setup.exe", "--extract", L"\"C:\\T\\setup.exe\" --extract"},
      {L"C:\\Program Files\\My App\\setup.exe", "/q",
       L"\"C:\\Program Files\\My App\\setup.exe\" /q"},
      // A no-break space is not white space in the classic locale.
      {L"C:\\T\\setup.exe", "\xa0", L"\"C:\\T\\setup.exe\" \u00a0"},
      {L"C:\\T\\setup.exe", "/d=\xe9", L"\"C:\\T\\setup.exe\" /d=\u00e9"},
  };
  const Latin1Decoder decoder;
  for (const Case& c : cases) {
    EXPECT_EQ(launchCommandLine(decoder, c.launchPath, c.argumentText), c.commandLine)
        << c.argumentText;
  }
}

class NothingDecoder final : public AnsiDecoder {
 public:
  std::wstring decode(const std::string&) const override { return {}; }
};

TEST(BuildLaunchCommandLine, TextThatConvertsToNothingLeavesThePrefixAlone) {
  EXPECT_EQ(launchCommandLine(NothingDecoder{}, L"C:\\T\\setup.exe", "/q"),
            std::wstring(L"\"C:\\T\\setup.exe\" "));
}

TEST(ConvertToWideBuffer, EndsInOneNulOrIsEmpty) {
  const Latin1Decoder decoder;
  EXPECT_EQ(convertToWideBuffer(decoder, "a\xe9 "),
            (std::vector<wchar_t>{L'a', L'\u00e9', L' ', L'\0'}));
  EXPECT_TRUE(convertToWideBuffer(decoder, "").empty());
  EXPECT_TRUE(convertToWideBuffer(NothingDecoder{}, "x").empty());
}

TEST(ConvertToWideBuffer, RejectsANullPointer) {
  try {
    convertToWideBuffer(Latin1Decoder{}, nullptr);
    FAIL() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Argument cannot be null: 'pStringToConvert'.");
  }
}

// Lead bytes as in code page 932.
bool isShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}
bool noLeadByte(unsigned char) { return false; }

TEST(ArgumentTextOf, DropsTheProgramNameAndTheCharactersAfterIt) {
  struct Case {
    const char* commandLine;
    bool (*isLeadByte)(unsigned char);
    const char* argumentText;
  };
  const Case cases[] = {
      {nullptr, noLeadByte, ""},
      {"", noLeadByte, ""},
      {"setup.exe", noLeadByte, ""},
      {"setup.exe   ", noLeadByte, ""},
      {"setup.exe /q", noLeadByte, "/q"},
      {"setup.exe \t\x01\x1f /q  \t", noLeadByte, "/q  \t"},
      {"setup.exe\t/q", noLeadByte, "/q"},
      {"setup.exe\x01/q", noLeadByte, "/q"},
      {"setup.exe /q \"a b\"", noLeadByte, "/q \"a b\""},
      {"\"C:\\Program Files\\setup.exe\" /q", noLeadByte, "/q"},
      {"\"C:\\Program Files\\setup.exe\"/q", noLeadByte, ""},
      {"\"C:\\a b\"c\" d\" e", noLeadByte, "e"},
      {"\"C:\\unclosed quote /q", noLeadByte, ""},
      {" /q", noLeadByte, "/q"},
      // Bytes above 127 are part of the name, quoted or not.
      {"pr\xe9"
       "be.exe  x",
       noLeadByte, "x"},
      {"C:\\\xa0\\setup.exe \xe9", noLeadByte, "\xe9"},
      {"\"C:\\pr\xe9 be.exe\"  \t x", noLeadByte, "x"},
      // A lead byte takes the next byte with it, even a blank or a quote.
      {"ab\x81 c.exe /q", isShiftJisLeadByte, "/q"},
      {"ab\x81 c.exe /q", noLeadByte, "c.exe /q"},
      {"a\x81\"b c", isShiftJisLeadByte, "c"},
      {"a\x81\"b c", noLeadByte, ""},
      {"\"a\x81\"\" c", isShiftJisLeadByte, "c"},
      // A lead byte at the very end takes nothing past the terminator.
      {"a\x81", isShiftJisLeadByte, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argumentTextOf(c.commandLine, c.isLeadByte), c.argumentText)
        << (c.commandLine ? c.commandLine : "(null)");
  }
}

}  // namespace

namespace {

TEST(RunWithCommandLine, HelpEndsTheRunBeforeTheConfigurationAndAFailedParseDoesNot) {
  struct Case {
    const char* argumentText;
    int exitCode;
    const wchar_t* caption;
  };
  const Case cases[] = {
      {"--?", 0, L"Command-line options"},
      {"--? /q", 0, L"Command-line options"},
      {"--? -s", 2, L"Self-extractor not configured"},
      {"-?", 2, L"Self-extractor not configured"},
      {"/?", 2, L"Self-extractor not configured"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    EXPECT_EQ(fake.run(c.argumentText), c.exitCode) << c.argumentText;
    ASSERT_EQ(fake.channels.boxes.size(), 1u) << c.argumentText;
    EXPECT_EQ(fake.channels.boxes[0].caption, c.caption) << c.argumentText;
    // Only the configuration's lookup leaves a debug text: the help never gets that far.
    EXPECT_EQ(fake.channels.debugTexts.size(), c.exitCode == 0 ? 0u : 1u) << c.argumentText;
  }
}

}  // namespace
