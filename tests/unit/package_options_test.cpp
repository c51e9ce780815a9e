// The SFXOPTIONS text: what the stub takes from it, in the form sfxpack writes and in the
// variants a hand-made or damaged resource may have.
#include "payload/package_options.h"

#include <gtest/gtest.h>

#include <string>

#include "packager/package_options_writer.h"

namespace {

// UTF-16 little-endian bytes of the text.
std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

PackageOptions unattendedOptions() {
  PackageOptions options;
  options.unattended = true;
  return options;
}

struct OptionsCase {
  const char* what;
  std::string bytes;
  bool unattended;
};

TEST(PackageOptions, UnattendedOnlyForAWellFormedLineThatSaysSo) {
  const std::u16string padding(maxOptionsResourceSize / 2 - 14, u'#');
  const OptionsCase cases[] = {
      {"no text", "", false},
      {"CR LF", utf16le(u"unattended=1\r\n"), true},
      {"LF", utf16le(u"unattended=1\n"), true},
      {"CR", utf16le(u"unattended=1\r"), true},
      {"no line end", utf16le(u"unattended=1"), true},
      {"byte-order mark", utf16le(u"\xFEFFunattended=1\r\n"), true},
      {"blanks and tabs around name and value", utf16le(u" \tunattended = 1\t \r\n"), true},
      {"among unknown names, blank and malformed lines",
       utf16le(u"\r\nlater=x\r\n\r\nno equals sign\r\n=1\r\nunattended=1\r\nother=\r\n"), true},
      {"off", utf16le(u"unattended=0\r\n"), false},
      {"the later line wins", utf16le(u"unattended=1\r\nunattended=0\r\n"), false},
      {"the later line wins again", utf16le(u"unattended=0\nunattended=1\n"), true},
      {"a value it does not take leaves the earlier one",
       utf16le(u"unattended=1\r\nunattended=yes\r\n"), true},
      {"value yes", utf16le(u"unattended=yes\r\n"), false},
      {"value 01", utf16le(u"unattended=01\r\n"), false},
      {"value 10", utf16le(u"unattended=10\r\n"), false},
      {"value 1x", utf16le(u"unattended=1x\r\n"), false},
      {"a fullwidth one", utf16le(u"unattended=\uFF11\r\n"), false},
      {"a blank after the value, ignored", utf16le(u"unattended=1 \r\n"), true},
      {"name in capitals", utf16le(u"Unattended=1\r\n"), false},
      {"name with a prefix", utf16le(u"xunattended=1\r\n"), false},
      {"no value", utf16le(u"unattended\r\n"), false},
      {"a mark inside the text is no blank",
       utf16le(u"unattended=\xFEFF"
               u"1\r\n"),
       false},
      {"narrow text", "unattended=1\r\n", false},
      {"big-endian",
       std::string("\0u\0n\0a\0t\0t\0e\0n\0d\0e\0d\0=\0"
                   "1",
                   24),
       false},
      {"a last odd byte is dropped", utf16le(u"unattended=1") + "\n", true},
      {"the text ends at a NUL", utf16le(std::u16string(u"unattended=1\0garbage", 20)), true},
      {"nothing after a leading NUL counts", utf16le(std::u16string(u"\0unattended=1", 13)), false},
      {"exactly the largest size", utf16le(u"unattended=1\r\n" + padding), true},
      {"one byte over the largest size", utf16le(u"unattended=1\r\n" + padding) + " ", false},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parsePackageOptions(c.bytes).unattended, c.unattended);
  }
  EXPECT_EQ(utf16le(u"unattended=1\r\n" + padding).size(), maxOptionsResourceSize);
}

TEST(PackageOptions, TheWriterGivesOneCrLfLineWithoutMarkThatReadsBack) {
  const std::string written = writePackageOptions(unattendedOptions());
  EXPECT_EQ(written, utf16le(u"unattended=1\r\n"));
  EXPECT_TRUE(parsePackageOptions(written).unattended);
  EXPECT_EQ(writePackageOptions(PackageOptions{}), "");
}

