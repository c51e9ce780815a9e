// Which target directories a package may have: the table of roots, relative paths and
// well-known folders that sfxpack refuses, judged by Windows rules on every platform; where its
// log may not be beside it, and which references sfxpack warns of.
#include "payload/target_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

TEST(TargetDirectory, OnlyAFolderOfItsOwnBelowARootIsFit) {
  const struct {
    const wchar_t* directory;
    const char* fault;  // a part of the reason; null when fit
  } cases[] = {
      {L"%Temp%\\My App", nullptr},
      {L"%ProgramFiles%\\Vendor\\App", nullptr},
      {L"%SFX_E2E_DIR%", nullptr},  // not a well-known folder
      {L"%SystemDrive%\\Setup", nullptr},
      {L"C:\\Setup", nullptr},
      {L"c:/setup/files", nullptr},
      {L"\\\\server\\share\\setup", nullptr},
      {L"\\\\?\\C:\\setup", nullptr},
      {L"\\\\?\\UNC\\server\\share\\setup", nullptr},
      {L"", "empty"},
      {L"%Temp%", "%Temp% itself"},
      {L"%TMP%\\", "itself"},
      {L"%temp%\\/\\", "itself"},
      {L"%USERPROFILE%", "itself"},
      {L"%SystemRoot%", "itself"},
      {L"%windir%", "itself"},
      {L"%SystemDrive%", "itself"},
      {L"%HOMEDRIVE%\\", "itself"},
      {L"%ProgramFiles%", "itself"},
      {L"%ProgramFiles(x86)%", "itself"},
      {L"%CommonProgramFiles%", "itself"},
      {L"%ProgramData%", "itself"},
      {L"%APPDATA%", "itself"},
      {L"%LOCALAPPDATA%", "itself"},
      {L"%PUBLIC%", "itself"},
      {L"%SystemDrive%Setup", "relative"},
      {L"C:\\", "a drive root"},
      {L"C:/", "a drive root"},
      {L"C:", "relative"},
      {L"C:setup", "relative"},
      {L".", "'.' or '..'"},
      {L"..", "'.' or '..'"},
      {L"%Temp%\\..\\..", "'.' or '..'"},
      {L"C:\\App\\.\\x", "'.' or '..'"},
      {L"C:\\App\\. .", "'.' or '..'"},
      {L"setup", "relative"},
      {L"\\setup", "relative"},
      {L"\\\\server\\share", "a share root"},
      {L"\\\\server\\share\\", "a share root"},
      {L"\\\\server", "no share"},
      {L"\\\\?\\C:\\", "a drive root"},
      {L"\\\\?\\UNC\\server\\share", "a share root"},
      {L"\\\\?\\GLOBALROOT\\Device", "device path"},
      {L"\\\\.\\PhysicalDrive0", "'.' or '..'"},
      {L"/tmp/My App", "Unix path"},
      {L"%Temp%\\CON", "its component 'CON' is no name Windows makes a folder of"},
      {L"%Temp%\\My App.", "its component 'My App.' is no name"},
      {L"C:\\App\\nul.txt\\x", "'nul.txt'"},
  };
  for (const auto& c : cases) {
    const std::string text(c.directory, c.directory + std::wcslen(c.directory));
    SCOPED_TRACE(text);
    const std::optional<std::string> fault = targetDirectoryFault(c.directory);
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault) << *fault;
    } else {
      ASSERT_TRUE(fault);
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
}

// Every component after the root is judged as a packaged name's component is; the root's own
// (a drive, a server and share, the \\?\ forms) are not, and references stay as they are.
TEST(TargetDirectory, EveryComponentAfterTheRootIsOneWindowsCanMake) {
  const struct {
    const wchar_t* directory;
    const wchar_t* component;  // the one refused; null when every one can be made
  } cases[] = {
      {L"%Temp%\\My App", nullptr},
      {L"%ProgramFiles(x86)%\\Vendor\\App", nullptr},
      {L"%SystemDrive%\\Setup", nullptr},
      {L"C:\\My App", nullptr},
      {L"\\\\server\\share\\My App", nullptr},
      {L"\\\\?\\C:\\My App", nullptr},
      {L"\\\\?\\UNC\\server\\share\\My App", nullptr},
      {L"%Temp%\\CON", L"CON"},
      {L"%Temp%\\con\\x", L"con"},
      {L"%Temp%\\NUL.txt", L"NUL.txt"},
      {L"%Temp%\\COM1", L"COM1"},
      {L"%Temp%\\LPT\u00b9", L"LPT\u00b9"},
      {L"%Temp%\\My App.", L"My App."},
      {L"%Temp%\\My App ", L"My App "},
      {L"%Temp%\\a<b", L"a<b"},
      {L"%Temp%\\a>b", L"a>b"},
      {L"%Temp%\\a\"b", L"a\"b"},
      {L"%Temp%\\a|b", L"a|b"},
      {L"%Temp%\\a?b", L"a?b"},
      {L"%Temp%\\a*b", L"a*b"},
      {L"%Temp%\\a:b", L"a:b"},
      {L"%Temp%\\a\x01b", L"a\x01b"},
      {L"C:\\App\\aux", L"aux"},
      {L"\\\\server\\share\\prn", L"prn"},
      {L"\\\\?\\C:\\x\\lpt1", L"lpt1"},
      {L"\\\\?\\UNC\\server\\share\\x.", L"x."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory, c.directory + std::wcslen(c.directory)));
    const std::optional<std::wstring> component = unmakableTargetComponent(c.directory);
    if (c.component == nullptr)
      EXPECT_FALSE(component);
    else
      EXPECT_EQ(component.value_or(L"(none)"), c.component);
  }
}

