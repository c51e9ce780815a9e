#include "payload/windows_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string printable(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

}  // namespace

TEST(WindowsPaths, OnlyARootNameWithARootDirectoryIsAbsolute) {
  const struct {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"C:\\Tools\\setup.exe", true},
      {L"c:/Tools/setup.exe", true},
      {L"C:\\", true},
      {L"\\\\server\\share\\setup.exe", true},
      {L"//server/share/setup.exe", true},
      {L"\\\\server\\", true},  // a share root, however odd
      {L"\\\\?\\C:\\Tools\\setup.exe", true},
      {L"\\\\?\\UNC\\server\\share\\setup.exe", true},
      {L"\\\\.\\C:\\setup.exe", true},
      {L"\\??\\C:\\setup.exe", true},
      {L"PRN:\\x", true},  // a device name with its colon is a root name, like a drive
      {L"setup.exe", false},
      {L"bin\\setup.exe", false},
      {L"..\\setup.exe", false},
      {L"\\setup.exe", false},         // root directory only: the current drive's root
      {L"/setup.exe", false},          // the same with the other separator
      {L"\\\\\\setup.exe", false},     // three separators: a root directory, no name
      {L"C:setup.exe", false},         // root name only: drive C's current directory
      {L"C:", false},                  // the same, without a file
      {L"\\\\?\\C:setup.exe", false},  // the same after the long-path prefix
      {L"\\\\?\\", false},
      {L"\\\\server", false},
      {L"\\\\", false},
      {L"1:\\setup.exe", false},  // no drive letter
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWindowsAbsolute(c.path), c.absolute) << printable(c.path);
  }
}

TEST(WindowsPaths, BothSlashesSeparateAndNothingElse) {
  EXPECT_TRUE(isPathSeparator(L'\\'));
  EXPECT_TRUE(isPathSeparator(L'/'));
  for (const wchar_t c : {L':', L'|', L'\0', L'\u2215', L'\uFF3C', L'\u00A5'}) {
    EXPECT_FALSE(isPathSeparator(c)) << printable(std::wstring(1, c));
  }
}

TEST(WindowsPaths, UpperCaseFollowsWindowsForEveryScript) {
  const struct {
    wchar_t unit;
    wchar_t upper;
  } cases[] = {
      {L'a', L'A'},
      {L'z', L'Z'},
      {L'A', L'A'},
      {L'1', L'1'},
      {L'\\', L'\\'},
      {L'\u00E9', L'\u00C9'},  // é
      {L'\u00FF', L'\u0178'},  // ÿ, across blocks
      {L'\u03C3', L'\u03A3'},  // σ
      {L'\u0436', L'\u0416'},  // ж
      {L'\u0561', L'\u0531'},  // Armenian ա
      {L'\u10D0', L'\u1C90'},  // Georgian ა
      {L'\u24D0', L'\u24B6'},  // circled a
      {L'\uFF41', L'\uFF21'},  // fullwidth a
      {L'\uAB70', L'\u13A0'},  // Cherokee
      // One-way mappings of Unicode that Windows leaves out: each stays a name of its own.
      {L'\u0131', L'\u0131'},  // dotless ı (would be I)
      {L'\u017F', L'\u017F'},  // long ſ (would be S)
      {L'\u03C2', L'\u03C2'},  // final ς (would be Σ)
      {L'\u00B5', L'\u00B5'},  // micro sign (would be Μ)
      {L'\u01C5', L'\u01C5'},  // title-case ǅ (would be Ǆ)
      // No single upper-case unit, or none at all.
      {L'\u00DF', L'\u00DF'},                                        // ß
      {L'\u4E2D', L'\u4E2D'},                                        // 中
      {static_cast<wchar_t>(0xD801), static_cast<wchar_t>(0xD801)},  // a lone high surrogate
      {static_cast<wchar_t>(0xDC28),
       static_cast<wchar_t>(
           0xDC28)},  // the low half of U+10428, whose upper case Windows never uses
      {L'\uFFFF', L'\uFFFF'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upperCaseOf(c.unit), c.upper) << printable(std::wstring(1, c.unit));
  }
  if (sizeof(wchar_t) > 2) {
    // A 32-bit wchar_t beyond UTF-16 folds to nothing else.
    EXPECT_EQ(upperCaseOf(static_cast<wchar_t>(0x10061)), static_cast<wchar_t>(0x10061));
  }
}