// Each case is read once for every text option, its name put in place of NAME.
TEST(PackageOptions, EachTextOptionIsTheValueOfTheLastLineThatHasOne) {
  const struct {
    const char* what;
    std::u16string text;
    std::wstring value;
  } cases[] = {
      {"none", u"unattended=1\r\n", L""},
      {"trimmed around, kept inside", u"NAME = /S  /D=C:\\a b \t\r\n", L"/S  /D=C:\\a b"},
      {"every code unit as it is", u"NAME=/D=\u03a3\xD83D\xDE00\n", L"/D=\u03a3\xD83D\xDE00"},
      {"the later wins", u"NAME=/a\nNAME=/b\n", L"/b"},
      {"an empty value leaves the earlier", u"NAME=/a\nNAME= \n", L"/a"},
      {"the name exactly", u"NAME =/a\nName=/b\nNAMEs=/c\n", L"/a"},
  };
  const struct {
    std::u16string name;
    std::wstring PackageOptions::*field;
  } options[] = {
      {u"setup-args", &PackageOptions::setupArguments},
      {u"title", &PackageOptions::title},
      {u"log", &PackageOptions::logPath},
  };
  for (const auto& option : options) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(option.name.begin(), option.name.end()) + ": " + c.what);
      std::u16string text = c.text;
      for (std::size_t at = text.find(u"NAME"); at != std::u16string::npos; at = text.find(u"NAME"))
        text.replace(at, 4, option.name);
      const PackageOptions read = parsePackageOptions(utf16le(text));
      EXPECT_EQ(read.*option.field, c.value);
      // The other text option keeps its default.
      for (const auto& other : options) {
        if (other.field != option.field) {
          EXPECT_EQ(read.*other.field, L"");
        }
      }
    }
  }
  EXPECT_EQ(parsePackageOptions(utf16le(u"Setup-Args=/a\nsetup_args=/b\nTitle=c\n")).setupArguments,
            L"");
}

// A thread count is a plain decimal number of 1 to 64, of two digits at the most; anything else
// leaves the stub's default (or the count of an earlier line). The digits are counted before the
// value: leading zeros past two are refused though the number is in range, and so is a number
// that would wrap around to one in range.
TEST(PackageOptions, ThreadsTakeANumberFromOneToSixtyFour) {
  const struct {
    const char16_t* text;
    unsigned threads;
  } cases[] = {
      {u"threads=1", 1},
      {u"threads=4", 4},
      {u"threads=64", 64},
      {u"threads = 08 ", 8},
      {u"threads=004", 0},
      {u"threads=0064", 0},
      {u"threads=000000000004", 0},
      {u"threads=4294967300", 0},  // 2^32 + 4
      {u"threads=0", 0},
      {u"threads=65", 0},
      {u"threads=100", 0},
      {u"threads=-4", 0},
      {u"threads=+4", 0},
      {u"threads=4x", 0},
      {u"threads=", 0},
      {u"threads=\uff14", 0},
      {u"threads=4\nthreads=99", 4},
      {u"threads=2\nthreads=3", 3},
  };
  for (const auto& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(testing::PrintToString(std::string(text.begin(), text.end())));
    EXPECT_EQ(parsePackageOptions(utf16le(text)).threads, c.threads);
  }
  PackageOptions options;
  options.threads = 12;
  EXPECT_EQ(writePackageOptions(options), utf16le(u"threads=12\r\n"));
  EXPECT_EQ(parsePackageOptions(writePackageOptions(options)).threads, 12u);
}

TEST(PackageOptions, EveryValueTheWriterTakesReadsBackAndOthersAreRefused) {
  PackageOptions options;
  options.unattended = true;
  options.setupArguments = L"/S /D=C:\\x y";
  options.title = L"\u03a9mega Suite 3";
  options.logPath = L"%Temp%\\\u03a9mega\\setup log.txt";
  const std::string written = writePackageOptions(options);
  EXPECT_EQ(written, utf16le(u"unattended=1\r\nsetup-args=/S /D=C:\\x y\r\ntitle=\u03a9mega Suite "
                             u"3\r\nlog=%Temp%\\\u03a9mega\\setup log.txt\r\n"));
  const PackageOptions read = parsePackageOptions(written);
  EXPECT_TRUE(read.unattended);
  EXPECT_EQ(read.setupArguments, options.setupArguments);
  EXPECT_EQ(read.title, options.title);
  EXPECT_EQ(read.logPath, options.logPath);

  for (const std::wstring& bad :
       {std::wstring(L" /S"), std::wstring(L"/S\t"), std::wstring(L"/S\r"), std::wstring(L"a\nb"),
        std::wstring(L"a\0b", 3)}) {
    options.setupArguments = bad;
    EXPECT_TRUE(optionValueFault(bad)) << testing::PrintToString(bad);
    EXPECT_THROW(writePackageOptions(options), std::invalid_argument);
  }
}