// A deployment log may not be where the run makes its directory and removes it again, nor a
// directory the target lies in: compared as Windows compares names, references unexpanded.
TEST(LogPath, IsRefusedInsideTheTargetAtItsFilesAndAtItsParents) {
  const std::map<std::uint32_t, std::wstring> files = {{1, L"setup.exe"}, {2, L"data\\app.cab"}};
  const struct {
    const wchar_t* log;
    const wchar_t* target;
    const char* fault;  // null: fit
  } cases[] = {
      {L"%Temp%\\App.log", L"%Temp%\\App", nullptr},
      {L"%Temp%\\Apps\\setup.log", L"%Temp%\\App", nullptr},
      {L"%Temp%\\logs\\setup.log", L"%Temp%\\App", nullptr},
      {L"%TMP%\\App\\setup.log", L"%Temp%\\App", nullptr},  // another variable, perhaps a folder
      {L"C:\\logs\\setup.log", L"C:\\Program Files\\App", nullptr},
      {L"%Temp%\\App\\setup.log", L"%Temp%\\App", "lies inside the target directory"},
      {L"%TEMP%\\app\\SETUP.LOG", L"%Temp%\\App\\", "lies inside the target directory"},
      {L"%Temp%/App//logs/setup.log", L"%Temp%\\App", "lies inside the target directory"},
      {L"%Temp%\\App\\..\\App\\setup.log", L"%Temp%\\App", "lies inside the target directory"},
      {L"%Temp%\\App.\\setup.log", L"%Temp%\\App", "lies inside the target directory"},
      {L"%Temp%\\.\\App \\setup.log", L"%Temp%\\App", "lies inside the target directory"},
      {L"\\\\?\\C:\\App\\setup.log", L"C:\\App", "lies inside the target directory"},
      {L"%Temp%\\\u00c9t\u00e9\\setup.log", L"%Temp%\\\u00e9T\u00c9", "lies inside"},
      {L"%TEMP%\\app\\SETUP.EXE", L"%Temp%\\App", "is the package's file 'setup.exe'"},
      {L"%Temp%\\App\\DATA/App.cab", L"%Temp%\\App", "is the package's file 'data\\app.cab'"},
      {L"%Temp%\\App", L"%Temp%\\App", "is the target directory"},
      {L"%temp%\\APP\\", L"%Temp%\\App", "is the target directory"},
      {L"%Temp%", L"%Temp%\\App", "is a directory that holds the target directory"},
      {L"%Temp%\\Vendor", L"%Temp%\\Vendor\\App", "is a directory that holds"},
      {L"c:", L"C:\\Program Files\\App", "is a directory that holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.log) + L" beside " + c.target);
    const std::optional<std::string> fault = logPathFault(c.log, c.target, files);
    if (!c.fault) {
      EXPECT_EQ(fault, std::nullopt);
      continue;
    }
    if (!fault) {
      ADD_FAILURE() << "no fault, where it " << c.fault;
      continue;
    }
    EXPECT_EQ(fault->rfind(c.fault, 0), 0u) << *fault;
  }
}

// Windows leaves a reference to a variable it does not define as it is written; sfxpack warns of
// every reference but those to variables each Windows machine has.
TEST(PathReferences, AllButThoseEveryMachineDefinesAreNamed) {
  const struct {
    const wchar_t* path;
    std::vector<std::wstring> named;
  } cases[] = {
      {L"%Temp%\\App", {}},
      {L"%TMP%\\%ProgramData%%ProgramFiles%%ProgramFiles(x86)%%LocalAppData%%AppData%", {}},
      {L"%userprofile%%PUBLIC%%SystemRoot%%SYSTEMDRIVE%%WinDir%%HomeDrive%", {}},
      {L"C:\\App", {}},
      {L"%NOSUCHVAR%\\App", {L"%NOSUCHVAR%"}},
      {L"%CommonProgramFiles%\\App", {L"%CommonProgramFiles%"}},
      {L"%Temp%\\%USERNAME%\\%Company% App", {L"%USERNAME%", L"%Company%"}},
      {L"%%\\App", {}},                // an empty name is no reference
      {L"C:\\100%\\App", {}},          // a lone percent sign
      {L"%A%B%C%", {L"%A%", L"%C%"}},  // B lies between two references
      {L"%TempX%\\App", {L"%TempX%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.path));
    EXPECT_EQ(referencesNotDefinedEverywhere(c.path), c.named);
  }
}
