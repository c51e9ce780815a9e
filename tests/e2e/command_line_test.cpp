// The stub's command line as a user types it: the help, extract mode into a directory of the
// user's choosing, and every other text handed to the inner setup exactly as it was typed.
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

// The configured target directory lies under scratchVariable, set to each run's own scratch
// directory, so that the run's expansion is known exactly.
constexpr const wchar_t* configuredTarget = L"%SFX_E2E_DIR%\\target";
// Stands for the run's scratch directory in the texts of a case.
constexpr const wchar_t* scratchMarker = L"{scratch}";

// The text with every occurrence of marker replaced by value.
std::wstring replaced(std::wstring text, const std::wstring& marker, const std::wstring& value) {
  for (std::size_t at = text.find(marker); at != std::wstring::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), value);
    at += value.size();
  }
  return text;
}

std::wstring withScratch(const std::wstring& text, const fs::path& scratch) {
  return replaced(text, scratchMarker, scratch.wstring());
}

// The inner setup and two more files, by resource ID: the stub extracts each of them.
std::map<std::uint32_t, std::string> payloadFiles() {
  std::string binary;
  for (int i = 0; i < 3 * 256; ++i) binary.push_back(static_cast<char>(i % 256));
  return {{901, readFile(fs::path(innerSetupPath()))},
          {902, "Read me first.\r\nAnd then the rest.\r\n"},
          {903, binary}};
}

std::map<std::uint32_t, std::wstring> fileTable() {
  return {{901, L"setup.exe"}, {902, L"readme.txt"}, {903, L"data.bin"}};
}

// One package with the inner-setup fixture as its launch file, shared by a test's runs.
class Package {
 public:
  Package() : path_(directory_.path() / L"package.exe") {
    SfxConfiguration configuration;
    configuration.files = fileTable();
    configuration.targetDirectory = configuredTarget;
    configuration.launchFile = L"setup.exe";
    buildPackage(stubPath(), path_, PackageContents{configuration, payloadFiles()});
  }
  const fs::path& path() const { return path_; }

 private:
  ScratchDirectory directory_;
  fs::path path_;
};

fs::path recordFileIn(const fs::path& scratch) { return scratch / L"record.bin"; }

// Runs the package from the scratch directory with the argument text as given; the target
// directory expands into the scratch directory, where the fixture also leaves its record. A
// whole command line, when given, stands in place of the quoted program and the arguments.
RunRecord runFrom(const fs::path& scratch, const fs::path& program, const std::wstring& arguments,
                  const std::wstring& commandLine = {}) {
  RunRequest request = requestFromScratch(program, scratch, recordFileIn(scratch));
  request.arguments = arguments;
  request.commandLine = commandLine;
  return runWatched(request);
}

// The record the inner-setup fixture left; none when it never ran.
std::optional<inner_setup::Record> fixtureRecord(const fs::path& scratch) {
  if (!fs::exists(recordFileIn(scratch))) return std::nullopt;
  const std::optional<inner_setup::Record> record = readInnerSetupRecord(recordFileIn(scratch));
  return record ? *record : inner_setup::Record{L"(unreadable)", L""};
}

// Every payload file, byte for byte, in the directory.
void expectExtractedFiles(const fs::path& directory, const std::string& context) {
  const std::map<std::uint32_t, std::string> payloads = payloadFiles();
  for (const auto& [resourceId, name] : fileTable()) {
    EXPECT_TRUE(readFile(directory / name) == payloads.at(resourceId))
        << utf8(name) << " in " << utf8(directory.wstring()) << "\n"
        << context;
  }
}

// The test run sets LC_ALL=C.UTF-8, which Wine takes as code page 1252, and the stub inherits
// it: the code page holds none of the Cyrillic, Greek or CJK characters of these tests, so a
// narrow step anywhere in the stub would lose them.
class AnsiCodePage1252 : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 1252u) << "run under LC_ALL=C.UTF-8 to pin the ANSI code page";
  }
};

// The help needs no configuration: the bare stub shows it and touches nothing else.
TEST(CommandLineHelp, UnconfiguredStubShowsExactlyTheHelpTextAndExitsWith0) {
  ScratchDirectory scratch;
  const RunRecord record = runFrom(scratch.path(), fs::path(stubPath()), L"--?");
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;

  ASSERT_EQ(record.boxes.size(), 1u) << context;
  EXPECT_EQ(record.boxes[0].caption, L"Command-line options") << context;
  // The box shows its text as given: line feeds alone, as the library's printer makes them.
  EXPECT_EQ(record.boxes[0].text,
            L"  --?                   Display command-line help\n"
            L"  --extract arg         The directory to extract files to.\n"
            L"\n"
            L"\n"
            L"All other options are passed directly to the inner setup.\n")
      << context;
  EXPECT_EQ(record.boxes[0].icon, BoxIcon::information) << context;
  // Not even the debugger hears of the missing configuration: it was never looked for.
  EXPECT_TRUE(record.debugTexts.empty()) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
}

