// A package made for unattended deployment, run on the fake platform: every way a run ends, once
// with the options resource and once without, the unattended run showing nothing and sending
// every text the other showed to the debugger, with the same exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <functional>
#include <string>
#include <vector>

#include "driver/unattended.h"
#include "packager/package_options_writer.h"
#include "payload/package_options.h"
#include "report/utf8.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

// Only the unattended flag is set; the other options keep their defaults, so a run differs from a
// plain one by this flag alone.
PackageOptions unattendedOptions() {
  PackageOptions options;
  options.unattended = true;
  return options;
}

// Adds the options resource beside whatever the case has set up, so it has to be called before the
// run starts.
void makeUnattended(FakePlatform& fake) {
  fake.resources.add(optionsResourceType, optionsResourceName,
                     writePackageOptions(unattendedOptions()));
}

// Every text an attended run showed, as the unattended run must send it to the debugger.
std::vector<std::wstring> textsShown(const FakePlatform& fake) {
  // What the attended run itself sent to the debugger is expected again, so the list starts from
  // it; boxes and status lines are added in the form they take there, a box as "[caption] text"
  // and a newline.
  std::vector<std::wstring> texts = fake.channels.debugTexts;
  for (const RecordingChannels::Box& box : fake.channels.boxes)
    texts.push_back(L"[" + box.caption + L"] " + box.text + L"\n");
  // The prefix "status " is 7 characters long, so "status Extraction complete." gives "Extraction
  // complete." and a newline. The window's other calls are not counted as texts.
  for (const std::wstring& call : fake.progressWindows.calls)
    if (call.rfind(L"status ", 0) == 0) texts.push_back(call.substr(7) + L"\n");
  // Debugger texts, boxes and status calls are recorded in separate lists, so their order among
  // each other is lost; both sides are sorted before they are compared.
  std::sort(texts.begin(), texts.end());
  return texts;
}

// One way a run ends. The set-up is called twice, each time with a new platform and directory, so
// it must put everything it needs into its arguments and keep nothing between calls.
struct RunCase {
  const char* what;
  int exitCode;
  // Sets up the package in a fresh directory; returns the argument text.
  std::function<std::wstring(FakePlatform&, const fs::path& directory)> setUp;
};

// A package of two files that extracts to directory/target and launches a.exe.
void configureTwoFiles(FakePlatform& fake, const fs::path& directory) {
  // The numbers 1 and 2 tie each listed file to the payload added under the same number below.
  fake.resources.addConfiguration(
      SfxConfiguration{{{1, L"a.exe"}, {2, L"b.txt"}}, (directory / "target").wstring(), L"a.exe"});
  fake.resources.addPayload(1, "setup");
  fake.resources.addPayload(2, "text");
}

const RunCase runCases[] = {
    {"completed", 0,
     [](FakePlatform& fake, const fs::path& d) {
       configureTwoFiles(fake, d);
       return std::wstring(L"/q");
     }},
    {"not configured", 2, [](FakePlatform&, const fs::path&) { return std::wstring(); }},
    {"no target directory", 2,
     [](FakePlatform& fake, const fs::path&) {
       // The configuration is readable but its directory is empty, which is a different end from
       // having no configuration.
       fake.resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}}, L"", L"a.exe"});
       return std::wstring();
     }},
    {"target not expanded", 2,
     [](FakePlatform& fake, const fs::path& d) {
       configureTwoFiles(fake, d);
       fake.environment.failWith = 203;
       return std::wstring();
     }},
    {"target not a directory", 2,
     [](FakePlatform& fake, const fs::path& d) {
       configureTwoFiles(fake, d);
       // A plain file already holds the target's name, so no directory can be made there.
       writeFile(d / "target", "a file");
       return std::wstring();
     }},
    {"payload missing", 2,
     [](FakePlatform& fake, const fs::path& d) {
       // File 2 is listed but only file 1 gets a payload.
       fake.resources.addConfiguration(
           SfxConfiguration{{{1, L"a.exe"}, {2, L"b.txt"}}, (d / "target").wstring(), L"a.exe"});
       fake.resources.addPayload(1, "setup");
       return std::wstring();
     }},
    {"launch failed", 2,
     [](FakePlatform& fake, const fs::path& d) {
       configureTwoFiles(fake, d);
       // The process is not created and the error is 2; the run's exit code of 2 is the package's
       // own and only happens to be equal.
       fake.processes.createOutcome = {false, 2};
       return std::wstring();
     }},
    {"extract mode", 0,
     [](FakePlatform& fake, const fs::path& d) {
       configureTwoFiles(fake, d);
       return L"--extract=" + (d / "elsewhere").wstring();
     }},
    {"unexpected error", 3,
     [](FakePlatform& fake, const fs::path&) {
       // The configuration exists but cannot be unpacked, which ends in exit code 3 rather than
       // the 2 of the failures reported above.
       fake.resources.add(configurationResourceType, configurationResourceName, "not zlib");
       return std::wstring();
     }},
};

