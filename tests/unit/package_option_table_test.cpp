// Every setting of the package options' table reaches each place that names it: the stub's list
// of names and its reader, sfxpack's writer, create's option, list's text and JSON, --help, the
// manual page and the bash completion. A setting missing from one of them is a package that
// sfxpack writes and the stub ignores, or one that list does not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "packager/arguments.h"
#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/manual.h"
#include "packager/package_options_writer.h"
#include "packager/pe_resources.h"
#include "packager/read_commands.h"
#include "payload/package_options.h"
#include "tests/fixtures/pe_fixture.h"
#include "tests/unit/fakes.h"

namespace {

// A value each kind of setting takes, other than its default.
std::string takenValue(const OnOffValue& words) {
  return std::string(words.on, words.on + std::char_traits<char16_t>::length(words.on));
}
std::string takenValue(TextValue) { return "x"; }
std::string takenValue(const NumberValue& bounds) { return std::to_string(bounds.most); }
std::string takenValue(WordsValue) { return "/x"; }

struct Row {
  std::string name;
  std::string option;
  const char* valueName;
  std::string label;
  std::string key;
  std::string help;
  std::string value;  // as the line carries it and create is given it
};

std::vector<Row> tableRows() {
  std::vector<Row> rows;
#define SFX_TEST_ROW(name, field, kind, option, valueName, label, key, help) \
  rows.push_back({name, option, valueName, label, key, help, takenValue(kind)});
  SFX_PACKAGE_OPTIONS(SFX_TEST_ROW)
#undef SFX_TEST_ROW
  return rows;
}

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::vector<NativeString> words(const std::vector<std::string>& texts) {
  return std::vector<NativeString>(texts.begin(), texts.end());
}

// What list prints of a package whose options are those bytes, as text or as JSON.
std::string listed(const std::string& optionBytes, bool json) {
  SfxConfiguration configuration;
  configuration.files = {{1, L"setup.exe"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"setup.exe";
  const std::string image =
      addResources(peFixture(), {{configurationResourceType, configurationResourceName,
                                  compressZlib(writeConfiguration(configuration))},
                                 {payloadResourceType, std::uint16_t{1}, compressZlib("MZ")},
                                 {optionsResourceType, optionsResourceName, optionBytes}});
  TemporaryDirectory directory;
  const boost::filesystem::path path = directory.path() / "package.exe";
  std::ofstream(path.string(), std::ios::binary) << image;
  std::ostringstream out;
  std::streambuf* const was = std::cout.rdbuf(out.rdbuf());
  list({path.native()}, json);
  std::cout.rdbuf(was);
  return out.str();
}

TEST(PackageOptionTable, EveryRowReachesEachPlaceThatNamesIt) {
  const std::vector<Row> rows = tableRows();
  ASSERT_EQ(rows.size(), 7u);
  const std::vector<std::string> names = knownOptionNames();
  const CommandSpec& create = *std::find_if(
      sfxpackTool().commands.begin(), sfxpackTool().commands.end(),
      [](const CommandSpec& command) { return std::string(command.name) == "create"; });
  const std::string help = commandHelp(create);
  const std::string manual = manualPage();
  const std::string completion = bashCompletion();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(std::find(names.begin(), names.end(), row.name), names.end())
        << "the stub's list of names";

    // Read, the setting writes back as the one line it was read from.
    const std::string line = row.name + "=" + row.value;
    const PackageOptions read = parsePackageOptions(utf16le(line));
    const std::vector<OptionLine> lines = optionLines(read);
    ASSERT_EQ(lines.size(), 1u) << "the reader or the writer";
    EXPECT_EQ(lines[0].name, row.name);
    EXPECT_EQ(lines[0].value, std::wstring(row.value.begin(), row.value.end()));

    // Given to create, the option makes that setting.
    std::vector<std::string> command = {"create",   "--stub",    "s.exe", "--target-dir", "x",
                                        "--launch", "setup.exe", "-o",    "out.exe",      "in"};
    command.push_back(row.option);
    if (row.valueName) command.push_back(row.value);
    const Invocation invocation = parseArguments(words(command));
    EXPECT_EQ(writePackageOptions(invocation.create.packageOptions), utf16le(line + "\r\n"))
        << "create's option";
    const auto createOption =
        std::find_if(create.options.begin(), create.options.end(),
                     [&](const OptionSpec& option) { return option.name == row.option; });
    ASSERT_NE(createOption, create.options.end()) << "create's options";
    EXPECT_EQ(createOption->help, row.help);

    EXPECT_NE(help.find("  " + row.option + (row.valueName ? " " : "")), std::string::npos)
        << "--help";
    std::string inManual;
    for (const char c : row.option) inManual += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find("\\fB" + inManual + "\\fR"), std::string::npos) << "the manual page";
    EXPECT_NE(completion.find(" " + row.option + " "), std::string::npos) << "the completion";

    // list shows the setting at its default and as set, under its label and its key.
    for (const std::string& bytes : {std::string(), utf16le(line)}) {
      EXPECT_NE(listed(bytes, false).find("\n" + row.label + ": "), std::string::npos) << "list";
      EXPECT_NE(listed(bytes, true).find("\"" + row.key + "\":"), std::string::npos)
          << "list --json";
    }
  }
}

}  // namespace