// The quiet switches share one line, split at blanks and tabs; the writer refuses a switch that
// would not read back as one, or could never equal an argument.
TEST(PackageOptions, QuietSwitchesAreOneLineOfTokens) {
  using Switches = std::vector<std::wstring>;
  const struct {
    const char16_t* text;
    Switches switches;
  } cases[] = {
      {u"quiet-switches=/S", {L"/S"}},
      {u"quiet-switches = /S  /quiet\t/qn ", {L"/S", L"/quiet", L"/qn"}},
      {u"quiet-switches=/S\nquiet-switches=-q", {L"-q"}},
      {u"quiet-switches=/S\nquiet-switches= ", {L"/S"}},
      {u"Quiet-Switches=/S", {}},
      // No whole argument holds a quote once split: such a token is none, as sfxpack writes none.
      {u"quiet-switches=/S /\"= \"/q\"", {L"/S"}},
  };
  for (const auto& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(testing::PrintToString(std::string(text.begin(), text.end())));
    EXPECT_EQ(parsePackageOptions(utf16le(text)).quietSwitches, c.switches);
  }
  PackageOptions options;
  options.quietSwitches = {L"/S", L"/quiet", L"/\u03a3"};
  const std::string written = writePackageOptions(options);
  EXPECT_EQ(written, utf16le(u"quiet-switches=/S /quiet /\u03a3\r\n"));
  EXPECT_EQ(parsePackageOptions(written).quietSwitches, options.quietSwitches);

  for (const std::wstring& bad : {std::wstring(L""), std::wstring(L"/S /q"), std::wstring(L"/S\t"),
                                  std::wstring(L"\"/S\""), std::wstring(L"/S\r")}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_TRUE(quietSwitchFault(bad));
    options.quietSwitches = {L"/S", bad};
    EXPECT_THROW(writePackageOptions(options), std::invalid_argument);
  }
  EXPECT_FALSE(quietSwitchFault(L"--silent"));
}

// What the setup's end is: the setup alone unless a line says tree; a later line of a word the
// name takes wins, any other value is skipped.
TEST(PackageOptions, WaitTakesTreeOrSetup) {
  const struct {
    const char16_t* text;
    bool waitForChildren;
  } cases[] = {
      {u"wait=tree", true},         {u" wait = tree ", true}, {u"wait=setup", false},
      {u"wait=Tree", false},        {u"wait=1", false},       {u"wait=tree\nwait=setup", false},
      {u"wait=tree\nwait=x", true}, {u"wait=trees", false},
  };
  for (const auto& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(testing::PrintToString(std::string(text.begin(), text.end())));
    EXPECT_EQ(parsePackageOptions(utf16le(text)).waitForChildren, c.waitForChildren);
  }
  PackageOptions options;
  options.waitForChildren = true;
  EXPECT_EQ(writePackageOptions(options), utf16le(u"wait=tree\r\n"));
  EXPECT_TRUE(parsePackageOptions(writePackageOptions(options)).waitForChildren);
}

// The list the stub's resources carry names each option the reader takes: a line of each name
// changes what it reads. `aliases` is no line but what the stub can do: it writes SFXALIASES.
TEST(PackageOptions, EveryListedNameIsOneTheReaderTakes) {
  const std::vector<std::string> names = knownOptionNames();
  EXPECT_EQ(names, (std::vector<std::string>{"unattended", "setup-args", "title", "log", "threads",
                                             "quiet-switches", "wait", "aliases"}));
  const PackageOptions defaults;
  for (const std::string& name : names) {
    if (name == "aliases") continue;
    SCOPED_TRACE(name);
    // A value each name takes: wait takes words, every other name a 1.
    const std::u16string value = name == "wait" ? u"tree" : u"1";
    const PackageOptions read =
        parsePackageOptions(utf16le(std::u16string(name.begin(), name.end()) + u"=" + value));
    EXPECT_TRUE(read.unattended != defaults.unattended ||
                read.setupArguments != defaults.setupArguments || read.title != defaults.title ||
                read.logPath != defaults.logPath || read.threads != defaults.threads ||
                read.quietSwitches != defaults.quietSwitches ||
                read.waitForChildren != defaults.waitForChildren);
  }
  EXPECT_EQ(parseOptionNames(std::string("a\r\n b\tc\n\nd\0e", 13)),
            (std::vector<std::string>{"a", "b", "c", "d"}));
}

}  // namespace
