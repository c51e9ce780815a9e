// The variables a run gives its setup (the package's path and folder) and the expansion of the
// package's own setup arguments, on the fake platform.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <utility>
#include <vector>

#include "driver/environment.h"
#include "packager/package_options_writer.h"
#include "payload/package_options.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

TEST(PackageVariables, TheFolderIsThePathUpToItsLastSeparator) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
  } cases[] = {
      {L"C:\\Users\\me\\Downloads\\setup.exe", L"C:\\Users\\me\\Downloads"},
      {L"C:\\setup.exe", L"C:"},
      {L"\\\\server\\share\\setup.exe", L"\\\\server\\share"},
      {L"\\\\server\\share\\apps\\v2\\setup.exe", L"\\\\server\\share\\apps\\v2"},
      {L"\\\\?\\C:\\very long\\setup.exe", L"\\\\?\\C:\\very long"},
      {L"setup.exe", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(packageDirectoryOf(c.path), c.folder);
  }
}

// A package of one setup that extracts to directory/target and carries these setup arguments.
void configure(FakePlatform& fake, const fs::path& directory, const std::wstring& setupArguments,
               const std::wstring& launchFile = L"a.exe") {
  fake.resources.addConfiguration(
      SfxConfiguration{{{1, launchFile}}, (directory / "target").wstring(), launchFile});
  fake.resources.addPayload(1, "setup");
  PackageOptions options;
  options.setupArguments = setupArguments;
  options.logPath = L"%SFX_PACKAGE_DIR%\\setup.log";
  fake.resources.add(optionsResourceType, optionsResourceName, writePackageOptions(options));
}

// The package's arguments are expanded with the run's variables, the package's two among them; a
// reference to a variable that is not set stays as written; the person's text goes as typed.
TEST(SetupVariables, TheBakedArgumentsAreExpandedAndThePersonsTextIsNot) {
  const std::wstring baked =
      L"/qn /l*v \"%Temp%\\app.log\" CONFIG=\"%SFX_PACKAGE_DIR%\\site.ini\" "
      L"FROM=\"%sfx_package%\" %NOT_SET% 100%";
  const std::wstring expanded =
      L"/qn /l*v \"C:\\Users\\me\\Temp\\app.log\" CONFIG=\"C:\\pkgs\\site.ini\" "
      L"FROM=\"C:\\pkgs\\viewer-setup.exe\" %NOT_SET% 100%";
  const std::wstring typed = L"/D=%Temp%\\x %SFX_PACKAGE%";
  const struct {
    const wchar_t* launchFile;
    std::wstring prefix;  // of the command line, before the arguments
  } cases[] = {{L"a.exe", L"\"LAUNCH\" "},
               {L"a.msi", L"\"C:\\Windows\\System32\\msiexec.exe\" /i \"LAUNCH\" "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.launchFile)));
    TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
    FakePlatform fake;
    configure(fake, directory.path(), baked, c.launchFile);
    fake.environment.variables = {{L"Temp", L"C:\\Users\\me\\Temp"}};
    fake.environment.package = L"C:\\pkgs\\viewer-setup.exe";
    // The fake's names are exact; Windows compares them without regard to case.
    fake.environment.variables[L"sfx_package"] = L"C:\\pkgs\\viewer-setup.exe";
    std::vector<std::pair<std::wstring, std::wstring>> definedAtStart;
    fake.processes.whileRunning = [&] { definedAtStart = fake.environment.defined; };
    EXPECT_EQ(fake.run(typed), 0);

    ASSERT_EQ(fake.processes.starts.size(), 1u);
    std::wstring prefix = c.prefix;
    prefix.replace(prefix.find(L"LAUNCH"), 6,
                   (directory.path() / "target" / c.launchFile).wstring());
    EXPECT_EQ(fake.processes.starts[0].commandLine, prefix + expanded + L" " + typed);
    EXPECT_EQ(definedAtStart, (std::vector<std::pair<std::wstring, std::wstring>>{
                                  {L"SFX_PACKAGE", L"C:\\pkgs\\viewer-setup.exe"},
                                  {L"SFX_PACKAGE_DIR", L"C:\\pkgs"}}));
    // The log's path sees them too.
    EXPECT_EQ(fake.logFiles.opened, std::vector<std::wstring>{L"C:\\pkgs\\setup.log"});
    EXPECT_TRUE(fake.channels.boxes.empty());
  }
}

// Arguments the system cannot expand start nothing: the box names them as stored.
TEST(SetupVariables, ArgumentsThatCannotBeExpandedAreReportedAndNothingStarts) {
  TemporaryDirectory directory{TemporaryDirectory::Naming::windowsAbsolute};
  FakePlatform fake;
  configure(fake, directory.path(), L"/l*v \"%Temp%\\app.log\"");
  fake.environment.failing[L"/l*v \"%Temp%\\app.log\""] = 203;
  EXPECT_EQ(fake.run(L"/q"), 2);
  EXPECT_TRUE(fake.processes.starts.empty());
  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  EXPECT_EQ(fake.channels.boxes[0].caption, L"Unable to launch application.");
  EXPECT_EQ(fake.channels.boxes[0].text,
            L"The setup arguments '/l*v \"%Temp%\\app.log\"' could not be expanded (error 203).");
  EXPECT_FALSE(fs::exists(directory.path() / "target"));
}

}  // namespace