TEST(UnattendedRun, ShowsNothingSendsEveryTextToTheDebuggerAndEndsAlike) {
  for (const RunCase& c : runCases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory attendedDirectory{TemporaryDirectory::Naming::windowsAbsolute};
    FakePlatform attended;
    const std::wstring attendedArguments = c.setUp(attended, attendedDirectory.path());
    EXPECT_EQ(attended.run(attendedArguments), c.exitCode);

    TemporaryDirectory unattendedDirectory{TemporaryDirectory::Naming::windowsAbsolute};
    FakePlatform unattended;
    const std::wstring unattendedArguments = c.setUp(unattended, unattendedDirectory.path());
    // The options resource is the only intended difference between the two platforms, so any other
    // difference in the results comes from it.
    makeUnattended(unattended);
    EXPECT_EQ(unattended.run(unattendedArguments), c.exitCode);

    EXPECT_TRUE(unattended.channels.boxes.empty());
    EXPECT_TRUE(unattended.progressWindows.calls.empty());
    std::vector<std::wstring> sent = unattended.channels.debugTexts;
    std::sort(sent.begin(), sent.end());
    // The paths differ by the directory: compared with each run's own directory taken out.
    auto withoutDirectory = [](std::vector<std::wstring> texts, const fs::path& directory) {
      // Each search starts again from the beginning until the path is gone; this ends because
      // "DIR" does not contain the directory's path. A text naming the target then reads
      // "DIR\target" for both runs.
      for (std::wstring& text : texts)
        for (std::size_t at; (at = text.find(directory.wstring())) != std::wstring::npos;)
          text.replace(at, directory.wstring().size(), L"DIR");
      return texts;
    };
    EXPECT_EQ(withoutDirectory(sent, unattendedDirectory.path()),
              withoutDirectory(textsShown(attended), attendedDirectory.path()));
    // Two empty lists would compare equal, so this makes sure that each case really has a text to
    // send.
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(unattended.processes.starts.size(), attended.processes.starts.size());
  }
}

TEST(UnattendedRun, StatusLinesGoToTheDebuggerInOrderAndTheSetupRuns) {
  TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
  FakePlatform fake;
  configureTwoFiles(fake, directory.path());
  makeUnattended(fake);
  EXPECT_EQ(fake.run(L"/q"), 0);
  // The order is checked here because the comparison of the two kinds of run sorts its texts.
  EXPECT_EQ(fake.channels.debugTexts,
            (std::vector<std::wstring>{L"Extracting file 1 of 2...\n",
                                       L"Extracting file 2 of 2...\n", L"Extraction complete.\n"}));
  ASSERT_EQ(fake.processes.starts.size(), 1u);
  EXPECT_EQ(fake.processes.starts[0].commandLine,
            L"\"" + (directory.path() / "target" / "a.exe").wstring() + L"\" /q");
  EXPECT_FALSE(fs::exists(directory.path() / "target"));
}

// No configuration is added, yet the exit code is 0 and not 2: the help is answered without
// needing one. Its text goes to the box alone, not to the debugger as well.
TEST(UnattendedRun, TheHelpStillShowsItsBox) {
  FakePlatform fake;
  makeUnattended(fake);
  EXPECT_EQ(fake.run(L"--?"), 0);
  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  EXPECT_EQ(fake.channels.boxes[0].caption, L"Command-line options");
  EXPECT_EQ(fake.channels.boxes[0].text, widenBytes(helpText()));
  EXPECT_TRUE(fake.channels.debugTexts.empty());
}

