// Packages whose setup is a Windows Installer database: a real one, built here with wixl, goes
// through msiexec.exe with the argument text, and msiexec's code is the package's.
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "payload/unique_handle_win32.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

// One file into INSTALLDIR, per machine. The launch condition fails the installation (1603)
// unless SFX_ALLOW=1 is given, so that only the arguments passed through let it succeed.
constexpr const char* productSource = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="sfx-stub test product" Language="1033" Version="1.0.0"
           Manufacturer="sfx-stub tests" UpgradeCode="6A1D2C59-3E4B-4F7A-9C11-2B5E8D0F4A31">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Condition Message="Installed only with SFX_ALLOW=1.">SFX_ALLOW = 1 OR Installed</Condition>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="sfx-stub test product">
          <Component Id="Hello" Guid="0F3B1A6E-8C2D-4E59-A7B4-5D9C3E21F6A8">
            <File Id="HelloFile" Name="hello.txt" Source="hello.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Hello"/></Feature>
  </Product>
</Wix>
)";

constexpr const char* helloContent = "installed by msiexec\r\n";

// Builds directory\product.msi with Debian's wixl; the tool's output when it failed.
std::string buildProduct(const fs::path& directory) {
  writeFile(directory / L"product.wxs", productSource);
  writeFile(directory / L"hello.txt", helloContent);
  const LinuxCommandOutcome built =
      runLinuxCommand(directory, "wixl -o product.msi product.wxs", std::chrono::seconds(30));
  if (built.status == 0 && fs::exists(directory / L"product.msi")) return {};
  return (built.status ? "wixl ended with " + std::to_string(*built.status) : "wixl did not end") +
         ":\n" + built.output;
}

// Removes the product again, so the prefix keeps no installation of it.
void uninstall(const fs::path& product) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring msiexec = std::wstring(system, length) + L"\\msiexec.exe";
  std::wstring commandLine = L"\"" + msiexec + L"\" /x \"" + product.wstring() + L"\" /qn";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(msiexec.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &created)) {
    return;
  }
  const UniqueHandle thread(created.hThread);
  const UniqueHandle process(created.hProcess);
  WaitForSingleObject(process.get(), 60000);
}

// Builds the package of the one product, which it launches from %SFX_E2E_DIR%\target, with the
// options when given.
void buildProductPackage(const fs::path& package, const fs::path& product,
                         const std::optional<PackageOptions>& options = std::nullopt) {
  SfxConfiguration configuration;
  configuration.targetDirectory = L"%SFX_E2E_DIR%\\target";
  configuration.launchFile = L"product.msi";
  configuration.files = {{1, L"product.msi"}};
  buildPackage(stubPath(), package,
               PackageContents{configuration, {{1, readFile(product)}}, std::nullopt, options});
}

// Runs the package from the scratch directory with the argument text; msiexec's own boxes, should
// it show one, are answered too.
RunRecord runProductPackage(const fs::path& package, const fs::path& scratch,
                            const std::wstring& arguments = {}) {
  RunRequest request = requestFromScratch(package, scratch);
  request.arguments = arguments;
  request.watchDescendants = true;
  return runWatched(request);
}

// Checks that the run ended with msiexec's code and showed no box, and that the product's file
// is installed when the code is 0 and not otherwise.
void expectInstallEnding(const RunRecord& record, std::uint32_t exitCode, const fs::path& installed,
                         const std::string& context) {
  ASSERT_TRUE(record.finished) << context;
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_EQ(record.exitCode, exitCode) << context;
  EXPECT_EQ(readFile(installed / L"hello.txt"), exitCode == 0 ? helloContent : "") << context;
}

}  // namespace