struct ExtractCase {
  const char* name;
  std::wstring arguments;
  std::wstring directory;  // as the report names it
};

// Extract mode takes the directory as typed (quotes removed by the splitter), relative to the
// current directory, without expansion: the files land there, the report names it, and neither
// the configured target nor the inner setup is touched.
TEST(CommandLineExtract, ExtractsIntoTheGivenDirectoryAndStartsNothing) {
  const ExtractCase cases[] = {
      {"absolute, after =", L"--extract={scratch}\\out", L"{scratch}\\out"},
      {"quoted with blanks, as the next token", L"--extract \"{scratch}\\out with blanks\"",
       L"{scratch}\\out with blanks"},
      {"relative, by a prefix of the name", L"--ext=relative", L"relative"},
      {"behind a pass-through token", L"/q --e \"two words\"", L"two words"},
      {"an environment reference stays literal", L"--extract=%TEMP%", L"%TEMP%"},
  };
  const Package package;
  for (const ExtractCase& test : cases) {
    ScratchDirectory scratch;
    const RunRecord record =
        runFrom(scratch.path(), package.path(), withScratch(test.arguments, scratch.path()));
    const std::string context = std::string(test.name) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    const std::wstring directory = withScratch(test.directory, scratch.path());
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Extraction complete") << context;
    EXPECT_EQ(record.boxes[0].text, L"All files extracted to '" + directory + L"'.") << context;
    EXPECT_EQ(record.boxes[0].icon, BoxIcon::information) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;

    const fs::path extracted = fs::path(directory).is_absolute()
                                   ? fs::path(directory)
                                   : scratch.path() / fs::path(directory);
    EXPECT_TRUE(fs::is_directory(extracted)) << context;
    expectExtractedFiles(extracted, context);
    EXPECT_FALSE(fixtureRecord(scratch.path()).has_value()) << "the inner setup ran\n" << context;
    EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;
  }
}

// %TEMP% is not expanded in extract mode: a folder of that literal name is made in the current
// directory, with the directory below it.
TEST(CommandLineExtract, MissingParentsAreCreatedAndTEMPIsTakenLiterally) {
  const Package package;
  ScratchDirectory scratch;
  const RunRecord record = runFrom(scratch.path(), package.path(), L"--extract=%TEMP%\\out");
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;

  ASSERT_EQ(record.boxes.size(), 1u) << context;
  EXPECT_EQ(record.boxes[0].caption, L"Extraction complete") << context;
  EXPECT_EQ(record.boxes[0].text, L"All files extracted to '%TEMP%\\out'.") << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
  expectExtractedFiles(scratch.path() / L"%TEMP%" / L"out", context);
  EXPECT_FALSE(fixtureRecord(scratch.path()).has_value()) << context;
}

// Whatever the two options cannot make sense of, and every token that is not one, is the inner
// setup's: it is started from the target directory with its quoted path, one blank and the text
// verbatim, trailing blanks included; the directory goes afterwards, and the fixture's own
// failure code is not the stub's.
TEST(CommandLinePassThrough, InnerSetupReceivesTheWholeTextAsTyped) {
  const wchar_t* const texts[] = {
      L"",
      L"--EXTRACT=D",
      L"--? -s",
      L"/q",
      L"-?",
      L"/v\"INSTALLDIR=\\\"C:\\Program Files\\x\\\"\" /qn  ",
      L"--extract",
      L"--extract=",
      L"--extract=D --extract=E",
      L"-- --extract=D",
  };
  const Package package;
  for (const std::wstring arguments : texts) {
    ScratchDirectory scratch;
    const RunRecord record = runFrom(scratch.path(), package.path(), arguments);
    const std::string context = "arguments [" + utf8(arguments) + "]\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
    const fs::path target = scratch.path() / L"target";
    const std::wstring launchPath = (target / L"setup.exe").wstring();
    const std::optional<inner_setup::Record> started = fixtureRecord(scratch.path());
    ASSERT_TRUE(started.has_value()) << "the inner setup did not run\n" << context;
    if (arguments.empty()) {
      // The path goes as the application name alone; the system makes the command line of it
      // (Windows takes the name as it is, Wine quotes it).
      EXPECT_TRUE(started->commandLine == launchPath ||
                  started->commandLine == L"\"" + launchPath + L"\"")
          << utf8(started->commandLine) << "\n"
          << context;
    } else {
      EXPECT_EQ(started->commandLine, L"\"" + launchPath + L"\" " + arguments) << context;
    }
    EXPECT_EQ(started->currentDirectory, target.wstring()) << context;
    EXPECT_FALSE(fs::exists(target)) << context;
    // No parse that failed left an extract directory behind.
    EXPECT_FALSE(fs::exists(scratch.path() / L"D")) << context;
    EXPECT_FALSE(fs::exists(scratch.path() / L"E")) << context;
  }
}

