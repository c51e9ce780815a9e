// sfxpack's command line: both spellings of a value, the end of options, help for every
// command, and every mistake refused as a usage error rather than guessed at.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "packager/arguments.h"
#include "packager/name_patterns.h"
#include "packager/text.h"
#include "tests/support/file_contents.h"

namespace {

// Each text becomes a NativeString through the iterator-range constructor, so a std::string must
// convert to that type. Tests use it for the arguments given to the parser and for the operands
// expected back.
std::vector<NativeString> words(const std::vector<std::string>& texts) {
  return std::vector<NativeString>(texts.begin(), texts.end());
}

// The order matters: StubIsOptional removes --stub and its value by position, so the two must stay
// the first pair here.
const std::vector<std::string> required = {"--stub",   "s.exe",     "--target-dir", "%Temp%\\x",
                                           "--launch", "setup.exe", "-o",           "out.exe"};

// The texts are taken by value because the command may be added to them. A list that already
// starts with create, as with() makes it, is left alone; a bare list of options gets the command
// in front. The check for an empty list comes first, since texts[0] needs an element.
CreateOptions parsedCreate(std::vector<std::string> texts) {
  if (texts.empty() || texts[0] != "create") texts.insert(texts.begin(), "create");
  const Invocation invocation = parseArguments(words(texts));
  // An EXPECT rather than an ASSERT: gtest's fatal assertions return without a value, which a
  // function that returns the options can't do.
  EXPECT_EQ(invocation.action, Invocation::Action::create);
  return invocation.create;
}

// A create command line with the required options and extra.
std::vector<std::string> with(std::vector<std::string> extra) {
  // A copy, so that the shared list stays as it is for the next test. The extra arguments go last,
  // which lets a case end in its inputs or in a mistake of its own.
  std::vector<std::string> all = required;
  all.insert(all.begin(), "create");
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

// The command line is refused as a usage error whose text holds the message.
void expectUsageError(const std::vector<std::string>& arguments, const std::string& message) {
  // The exception is caught by hand because its text is checked too. Only a part of the message
  // has to match, so a case may give just the telling words. An exception of another type leaves
  // the function and gtest reports it as a failure of the test.
  try {
    parseArguments(words(arguments));
    // This records the failure without throwing, so the handler below doesn't see it.
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

}  // namespace

TEST(SfxpackArguments, ValuesAttachedOrSeparateMeanTheSame) {
  const CreateOptions separate =
      parsedCreate(with({"--level", "3", "--icon", "a.ico", "--product-version", "1.2", "in"}));
  const CreateOptions attached = parsedCreate(
      {"--stub=s.exe", "--target-dir=%Temp%\\x", "--launch=setup.exe", "--output=out.exe",
       "--level=3", "--icon=a.ico", "--product-version=1.2", "in"});
  // Both results go through the same checks, so a difference between the spellings fails with the
  // field that differs. The output is the one option that also changes its name between them, from
  // -o to --output.
  for (const CreateOptions* o : {&separate, &attached}) {
    EXPECT_EQ(o->stub, "s.exe");
    EXPECT_EQ(o->output, "out.exe");
    EXPECT_EQ(o->targetDirectory, L"%Temp%\\x");
    EXPECT_EQ(o->launchFile, L"setup.exe");
    EXPECT_EQ(o->level, 3);
    EXPECT_EQ(o->product.icon, "a.ico");
    EXPECT_EQ(o->product.version.productVersion, std::wstring(L"1.2"));
    EXPECT_EQ(o->inputs, std::vector<boost::filesystem::path>{"in"});
  }
  // A value may hold '=' and may start with a dash; an empty attached value is a value.
  const CreateOptions values =
      parsedCreate({"--stub", "s.exe", "--target-dir=", "--launch", "-x", "-o", "o.exe",
                    "--description", "-a=b", "--company=x=y", "in"});
  // Nothing after the equals sign is still a value given: the required --target-dir counts as
  // present and is empty.
  EXPECT_EQ(values.targetDirectory, L"");
  // The argument after an option that wants a value is taken whatever it looks like, so -x is not
  // read as an unknown option.
  EXPECT_EQ(values.launchFile, L"-x");
  EXPECT_EQ(values.product.version.description, std::wstring(L"-a=b"));
  // The name ends at the first equals sign: --company=x=y is --company with the value x=y.
  EXPECT_EQ(values.product.version.company, std::wstring(L"x=y"));
}

// Without --stub, create is left to find the stub installed with it.
TEST(SfxpackArguments, StubIsOptional) {
  std::vector<std::string> unstubbed = with({"in"});
  // With create at index 0, the range from 1 up to but not including 3 is --stub and s.exe.
  unstubbed.erase(unstubbed.begin() + 1, unstubbed.begin() + 3);
  EXPECT_FALSE(parsedCreate(unstubbed).haveStub);
  const CreateOptions stubbed = parsedCreate(with({"in"}));
  EXPECT_TRUE(stubbed.haveStub);
  EXPECT_EQ(stubbed.stub, "s.exe");
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the text begins with these words. With --target-dir directly after the command, --stub is not
  // put ahead of it as a required option.
  EXPECT_EQ(parseArguments(words({"help", "create"}))
                .helpText.rfind("usage: sfxpack create --target-dir", 0),
            0u);
}

TEST(SfxpackArguments, DoubleDashEndsTheOptions) {
  // Only the first double dash is a separator; the second one is an input like the rest. The -o
  // after it is an input too, and so not a second output given against the rule of one.
  const CreateOptions options = parsedCreate(with({"in", "--", "--force", "-o", "--"}));
  EXPECT_FALSE(options.force);
  EXPECT_EQ(options.inputs, (std::vector<boost::filesystem::path>{"in", "--force", "-o", "--"}));
  // A lone dash is an input and does not end the options: --force after it is still taken as a
  // flag and stays out of the inputs.
  EXPECT_EQ(parsedCreate(with({"-", "--force"})).inputs, std::vector<boost::filesystem::path>{"-"});
  // Without the double dash this would ask for the help of list, so the action shows which reading
  // was taken.
  const Invocation listed = parseArguments(words({"list", "--", "--help"}));
  EXPECT_EQ(listed.action, Invocation::Action::list);
  EXPECT_EQ(listed.operands, words({"--help"}));
  // Options may stand between operands. The operands keep their order, and the separator itself is
  // not among them.
  const Invocation verified = parseArguments(words({"verify", "a", "--json", "--", "-b", "c"}));
  EXPECT_EQ(verified.action, Invocation::Action::verify);
  EXPECT_TRUE(verified.json);
  EXPECT_EQ(verified.operands, words({"a", "-b", "c"}));
}

TEST(SfxpackArguments, HelpAndVersion) {
  for (const std::string command : {"create", "list", "verify", "extract"}) {
    SCOPED_TRACE(command);
    const Invocation asked = parseArguments(words({"help", command}));
    const Invocation option = parseArguments(words({command, "--help"}));
    // Help has to win before the operands and required options are checked: extract with x alone
    // would otherwise be refused for its missing DIR, and create for its missing options.
    const Invocation inTheMiddle = parseArguments(words({command, "x", "-h"}));
    EXPECT_EQ(asked.action, Invocation::Action::help);
    EXPECT_EQ(asked.helpText.rfind("usage: sfxpack " + command + " ", 0), 0u) << asked.helpText;
    EXPECT_EQ(option.helpText, asked.helpText);
    EXPECT_EQ(inTheMiddle.helpText, asked.helpText);
  }
  const std::string create = parseArguments(words({"help", "create"})).helpText;
  // The two blanks before and the one after keep a name from matching inside a longer one or in
  // running text. The output is looked up with both its spellings, as its row shows them.
  for (const char* option :
       {"--stub", "--target-dir", "--launch", "-o, --output", "--level", "--force", "--jobs",
        "--icon", "--product-name", "--product-version", "--file-version", "--company",
        "--description", "--copyright", "--execution-level"})
    EXPECT_NE(create.find(std::string("  ") + option + " "), std::string::npos) << option;
  const std::string tool = parseArguments(words({"--help"})).helpText;
  EXPECT_EQ(parseArguments(words({"help"})).helpText, tool);
  EXPECT_NE(tool.find("sfxpack --version"), std::string::npos);
  // Lines are filled to 80 columns: a usage may go on, indented, on the next line.
  std::string unwrapped;
  // A newline and seven blanks, the width of "usage: ", continue the usage above unless "sfxpack "
  // follows, which starts the next usage. The second comparison runs only when all eight
  // characters matched, so i + 8 can't pass the end of the text.
  for (std::size_t i = 0; i < tool.size(); ++i) {
    if (tool.compare(i, 8, "\n       ") == 0 && tool.compare(i + 8, 8, "sfxpack ") != 0) {
      unwrapped += ' ';
      // Together with the loop's own step this skips the eight characters that the one blank
      // replaces.
      i += 7;
    } else {
      unwrapped += tool[i];
    }
  }
  for (const CommandSpec& command : sfxpackTool().commands) {
    // The usage is sought in the unwrapped text with a newline after it, so operands missing from
    // its end or added there fail. The command's own row is sought in the text as printed, at the
    // start of a line.
    const std::string usage = std::string("sfxpack ") + command.name + " " + command.operands;
    EXPECT_NE(unwrapped.find(usage + "\n"), std::string::npos) << usage;
    EXPECT_NE(tool.find("\n" + std::string(command.name) + " "), std::string::npos) << usage;
  }
  EXPECT_EQ(
      parseArguments(words({"help", "help"})).helpText.rfind("usage: sfxpack help [COMMAND]\n", 0),
      0u);
  for (const char* spelling : {"--version", "-V"})
    EXPECT_EQ(parseArguments(words({spelling})).action, Invocation::Action::version);
}

// Every line of every help fits a terminal of 80 columns.
TEST(SfxpackArguments, EveryHelpLineFitsEightyColumns) {
  std::vector<std::string> helps = {parseArguments(words({"--help"})).helpText};
  for (const CommandSpec& command : sfxpackTool().commands)
    helps.push_back(parseArguments(words({"help", command.name})).helpText);
  for (const std::string& help : helps) {
    std::size_t start = 0;
    // The length is counted in bytes without the newline, so 80 passes and 81 fails. A character
    // of several UTF-8 bytes counts as several.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

TEST(SfxpackArguments, MistakesAreUsageErrors) {
  const struct {
    const char* what;
    // Rows built by with() have every required option, so that the mistake under test is the only
    // one. The others leave some out, and so also check that a repeated, unknown or incomplete
    // option is reported ahead of a missing one.
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {"nothing", {}, "no command"},
      {"unknown command", {"pack"}, "unknown command 'pack'"},
      {"help for an unknown command", {"help", "pack"}, "unknown command 'pack'"},
      {"version with more", {"--version", "x"}, "takes no arguments"},
      {"option twice", {"create", "--stub", "a", "--stub", "b"}, "--stub is given more than once"},
      {"option twice in two spellings",
       {"create", "-o", "a", "--output=b"},
       "--output is given more than once"},
      {"flag twice", {"create", "--force", "--force"}, "--force is given more than once"},
      {"flag with a value", {"create", "--force=yes"}, "--force takes no value"},
      {"value missing at the end", {"create", "--stub"}, "--stub wants a value"},
      {"unknown option", {"create", "--stubb", "x"}, "unknown option --stubb"},
      {"unknown option of list", {"list", "--level=1", "p"}, "unknown option --level"},
      {"short option with '='", {"create", "-o=x"}, "unknown option -o=x"},
      {"required option missing", {"create", "--stub", "a", "in"}, "create wants --output"},
      {"no inputs", with({}), "at least one FILE or DIR"},
      {"list of none", {"list"}, "list wants PACKAGE..."},
      {"verify of none", {"verify", "--json"}, "verify wants PACKAGE..."},
      {"extract of one", {"extract", "a"}, "extract wants PACKAGE DIR"},
      {"level out of range", with({"--level", "13", "in"}), "--level wants a number from 0 to 12"},
      {"level signed", with({"--level", "+3", "in"}), "--level wants a number"},
      {"jobs zero", with({"--jobs=0", "in"}), "--jobs wants a number from 1"},
      {"version without a leading number", with({"--product-version", "beta", "in"}),
       "--product-version 'beta' starts with no version number (1 to 4 dotted numbers of 0 to "
       "65535) for the fixed version; give one with --fixed-version A.B.C.D"},
      {"version number too large", with({"--file-version=1.65536-rc1", "in"}),
       "--file-version '1.65536-rc1' starts with no version number"},
      {"empty version", with({"--product-version=", "in"}), "--product-version wants a text"},
      {"fixed version with letters", with({"--fixed-version", "1.2b", "in"}),
       "--fixed-version wants 1 to 4 dotted numbers of 0 to 65535, not '1.2b'"},
      {"fixed version of five numbers", with({"--fixed-version", "1.2.3.4.5", "in"}),
       "--fixed-version wants 1 to 4 dotted numbers"},
      {"empty product name", with({"--product-name=", "in"}), "--product-name wants a text"},
      {"unknown execution level", with({"--execution-level", "admin", "in"}),
       "--execution-level wants asInvoker, highestAvailable or requireAdministrator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectUsageError(c.arguments, c.message);
  }
}

// What the shell completion offers for a value is what the parser takes.
TEST(SfxpackArguments, EveryOfferedChoiceIsAccepted) {
  std::size_t offered = 0;
  for (const CommandSpec& command : sfxpackTool().commands)
    for (const OptionSpec& option : command.options)
      for (const std::string& choice : option.choices) {
        SCOPED_TRACE(std::string(option.name) + "=" + choice);
        // The choice is always given to create, whichever command offers it, on top of the
        // required options. A choice offered by another command, or by an option that with()
        // already gives, would therefore need a command line of its own here.
        EXPECT_NO_THROW(
            parseArguments(words(with({std::string(option.name) + "=" + choice, "in"}))));
        ++offered;
      }
  // The count keeps the test from passing when the loops find no choices at all; it has to change
  // when a choice is added.
  EXPECT_EQ(offered, 3u);  // the execution levels
}

namespace {

// A response file of the test's own, removed when it ends.
class ResponseFile {
 public:
  // Each percent sign in the name becomes a random hexadecimal digit, so tests running at once
  // don't share a file.
  explicit ResponseFile(const std::string& content)
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("sfxpack-arguments-%%%%%%%%.txt")) {
    writeFile(path_, content);
  }
  // A copy would remove the same file a second time, and whichever object ended first would take
  // the file from the other.
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;
  ~ResponseFile() { boost::filesystem::remove(path_); }
  // The argument is good only while the object lives, since the file goes with it: keep the
  // ResponseFile in a named variable until the arguments are parsed.
  std::string argument() const { return "@" + path_.string(); }

 private:
  boost::filesystem::path path_;
};

}  // namespace

// A response file's lines are arguments as they are, wherever it stands (in place of the
// command too); @@ keeps an argument that starts with @.
TEST(SfxpackArguments, ResponseFilesStandForTheirLines) {
  // Six arguments come out of this: the byte-order mark, the two comment lines, the empty line and
  // the line of blanks give none. The carriage return is dropped, while quotes and leading blanks
  // are kept. A line starting with @ is not opened as another file, and the last line counts
  // without a line end.
  const ResponseFile file(
      "\xEF\xBB\xBF"
      "# a comment\n\n \t\n--target-dir\n%Temp%\\My App\r\n--launch=my \"setup\".exe\n"
      "@not-a-file\n  leading blank\n#\n--force");
  const ResponseFile inputs("in one\r\nin two");
  const CreateOptions options = parsedCreate({"create", file.argument(), "--stub", "s.exe", "-o",
                                              "o.exe", "@@at", inputs.argument(), "@"});
  EXPECT_EQ(options.targetDirectory, L"%Temp%\\My App");
  EXPECT_EQ(options.launchFile, L"my \"setup\".exe");
  EXPECT_TRUE(options.force);
  // The lines stand where their file was named: those of the first file come before @at, those of
  // the second after it. A lone @ names no file and stays an input.
  EXPECT_EQ(options.inputs, (std::vector<boost::filesystem::path>{"@not-a-file", "  leading blank",
                                                                  "@at", "in one", "in two", "@"}));

  const ResponseFile listed("list\n--json\npackage.exe\n");
  const Invocation invocation = parseArguments(words({listed.argument()}));
  EXPECT_EQ(invocation.action, Invocation::Action::list);
  EXPECT_TRUE(invocation.json);
  EXPECT_EQ(invocation.operands, words({"package.exe"}));
}

// --as names the input after it, once each; its separators are the package's.
TEST(SfxpackArguments, AsNamesTheNextInput) {
  const CreateOptions options =
      parsedCreate(with({"--as", "bin/tool.exe", "x", "y", "--as=docs", "dir", "--", "--as"}));
  EXPECT_EQ(options.inputs, (std::vector<boost::filesystem::path>{"x", "y", "dir", "--as"}));
  // The names run parallel to the inputs, and an empty one marks an input without --as. So x has
  // the first name, y none and dir the second, while the --as after the double dash is an input
  // itself.
  EXPECT_EQ(options.inputNames, (std::vector<std::wstring>{L"bin\\tool.exe", L"", L"docs", L""}));
}

TEST(SfxpackArguments, ResponseFileAndAsMistakesAreUsageErrors) {
  const ResponseFile notUtf8("create\n--company\nbad \xFF\n");
  // The length is given because a string made from the literal alone would end at the NUL.
  const ResponseFile withNul(std::string("list\npack\0age.exe\n", 17));
  const std::string mebibyte = "list\n# " + std::string((1 << 20) - 10, 'x') + "\np\n";
  const ResponseFile largest(mebibyte);
  const ResponseFile tooLarge(mebibyte + "q");
  std::string manyLines = "list\n";
  // Counting from 1 adds 99999 lines, which with the command make 100000 arguments. At two bytes a
  // line the file stays near 200 KB, so the bound on bytes can't be what refuses the longer one.
  for (int i = 1; i < 100000; ++i) manyLines += "p\n";
  const ResponseFile most(manyLines);
  const ResponseFile tooMany(manyLines + "p\n");
  // At the bounds themselves, files are taken.
  EXPECT_EQ(parseArguments(words({largest.argument()})).operands, words({"p"}));
  EXPECT_EQ(parseArguments(words({most.argument()})).operands.size(), 99999u);
  const boost::filesystem::path missing =
      boost::filesystem::temp_directory_path() / "sfxpack-no-such-response-file";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    // A string of its own rather than a pointer, since the message for the missing file is put
    // together from its path at run time.
    std::string message;
  } cases[] = {
      {"response file missing",
       {"@" + missing.string()},
       "@" + missing.string() + ": cannot be opened for reading: No such file or directory"},
      {"response file not UTF-8", {notUtf8.argument()}, ": line 3 is not UTF-8 text"},
      {"response file with a NUL",
       {withNul.argument()},
       ": line 2 holds a NUL, which no argument can"},
      {"response file past 1 MiB",
       {tooLarge.argument()},
       ": line 4 passes the response file bound of 1048576 bytes (1 MiB)"},
      {"more than 100,000 arguments",
       {tooMany.argument()},
       "more than 100000 arguments in all, with those of the response files"},
      {"--as at the end", with({"in", "--as", "x"}), "--as 'x' wants a FILE or DIR after it"},
      {"--as twice for one input", with({"--as", "a", "--as", "b", "in"}),
       "--as is given twice for one input"},
      {"--as empty", with({"--as=", "in"}), "--as wants a name, not an empty one"},
      {"--as of list", {"list", "--as", "x", "p"}, "unknown option --as"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectUsageError(c.arguments, c.message);
  }
}

// --exclude patterns against packaged names: * and ? within a component, ** for any number of
// components, either separator, Windows' case rule, and a match of a directory above a name.
TEST(ExcludePatterns, MatchNamesAsTheHelpSays) {
  const struct {
    const char* pattern;
    const wchar_t* name;
    bool matches;
  } cases[] = {
      {"**/*.pdb", L"app.pdb", true},
      {"**/*.pdb", L"bin\\x64\\app.pdb", true},
      {"**/*.pdb", L"bin\\app.pdb.txt", false},
      {"*.pdb", L"bin\\app.pdb", false},  // * stays within a component
      {"*.pdb", L"app.PDB", true},
      {"bin/*.exe", L"bin\\a.exe", true},
      {"bin\\*.exe", L"bin\\a.exe", true},
      {"bin/*.exe", L"bin\\sub\\a.exe", false},
      {"bin/**/*.exe", L"bin\\a.exe", true},
      {"bin/**/*.exe", L"bin\\sub\\deeper\\a.exe", true},
      {".git", L".git\\objects\\ab", true},  // a directory above the name
      {".git", L"x\\.git\\config", false},
      {"**/.git", L"x\\.git\\config", true},
      {"a?c", L"abc", true},
      {"a?c", L"ac", false},
      {"a*b*c", L"aXXbYYbZc", true},
      {"a*b*c", L"aXXbYY", false},
      {"σ*.txt", L"Σigma.txt", true},  // Windows' upper case of every script
      {"É*", L"é.txt", true},
      {"ς.txt", L"Σ.txt", false},  // Windows keeps final sigma apart
      {"**", L"anything\\at\\all", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + utf8FromUtf16(c.name));
    EXPECT_EQ(NamePattern(utf16FromUtf8(c.pattern)).matches(c.name), c.matches);
  }
  // The empty pattern and the three with an empty component, at the start, in the middle and at
  // the end, are refused when the pattern is built, before any name is matched.
  for (const char* bad : {"", "/a", "a//b", "a/"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(NamePattern(utf16FromUtf8(bad)), UsageError);
  }
  const CreateOptions options =
      parsedCreate(with({"--exclude", "**/*.pdb", "--exclude=.git", "--follow-links", "x"}));
  // Fatal, because the next line reads the second element. Unlike --stub, --exclude may be
  // repeated, and its patterns keep the order given.
  ASSERT_EQ(options.collect.excludes.size(), 2u);
  EXPECT_EQ(options.collect.excludes[1].text(), L".git");
  EXPECT_TRUE(options.collect.followLinks);
}