TEST(InstallerPackage, MsiexecInstallsWithTheArgumentsPassedThroughAndItsCodeIsThePackages) {
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  ScratchDirectory scratch;
  ASSERT_TRUE(fs::exists(L"Z:\\usr\\bin\\wixl")) << "wixl is missing (scripts/setup installs it)";
  const std::string buildFailure = buildProduct(scratch.path());
  ASSERT_EQ(buildFailure, "") << "wixl made no product.msi";
  const fs::path product = scratch.path() / L"product.msi";
  const fs::path installed = scratch.path() / L"installed here";

  const struct {
    const char* name;
    std::wstring arguments;
    std::uint32_t exitCode;
  } cases[] = {
      // Quiet, but without the property the launch condition asks for: a fatal error.
      {"refused by its launch condition", L"/qn", 1603},
      {"installed", L"/qn SFX_ALLOW=1 INSTALLDIR=\"" + installed.wstring() + L"\"", 0},
  };
  for (const auto& c : cases) {
    const fs::path package = scratch.path() / L"package.exe";
    buildProductPackage(package, product);

    const RunRecord record = runProductPackage(package, scratch.path(), c.arguments);
    const std::string context = std::string(c.name) + "\n" + describeNarrow(record);
    ASSERT_NO_FATAL_FAILURE(expectInstallEnding(record, c.exitCode, installed, context));
    EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;
  }
  uninstall(product);
}

// The quiet switch and the properties baked into the package by sfxpack reach msiexec after its
// /i and the package path: the product installs with no argument typed.
TEST(InstallerPackage, MsiexecGetsTheArgumentsThePackageCarries) {
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  ScratchDirectory scratch;
  ASSERT_TRUE(fs::exists(L"Z:\\usr\\bin\\wixl")) << "wixl is missing (scripts/setup installs it)";
  ASSERT_EQ(buildProduct(scratch.path()), "") << "wixl made no product.msi";
  const fs::path input = scratch.path() / L"input";
  fs::create_directories(input);
  fs::copy_file(scratch.path() / L"product.msi", input / L"product.msi");
  const fs::path installed = scratch.path() / L"installed here";
  const fs::path package = scratch.path() / L"package.exe";
  // The value's own quotes go to sfxpack escaped, as the Windows rules of a command line ask.
  const ConsoleResult made =
      runConsole(sfxpackPath(),
                 L"create --setup-args \"/qn SFX_ALLOW=1 INSTALLDIR=\\\"" + installed.wstring() +
                     L"\\\"\" --stub " + quoted(stubPath()) +
                     L" --target-dir \"%SFX_E2E_DIR%\\target\" --launch product.msi -o " +
                     quoted(package.wstring()) + L" " + quoted(input.wstring()),
                 scratch.path() / L"create.txt");
  ASSERT_EQ(made.exitCode, 0u) << made.output;

  const RunRecord record = runProductPackage(package, scratch.path());
  const std::string context = describeNarrow(record);
  ASSERT_NO_FATAL_FAILURE(expectInstallEnding(record, 0, installed, context));
  EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;
  uninstall(scratch.path() / L"product.msi");
}

// A real installer's log named by the package's arguments: msiexec writes its verbose log where
// %Temp% points on the user's machine, not where the packager's machine had it.
TEST(InstallerPackage, MsiexecWritesItsVerboseLogToTheExpandedTemp) {
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  ScratchDirectory scratch;
  ASSERT_TRUE(fs::exists(L"Z:\\usr\\bin\\wixl")) << "wixl is missing (scripts/setup installs it)";
  ASSERT_EQ(buildProduct(scratch.path()), "") << "wixl made no product.msi";
  const fs::path installed = scratch.path() / L"installed here";
  // A name of this run's own, below the real %Temp%.
  const std::wstring logName = L"sfx-e2e-msi-" + scratch.path().filename().wstring() + L".log";
  wchar_t temp[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"Temp", temp, MAX_PATH);
  ASSERT_GT(length, 0u);
  const fs::path logFile = fs::path(std::wstring(temp, length)) / logName;
  fs::remove(logFile);

  PackageOptions options;
  options.setupArguments = L"/qn SFX_ALLOW=1 INSTALLDIR=\"" + installed.wstring() +
                           L"\" /l*v \"%Temp%\\" + logName + L"\"";
  const fs::path package = scratch.path() / L"package.exe";
  buildProductPackage(package, scratch.path() / L"product.msi", options);

  const RunRecord record = runProductPackage(package, scratch.path());
  const std::string context = describeNarrow(record);
  ASSERT_NO_FATAL_FAILURE(expectInstallEnding(record, 0, installed, context));
  EXPECT_FALSE(readFile(logFile).empty()) << utf8(logFile.wstring()) << "\n" << context;
  fs::remove(logFile);
  uninstall(scratch.path() / L"product.msi");
}
