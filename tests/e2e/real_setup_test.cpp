// Packages whose setup is a program of another maker, as users ship them: an NSIS installer built
// here with makensis, and batch files that cmd.exe runs. Each gets the argument text, runs from
// the run's directory and ends with the code the package ends with.
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

// The text in ASCII, for a script a Linux tool reads; a test fault when it is not.
std::string ascii(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) {
    EXPECT_LT(c, 0x80) << utf8(text);
    narrow.push_back(static_cast<char>(c));
  }
  return narrow;
}

// The run's directory of the packages here: with a blank, as most folders under %Temp% have.
constexpr const wchar_t* runDirectoryName = L"run here";

fs::path runDirectoryOf(const fs::path& scratch) { return scratch / runDirectoryName; }

// Packs the one launch file into a package whose target is runDirectoryOf(scratch) (named through
// SFX_E2E_DIR, so that the stub expands it), and runs it from the scratch directory with the
// argument text. Boxes of the processes it starts are answered too, and recorded.
RunRecord runPackage(const fs::path& scratch, const std::wstring& launchFile,
                     const std::string& content, const std::wstring& arguments) {
  SfxConfiguration configuration;
  configuration.targetDirectory = std::wstring(L"%SFX_E2E_DIR%\\") + runDirectoryName;
  configuration.launchFile = launchFile;
  configuration.files = {{1, launchFile}};
  PackageContents contents;
  contents.configuration = configuration;
  contents.payloads = {{1, content}};
  const fs::path package = scratch / L"package.exe";
  buildPackage(stubPath(), package, contents);

  RunRequest request = requestFromScratch(package, scratch);
  request.arguments = arguments;
  request.watchDescendants = true;
  return runWatched(request);
}

// A silent-capable NSIS installer of one file, hello.txt, into $INSTDIR, its default the given
// folder. With errorLevel, it ends with that code, as an installer that asks for a restart does.
std::string nsisScript(const fs::path& defaultFolder, std::optional<int> errorLevel) {
  std::string script =
      "Unicode true\n"
      // A 64-bit installer: the machine's Wine runs no 32-bit program.
      "Target amd64-unicode\n"
      "Name \"sfx-stub NSIS test\"\n"
      "OutFile \"installer.exe\"\n"
      "InstallDir \"" +
      ascii(defaultFolder.wstring()) +
      "\"\n"
      "RequestExecutionLevel admin\n"
      "Section\n"
      "  SetOutPath \"$INSTDIR\"\n"
      "  File \"hello.txt\"\n";
  if (errorLevel) script += "  SetErrorLevel " + std::to_string(*errorLevel) + "\n";
  script += "SectionEnd\n";
  return script;
}

constexpr const char* nsisHelloContent = "installed by NSIS\r\n";

// Builds directory\installer.exe with Debian's makensis; the tool's output when it failed.
std::string buildNsisInstaller(const fs::path& directory, const std::string& script) {
  writeFile(directory / L"installer.nsi", script);
  writeFile(directory / L"hello.txt", nsisHelloContent);
  const LinuxCommandOutcome built =
      runLinuxCommand(directory, "makensis -V2 installer.nsi", std::chrono::seconds(60));
  if (built.status == 0 && fs::exists(directory / L"installer.exe")) return {};
  return (built.status ? "makensis ended with " + std::to_string(*built.status)
                       : "makensis did not end") +
         ":\n" + built.output;
}

}  // namespace

// NSIS takes its folder from "/D=", which must come last and unquoted, blanks and all; a folder
// it cannot read it does not refuse but replaces with its default. So a path that lost its
// letters on the way installs quietly into the wrong place: the default folder must stay empty.
TEST(RealSetup, AnNsisInstallerInstallsWhereItsArgumentsSayAndItsCodeIsThePackages) {
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  if (!fs::exists(L"Z:\\usr\\bin\\makensis")) {
    GTEST_SKIP() << "makensis is missing: install Debian's nsis (scripts/setup does)";
  }
  const struct {
    const char* name;
    const wchar_t* folder;  // under the scratch directory, given with /D=; none: the default
    std::optional<int> errorLevel;
    std::uint32_t exitCode;
  } cases[] = {
      {"a folder the ANSI code page cannot spell, with a blank", L"Мои Программы\\App",
       std::nullopt, 0},
      {"the installer's own default folder", nullptr, std::nullopt, 0},
      {"an installer that asks for a restart", L"App", 3010, 3010},
  };
  for (const auto& c : cases) {
    ScratchDirectory scratch;
    const fs::path defaultFolder = scratch.path() / L"default folder";
    const std::string buildFailure =
        buildNsisInstaller(scratch.path(), nsisScript(defaultFolder, c.errorLevel));
    ASSERT_EQ(buildFailure, "") << c.name;
    const fs::path folder = c.folder ? scratch.path() / c.folder : defaultFolder;
    const std::wstring arguments = c.folder ? L"/S /D=" + folder.wstring() : L"/S";

    const RunRecord record = runPackage(scratch.path(), L"setup.exe",
                                        readFile(scratch.path() / L"installer.exe"), arguments);
    const std::string context =
        std::string(c.name) + "\n" + utf8(arguments) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    EXPECT_EQ(readFile(folder / L"hello.txt"), nsisHelloContent) << context;
    if (c.folder) {
      EXPECT_FALSE(fs::exists(defaultFolder)) << context;
    }
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_FALSE(fs::exists(runDirectoryOf(scratch.path()))) << context;
    EXPECT_EQ(record.exitCode, c.exitCode) << context;
  }
}