// Cyrillic, Greek, CJK and characters outside the BMP (surrogate pairs in UTF-16): each a
// directory name, and the value of an installer's option.
const std::wstring wideNames[] = {
    L"\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b",
    L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u03c3\u03c2",
    L"\u6771\u4eac\u90fd \u30c6\u30b9\u30c8",
    L"\U0001F600\U00020000",
};

// The inner setup receives every code unit the stub was given, also those no ANSI code page
// holds: an installer's /D=C:\Программы\App reaches it as typed.
TEST_F(AnsiCodePage1252, InnerSetupReceivesEveryCharacterAsTyped) {
  std::vector<std::wstring> texts = {L"/D=C:\\" + wideNames[0] + L"\\App",
                                     L"\u00e9\u20ac\u0178 \u00a0 \u3000 \ufeff",
                                     // Lone surrogates: a Windows command line may hold them.
                                     L"/x=a\xD800"
                                     L"b \xDC00"};
  for (const std::wstring& name : wideNames) texts.push_back(L"/dir=\"" + name + L"\"  /q");
  const Package package;
  for (const std::wstring& arguments : texts) {
    ScratchDirectory scratch;
    const RunRecord record = runFrom(scratch.path(), package.path(), arguments);
    const std::string context = "arguments [" + utf8(arguments) + "]\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    const std::optional<inner_setup::Record> started = fixtureRecord(scratch.path());
    ASSERT_TRUE(started.has_value()) << "the inner setup did not run\n" << context;
    EXPECT_EQ(started->commandLine,
              L"\"" + (scratch.path() / L"target" / L"setup.exe").wstring() + L"\" " + arguments)
        << utf8(started->commandLine) << "\n"
        << context;
  }
}

// The extract directory is the name as typed, relative or absolute: the files land there, the
// report names it, and nothing else appears beside it.
TEST_F(AnsiCodePage1252, ExtractDirectoryIsTheNameAsTyped) {
  const Package package;
  for (const std::wstring& name : wideNames) {
    for (const bool absolute : {false, true}) {
      ScratchDirectory scratch;
      const std::wstring directory = absolute ? (scratch.path() / name).wstring() : name;
      const RunRecord record =
          runFrom(scratch.path(), package.path(), L"--extract \"" + directory + L"\"");
      const std::string context = utf8(directory) + "\n" + describeNarrow(record);
      ASSERT_TRUE(record.finished) << context;

      ASSERT_EQ(record.boxes.size(), 1u) << context;
      EXPECT_EQ(record.boxes[0].caption, L"Extraction complete") << context;
      EXPECT_EQ(record.boxes[0].text, L"All files extracted to '" + directory + L"'.") << context;
      EXPECT_EQ(record.exitCode, 0u) << context;
      expectExtractedFiles(scratch.path() / name, context);
      std::vector<std::wstring> entries;
      for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
        entries.push_back(entry.path().filename().wstring());
      }
      EXPECT_EQ(entries, std::vector<std::wstring>{name}) << context;
      EXPECT_FALSE(fixtureRecord(scratch.path()).has_value()) << context;
    }
  }
}

struct ProgramNameCase {
  const char* name;
  std::wstring commandLine;  // the program is {program}, or {file} in {scratch}
  std::wstring argumentText;
};

// The argument text is what follows the program's name and the blanks and control characters
// after it. The name ends at the first blank outside quotes, whatever characters above 127 it
// holds (mingw's own start-up code stops an unquoted name at the first of them).
TEST_F(AnsiCodePage1252, TheArgumentTextStartsAfterTheProgramsNameAndWhatFollowsIt) {
  const ProgramNameCase cases[] = {
      {"unquoted name with characters above 127", L"{program} /q", L"/q"},
      {"quoted name, blank and tab after it", L"\"{program}\" \t /q  ", L"/q  "},
      {"quotes inside the name", L"\"{scratch}\\\"{file} --? -s", L"--? -s"},
  };
  const Package package;
  const std::wstring file = L"pak\u00e9t\u20ac\u041f\u03a3\u4e2d\U0001F600.exe";
  for (const ProgramNameCase& test : cases) {
    ScratchDirectory scratch;
    const fs::path program = scratch.path() / file;
    fs::copy_file(package.path(), program);
    const std::wstring commandLine =
        replaced(replaced(withScratch(test.commandLine, scratch.path()), L"{file}", file),
                 L"{program}", program.wstring());
    const RunRecord record = runFrom(scratch.path(), program, L"", commandLine);
    const std::string context = std::string(test.name) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
    const std::optional<inner_setup::Record> started = fixtureRecord(scratch.path());
    ASSERT_TRUE(started.has_value()) << "the inner setup did not run\n" << context;
    EXPECT_EQ(started->commandLine, L"\"" + (scratch.path() / L"target" / L"setup.exe").wstring() +
                                        L"\" " + test.argumentText)
        << utf8(started->commandLine) << "\n"
        << context;
  }
}

}  // namespace
