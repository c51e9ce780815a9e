#include "payload/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NameCase {
  std::wstring name;
  bool safe;
};

std::string printable(const std::wstring& name) {
  std::string text;
  for (wchar_t c : name) {
    if (c >= 32 && c < 127) {
      text.push_back(static_cast<char>(c));
    } else {
      text += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
  }
  return text;
}

}  // namespace

TEST(FileNames, JudgesEveryNameByWindowsRules) {
  const std::vector<NameCase> cases = {
      // Plain names, and names Windows takes as they are.
      {L"setup.exe", true},
      {L"bin\\tool.dll", true},
      {L"bin/tool.dll", true},
      {L"a b.txt", true},
      {L"deep\\er\\still\\file", true},
      {L".hidden", true},
      {L"a..b", true},
      {L"CONSOLE.txt", true},
      {L"con1", true},
      {L"COM10", true},
      {L"LPT", true},
      {L"nul_file", true},
      {L"xcon", true},
      {L"\u00e9t\u00e9.txt", true},
      {L"COM\u00b4", true},
      // Empty names and components, and roots.
      {L"", false},
      {L"a\\\\b", false},
      {L"a//b", false},
      {L"dir\\", false},
      {L"\\setup.exe", false},
      {L"/setup.exe", false},
      {L"\\\\server\\share\\x", false},
      {L"\\\\?\\C:\\x", false},
      {L"C:", false},
      {L"C:setup.exe", false},
      {L"C:\\setup.exe", false},
      // Climbing out or naming the directory itself.
      {L".", false},
      {L"..", false},
      {L"a\\..\\..\\b", false},
      {L"a/./b", false},
      {L"...", false},
      // Alternate data streams.
      {L"file.txt:stream", false},
      {L"file.txt::$DATA", false},
      // Components that Windows would silently shorten.
      {L"name.", false},
      {L"name ", false},
      {L"dir.\\file", false},
      {L"dir \\file", false},
      // Devices, in any case, with or without an extension, blanks before the extension.
      {L"CON", false},
      {L"con.txt", false},
      {L"Con.tar.gz", false},
      {L"PRN", false},
      {L"aux.h", false},
      {L"NUL", false},
      {L"nul .txt", false},
      {L"COM0", false},
      {L"com1.log", false},
      {L"COM9", false},
      {L"LPT0", false},
      {L"lpt9.txt", false},
      {L"COM\u00b9", false},
      {L"LPT\u00b2.txt", false},
      {L"com\u00b3", false},
      {L"CONIN$", false},
      {L"conout$.txt", false},
      {L"bin\\NUL", false},
      {L"CON\\file", false},
      // Characters no Windows name may hold.
      {L"a<b", false},
      {L"a>b", false},
      {L"a\"b", false},
      {L"a|b", false},
      {L"a?b", false},
      {L"a*b", false},
      {std::wstring(L"a\0b", 3), false},
      {L"a\tb", false},
      {L"a\x1f"
       L"b",
       false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(isSafeFileName(c.name), c.safe) << printable(c.name);
  }
}

TEST(FileNames, RelativePathHasOneElementPerWindowsComponent) {
  const boost::filesystem::path single = relativePathOf(L"setup.exe");
  EXPECT_EQ(single, boost::filesystem::path(L"setup.exe"));
  EXPECT_FALSE(single.has_parent_path());

  for (const std::wstring name : {L"bin\\sub\\tool.dll", L"bin/sub/tool.dll"}) {
    const boost::filesystem::path path = relativePathOf(name);
    std::vector<std::wstring> elements;
    for (const boost::filesystem::path& element : path) elements.push_back(element.wstring());
    EXPECT_EQ(elements, (std::vector<std::wstring>{L"bin", L"sub", L"tool.dll"}))
        << printable(name);
    EXPECT_EQ(path.parent_path(), boost::filesystem::path(L"bin") / L"sub");
  }
}