TEST(WindowsPaths, FoldedNamesAreEqualExactlyForOneFile) {
  EXPECT_EQ(foldedName(L"bin/Sub\\t\u00e9l\u00e9.TXT"), L"BIN\\SUB\\T\u00c9L\u00c9.TXT");
  EXPECT_EQ(foldedName(L"\u03a3.txt"), foldedName(L"\u03c3.txt"));
  EXPECT_EQ(foldedName(L""), L"");
  EXPECT_NE(foldedName(L"\u03c2.txt"), foldedName(L"\u03c3.txt"));
  EXPECT_NE(foldedName(L"stra\u00dfe"), foldedName(L"STRASSE"));
}

// Only an extended path of a drive or a share in its normalised form names one directory
// whatever the current directory is: the form a run's record must give.
TEST(WindowsPaths, ANormalisedExtendedPathIsSplitAtItsRoot) {
  const struct {
    const wchar_t* path;
    const wchar_t* root;  // null: refused
    std::vector<std::wstring> components;
  } cases[] = {
      {L"\\\\?\\C:\\Temp\\pkg", L"\\\\?\\C:\\", {L"Temp", L"pkg"}},
      {L"\\\\?\\c:\\a", L"\\\\?\\c:\\", {L"a"}},
      {L"\\\\?\\C:\\", L"\\\\?\\C:\\", {}},
      {L"\\\\?\\UNC\\server\\share\\a\\b", L"\\\\?\\UNC\\server\\share\\", {L"a", L"b"}},
      {L"\\\\?\\unc\\server\\share\\", L"\\\\?\\unc\\server\\share\\", {}},
      {L"C:\\Temp\\pkg", nullptr, {}},
      {L"Temp\\pkg", nullptr, {}},
      {L"\\Temp\\pkg", nullptr, {}},
      {L"\\\\server\\share\\pkg", nullptr, {}},
      {L"\\\\?\\C:", nullptr, {}},
      {L"\\\\?\\C:Temp", nullptr, {}},
      {L"\\\\?\\C:\\Temp\\", nullptr, {}},
      {L"\\\\?\\C:\\Temp\\\\pkg", nullptr, {}},
      {L"\\\\?\\C:\\Temp\\..\\pkg", nullptr, {}},
      {L"\\\\?\\C:\\Temp\\.\\pkg", nullptr, {}},
      {L"\\\\?\\C:\\Temp\\. .", nullptr, {}},
      {L"\\\\?\\C:\\Temp/pkg", nullptr, {}},
      {L"\\\\?\\UNC\\server", nullptr, {}},
      {L"\\\\?\\UNC\\server\\share", nullptr, {}},
      {L"\\\\?\\UNC\\\\share\\a", nullptr, {}},
      {L"\\\\?\\Volume{01234567-89ab}\\a", nullptr, {}},
      {L"\\\\.\\C:\\Temp\\pkg", nullptr, {}},
      {L"\\??\\C:\\Temp\\pkg", nullptr, {}},
      {L"", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.path));
    const std::optional<ExtendedPathParts> parts = normalisedExtendedPath(c.path);
    ASSERT_EQ(parts.has_value(), c.root != nullptr);
    if (!parts) continue;
    EXPECT_EQ(parts->root, c.root);
    EXPECT_EQ(parts->components, c.components);
  }
}

TEST(WindowsPaths, AnAncestorIsAPathAboveAsWindowsComparesNames) {
  const struct {
    const wchar_t* ancestor;
    const wchar_t* path;
    bool above;
  } cases[] = {
      {L"\\\\?\\C:\\Vendor", L"\\\\?\\C:\\Vendor\\App", true},
      {L"\\\\?\\C:\\vendor", L"\\\\?\\c:\\VENDOR\\App\\pkg", true},
      {L"\\\\?\\C:\\Vendor\\", L"\\\\?\\C:\\Vendor\\App", true},
      {L"\\\\?\\C:\\Vendor", L"\\\\?\\C:\\Vendor", false},
      {L"\\\\?\\C:\\Vendor", L"\\\\?\\C:\\Vendor\\", false},
      {L"\\\\?\\C:\\Vend", L"\\\\?\\C:\\Vendor\\App", false},
      {L"\\\\?\\C:\\Vendor\\App", L"\\\\?\\C:\\Vendor", false},
      {L"\\\\?\\D:\\Vendor", L"\\\\?\\C:\\Vendor\\App", false},
      {L"", L"\\\\?\\C:\\Vendor", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(std::wstring(c.ancestor) + L" above " + c.path));
    EXPECT_EQ(isAncestorPath(c.ancestor, c.path), c.above);
  }
}
