// What create judges of its inputs before the long work: here, a target directory that looks
// expanded on the build machine, and the reference it should have been.
#include <gtest/gtest.h>

#include "packager/input_checks.h"

TEST(PackagerInputChecks, ExpandedTargetNamesTheReferenceToWrite) {
  const struct {
    const wchar_t* target;
    const char* instead;  // nullptr: no warning
  } cases[] = {
      {L"C:\\Users\\me\\AppData\\Local\\Temp\\My App", "'%TEMP%\\My App'"},
      {L"c:/users/me/appdata/local/temp/x", "'%TEMP%/x'"},
      {L"C:\\users\\root\\Temp\\sfx", "'%TEMP%\\sfx'"},
      {L"D:\\Users\\me\\AppData\\Local\\My App", "'%LOCALAPPDATA%\\My App'"},
      {L"C:\\Users\\me\\AppData\\LocalLow\\x", "'%USERPROFILE%\\AppData\\LocalLow\\x'"},
      {L"C:\\Users\\me\\AppData\\Roaming\\x", "'%APPDATA%\\x'"},
      {L"C:\\Users\\me\\Setup", "'%USERPROFILE%\\Setup'"},
      {L"C:\\Users\\me\\Temp2", "'%USERPROFILE%\\Temp2'"},
      {L"C:\\Users\\Public\\x", "'%PUBLIC%\\x'"},
      {L"%Temp%\\x", nullptr},
      {L"%USERPROFILE%\\x", nullptr},
      {L"C:\\Users\\%USERNAME%\\x", nullptr},
      {L"C:\\Program Files\\x", nullptr},
      {L"C:\\Users\\", nullptr},
      {L"C:\\UsersX\\me", nullptr},
      {L"\\\\server\\Users\\me\\x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target, c.target + std::wcslen(c.target)));
    const std::optional<std::string> warning = expandedTargetWarning(c.target);
    if (!c.instead) {
      EXPECT_EQ(warning, std::nullopt);
      continue;
    }
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find(std::string("Write ") + c.instead + " ("), std::string::npos)
        << *warning;
  }
}