// A batch file is no program: the system starts cmd.exe for it. It writes the argument text it
// got (%*) and its current directory to a file outside the run's directory, and ends with
// "exit /b"; that code is the package's.
TEST(RealSetup, ABatchFileGetsTheArgumentsRunsFromTheRunDirectoryAndItsCodeIsThePackages) {
  const struct {
    const wchar_t* launchFile;
    std::wstring arguments;
    int exitCode;
  } cases[] = {
      {L"setup.cmd", L"", 5},
      {L"my setup.cmd", L"/q \"C:\\Program Files\\x\\\" -d=\"a b\"  end\\", 5},
      {L"install.bat", L"/passive", 3010},
  };
  for (const auto& c : cases) {
    ScratchDirectory scratch;
    const fs::path recordFile = scratch.path() / L"batch record.txt";
    const std::string quotedRecord = "\"" + ascii(recordFile.wstring()) + "\"";
    const std::string batch = "@echo off\r\n>" + quotedRecord + " echo.%*\r\n>>" + quotedRecord +
                              " cd\r\nexit /b " + std::to_string(c.exitCode) + "\r\n";
    const RunRecord record = runPackage(scratch.path(), c.launchFile, batch, c.arguments);
    const std::string context =
        utf8(c.launchFile) + " " + utf8(c.arguments) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    const fs::path target = runDirectoryOf(scratch.path());
    EXPECT_EQ(readFile(recordFile), ascii(c.arguments) + "\r\n" + ascii(target.wstring()) + "\r\n")
        << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_FALSE(fs::exists(target)) << context;
    EXPECT_EQ(record.exitCode, static_cast<std::uint32_t>(c.exitCode)) << context;
  }
}

// A package made with its setup's silent switch baked in installs with nobody typing it; what
// the person does type follows the switch, so NSIS's /D=, which must come last, still works.
TEST(RealSetup, AnNsisInstallerGetsTheSilentSwitchThePackageCarries) {
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  if (!fs::exists(L"Z:\\usr\\bin\\makensis")) {
    GTEST_SKIP() << "makensis is missing: install Debian's nsis (scripts/setup does)";
  }
  for (const wchar_t* folder : {static_cast<const wchar_t*>(nullptr), L"Chosen App"}) {
    ScratchDirectory scratch;
    const fs::path defaultFolder = scratch.path() / L"default folder";
    ASSERT_EQ(buildNsisInstaller(scratch.path(), nsisScript(defaultFolder, std::nullopt)), "");
    const fs::path input = scratch.path() / L"input";
    fs::create_directories(input);
    fs::copy_file(scratch.path() / L"installer.exe", input / L"setup.exe");
    const fs::path package = scratch.path() / L"package.exe";
    const ConsoleResult made = runConsole(
        sfxpackPath(),
        L"create --setup-args /S --stub " + quoted(stubPath()) +
            L" --target-dir \"%SFX_E2E_DIR%\\" + runDirectoryName + L"\" --launch setup.exe -o " +
            quoted(package.wstring()) + L" " + quoted(input.wstring()),
        scratch.path() / L"create.txt");
    ASSERT_EQ(made.exitCode, 0u) << made.output;

    const fs::path installed = folder ? scratch.path() / folder : defaultFolder;
    RunRequest request = requestFromScratch(package, scratch.path());
    request.arguments = folder ? L"/D=" + installed.wstring() : L"";
    request.watchDescendants = true;
    const RunRecord record = runWatched(request);
    const std::string context = utf8(request.arguments) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_EQ(readFile(installed / L"hello.txt"), nsisHelloContent) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
  }
}
