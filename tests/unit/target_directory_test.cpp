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
