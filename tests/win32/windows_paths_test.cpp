#include "payload/windows_paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

std::string codeOf(wchar_t unit) {
  char text[8];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
  return text;
}

// Boost's file streams take the path in the ANSI code page here; the library's own take it wide.
void writeFile(const fs::path& path, const char* text) {
  std::ofstream(path.c_str(), std::ios::binary) << text;
}

std::string contentOf(const fs::path& path) {
  std::string text;
  std::ifstream(path.c_str(), std::ios::binary) >> text;
  return text;
}

int compareIgnoringCase(wchar_t a, wchar_t b) {
  return CompareStringOrdinal(&a, 1, &b, 1, /*bIgnoreCase=*/TRUE);
}

}  // namespace

TEST(WindowsPaths, AbsoluteTestAgreesWithTheLibraryOnWindows) {
  for (const wchar_t* path : {L"C:\\x\\setup.exe",
                              L"c:/x",
                              L"\\\\server\\share\\x",
                              L"//server/share/x",
                              L"\\\\?\\C:\\x",
                              L"\\\\?\\UNC\\server\\share\\x",
                              L"\\\\.\\C:\\x",
                              L"\\??\\C:\\x",
                              L"setup.exe",
                              L"x\\setup.exe",
                              L"\\x.exe",
                              L"/x.exe",
                              L"\\\\\\x",
                              L"\\\\\\setup.exe",
                              L"C:x.exe",
                              L"\\\\?\\C:x",
                              L"\\\\?\\C:setup.exe",
                              L"\\\\server",
                              L"\\\\",
                              L"\\\\?\\",
                              L"1:\\x",
                              L"PRN:\\x",
                              L""}) {
    SCOPED_TRACE(fs::path(path).string());
    const fs::path asLibrarySees(path);
    EXPECT_EQ(isWindowsAbsolute(path),
              asLibrarySees.has_root_name() && asLibrarySees.has_root_directory());
  }
}

// The system compares names ignoring case by upper-casing each code unit. Sorted by that
// comparison, the units fall into runs that the system takes as equal; the fold must give one
// upper case per run and a different one to each neighbouring run, and map every unit into its
// own run, which together make it equal exactly where the system is.
TEST(WindowsPaths, CaseFoldAgreesWithTheSystemForEveryCodeUnit) {
  std::vector<std::string> faults;
  std::vector<wchar_t> units(0x10000);
  std::iota(units.begin(), units.end(), L'\0');
  for (const wchar_t unit : units) {
    if (compareIgnoringCase(unit, upperCaseOf(unit)) != CSTR_EQUAL) {
      faults.push_back(codeOf(unit) + " is not the system's equal of its upper case " +
                       codeOf(upperCaseOf(unit)));
    }
  }
  std::stable_sort(units.begin(), units.end(), [](wchar_t a, wchar_t b) {
    return compareIgnoringCase(a, b) == CSTR_LESS_THAN;
  });
  for (std::size_t i = 1; i < units.size(); ++i) {
    const wchar_t a = units[i - 1];
    const wchar_t b = units[i];
    const bool systemEqual = compareIgnoringCase(a, b) == CSTR_EQUAL;
    if (systemEqual != (upperCaseOf(a) == upperCaseOf(b))) {
      faults.push_back(codeOf(a) + " and " + codeOf(b) + (systemEqual ? " are" : " are not") +
                       " equal to the system, but fold to " + codeOf(upperCaseOf(a)) + " and " +
                       codeOf(upperCaseOf(b)));
    }
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
}

// The file system opens one file for names that fold alike, and two for names that do not.
TEST(WindowsPaths, NamesThatFoldAlikeAreOneFileOnDisk) {
  const fs::path directory = fs::temp_directory_path() / fs::unique_path(L"sfx-fold-%%%%%%%%");
  fs::create_directory(directory);
  const struct {
    const wchar_t* written;
    const wchar_t* opened;
  } pairs[] = {
      {L"same.txt", L"SAME.TXT"},     {L"\u00e9.txt", L"\u00c9.txt"},
      {L"\u03c3.txt", L"\u03a3.txt"}, {L"\u0436.txt", L"\u0416.txt"},
      {L"\uff41.txt", L"\uff21.txt"}, {L"\u0131.txt", L"I.txt"},
      {L"\u03c2.txt", L"\u03a3.txt"}, {L"stra\u00dfe", L"STRASSE"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(fs::path(pair.opened).string());
    const fs::path written = directory / pair.written;
    writeFile(written, "x");
    EXPECT_EQ(fs::exists(directory / pair.opened),
              foldedName(pair.written) == foldedName(pair.opened));
    fs::remove(written);
  }
  // Final sigma is a name of its own: beside sigma, both files keep their contents.
  writeFile(directory / L"\u03c2.txt", "final");
  writeFile(directory / L"\u03a3.txt", "capital");
  EXPECT_EQ(contentOf(directory / L"\u03c2.txt"), "final");
  EXPECT_EQ(contentOf(directory / L"\u03a3.txt"), "capital");
  fs::remove_all(directory);
}