// A quiet switch among the person's arguments, as a whole argument of any ASCII case, makes the
// run unattended as the package option does; the setup gets the text as typed either way.
TEST(UnattendedRun, AQuietSwitchGivenAsAWholeArgumentMakesTheRunUnattended) {
  // The switch is reported as the package spells it, so "/s" gives "/S". With "/QUIET /S" the
  // result is "/S", the first in the package's list, not the first typed. Quotes are taken off
  // before comparing, but "/S x" in quotes is one argument and matches nothing.
  const struct {
    const wchar_t* arguments;
    const wchar_t* quietSwitch;  // the one that made the run unattended, or null for none
  } cases[] = {
      {L"", nullptr},
      {L"/S", L"/S"},
      {L"/s", L"/S"},
      {L"/D=C:\\App /s", L"/S"},
      {L"\"/S\"", L"/S"},
      {L"/QUIET /S", L"/S"},
      {L"/Quiet", L"/quiet"},
      {L"/Src", nullptr},
      {L"x/S", nullptr},
      {L"/S=1", nullptr},
      {L"\"/S x\"", nullptr},
      {L"/\u017f", nullptr},  // long s, which Unicode case folding, not ASCII, takes for s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.arguments)));
    TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
    FakePlatform fake;
    configureTwoFiles(fake, directory.path());
    PackageOptions options;
    // The unattended flag is left alone, so only a matching switch can silence the run.
    options.quietSwitches = {L"/S", L"/quiet"};
    options.logPath = L"C:\\logs\\setup.log";
    fake.resources.add(optionsResourceType, optionsResourceName, writePackageOptions(options));
    // The process starts without error and exits with 7, a code the package does not use for its
    // own ends in these tests, so a 7 from the run must be the setup's.
    fake.processes.createOutcome = {true, 0, 7};
    EXPECT_EQ(fake.run(c.arguments), 7);

    // The progress window is used exactly when no switch matched.
    EXPECT_EQ(fake.progressWindows.calls.empty(), c.quietSwitch != nullptr);
    EXPECT_TRUE(fake.channels.boxes.empty());
    const bool statusSent =
        std::find(fake.channels.debugTexts.begin(), fake.channels.debugTexts.end(),
                  L"Extraction complete.\n") != fake.channels.debugTexts.end();
    EXPECT_EQ(statusSent, c.quietSwitch != nullptr);
    ASSERT_EQ(fake.processes.starts.size(), 1u);
    const std::wstring launch = L"\"" + (directory.path() / "target" / "a.exe").wstring() + L"\"";
    // A start without a command line counts as the quoted path alone. With empty arguments no
    // space may follow the path.
    EXPECT_EQ(fake.processes.starts[0].commandLine.value_or(launch),
              *c.arguments ? launch + L" " + c.arguments : launch);
    // A log that was never written reads as an empty string here, so a row that expects a switch
    // then fails.
    const std::string log = fake.logFiles.files[L"C:\\logs\\setup.log"];
    // Without a switch, the bare word is searched for, so any mention of "quiet" in the log fails
    // the row.
    const std::string line =
        c.quietSwitch ? "unattended by the quiet switch " + utf8OfUnits(c.quietSwitch) : "quiet";
    EXPECT_EQ(log.find(line) != std::string::npos, c.quietSwitch != nullptr) << log;
  }
}

// A damaged or foreign options resource never silences a package that was not made silent.
TEST(UnattendedRun, AnOptionsResourceWithoutAWellFormedSwitchLeavesTheRunAsItWas) {
  // The last two are longer than the size limit; the fourth begins with valid unattended options,
  // which must not count once the whole is too long.
  for (const std::string& bytes :
       {std::string("unattended=1\r\n"), std::string("garbage"),
        std::string(maxOptionsResourceSize + 2, '\0'),
        writePackageOptions(unattendedOptions()) + std::string(maxOptionsResourceSize, ' ')}) {
    SCOPED_TRACE(bytes.substr(0, 16));
    FakePlatform fake;
    fake.resources.add(optionsResourceType, optionsResourceName, bytes);
    // No configuration is added, so each run ends as not configured. The box is the proof: an
    // unattended run would have sent that text to the debugger.
    EXPECT_EQ(fake.run(), 2);
    ASSERT_EQ(fake.channels.boxes.size(), 1u);
    EXPECT_EQ(fake.channels.boxes[0].caption, L"Self-extractor not configured");
  }
}

// Narrow texts (an exception's message) are in the ANSI code page, not Latin-1.
class Cp1251Cyrillic final : public AnsiDecoder {
 public:
  std::wstring decode(const std::string& bytes) const override {
    std::wstring text;
    for (const char c : bytes) {
      // Where char is signed, 0xC4 is negative and would never reach 0xC0, so the byte is made
      // unsigned first.
      const auto byte = static_cast<unsigned char>(c);
      // Bytes from 0xC0 to 0xFF map in order to U+0410 to U+044F: 0xC4 gives 0x410 + 4 = 0x414.
      // Lower bytes pass unchanged, which is enough for ASCII.
      text.push_back(byte >= 0xC0 ? static_cast<wchar_t>(0x410 + byte - 0xC0) : byte);
    }
    return text;
  }
};

TEST(DebuggerOnlyChannels, ABoxBecomesOneLineWithItsCaptionNarrowTextDecoded) {
  RecordingChannels recorded;
  const Cp1251Cyrillic ansi;
  DebuggerOnlyChannels channels(recorded, ansi);
  channels.showBox(L"Failed to launch 'x' (error 2).", L"Unable to launch application.",
                   BoxStyle::error);
  // Read as Latin-1 these two bytes would be accented Latin letters, so the Cyrillic ones expected
  // below show that the given decoder was used.
  channels.showNarrowBox("\xC4\xE0", "Unexpected error", BoxStyle::error);
  // Text already meant for the debugger passes unchanged, with no caption and no newline added.
  channels.debugOutput(L"as it is");
  EXPECT_TRUE(recorded.boxes.empty());
  EXPECT_EQ(recorded.debugTexts,
            (std::vector<std::wstring>{
                L"[Unable to launch application.] Failed to launch 'x' (error 2).\n",
                L"[Unexpected error] \u0414\u0430\n", L"as it is"}));
}

}  // namespace
