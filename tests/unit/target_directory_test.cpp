// Which target directories a package may have: the table of roots, relative paths and
// well-known folders that sfxpack refuses, judged by Windows rules on every platform.
#include "payload/target_directory.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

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
