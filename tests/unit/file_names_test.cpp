#include "payload/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "payload/windows_paths.h"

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

namespace {

using Files = std::map<std::uint32_t, std::wstring>;

std::string describe(const std::vector<RefusedName>& refused) {
  std::string text;
  for (const RefusedName& r : refused) {
    static const char* const faults[] = {"unsafe", "same file as", "file and directory with",
                                         "part too long", "same resource as"};
    text += std::to_string(r.id) + " " + faults[static_cast<int>(r.fault)];
    if (r.fault != NameFault::unsafe && r.fault != NameFault::partTooLong)
      text += " " + std::to_string(r.earlierId);
    text += "; ";
  }
  return text;
}

std::string describe(const Files& files) {
  std::string text;
  for (const auto& [id, name] : files) text += std::to_string(id) + "=" + printable(name) + " ";
  return text;
}

// Whether one folded name is a directory on the way to the other.
bool isAncestor(const std::wstring& directory, const std::wstring& name) {
  return name.size() > directory.size() && name[directory.size()] == L'\\' &&
         name.compare(0, directory.size(), directory) == 0;
}

// Whether Windows could create the name at all: safe, and no run of units between separators
// longer than 255.
bool isCreatable(const std::wstring& name) {
  if (!isSafeFileName(name)) return false;
  std::size_t part = 0;
  for (const wchar_t unit : name) {
    part = unit == L'\\' || unit == L'/' ? 0 : part + 1;
    if (part > 255) return false;
  }
  return true;
}

// The same judgement made the slow way, pair by pair.
std::vector<RefusedName> refusedPairByPair(const Files& files) {
  std::vector<RefusedName> refused;
  for (const auto& [id, name] : files) {
    if (!isSafeFileName(name)) {
      refused.push_back({id, NameFault::unsafe, 0});
      continue;
    }
    if (!isCreatable(name)) {
      refused.push_back({id, NameFault::partTooLong, 0});
      continue;
    }
    const auto sharing = std::find_if(files.begin(), files.end(), [id = id](const auto& earlier) {
      return earlier.first < id && (earlier.first & 0xFFFF) == (id & 0xFFFF);
    });
    if (sharing != files.end()) {
      refused.push_back({id, NameFault::sameResource, sharing->first});
      continue;
    }
    for (const auto& [earlierId, earlier] : files) {
      if (earlierId >= id) break;
      if (!isCreatable(earlier)) continue;
      const std::wstring a = foldedName(earlier);
      const std::wstring b = foldedName(name);
      if (a == b) {
        refused.push_back({id, NameFault::sameFile, earlierId});
        break;
      }
      if (isAncestor(a, b) || isAncestor(b, a)) {
        refused.push_back({id, NameFault::fileAndDirectory, earlierId});
        break;
      }
    }
  }
  return refused;
}

constexpr NameFault unsafe = NameFault::unsafe;
constexpr NameFault same = NameFault::sameFile;
constexpr NameFault both = NameFault::fileAndDirectory;
constexpr NameFault tooLong = NameFault::partTooLong;
constexpr NameFault resource = NameFault::sameResource;

// A name part of count code units, and one of count surrogate pairs, two units each.
std::wstring units(std::size_t count, wchar_t unit = L'a') { return std::wstring(count, unit); }
std::wstring pairs(std::size_t count) {
  std::wstring text;
  for (std::size_t i = 0; i < count; ++i) text += L"\xD83D\xDE00";  // U+1F600
  return text;
}

}  // namespace

TEST(FileTable, RefusesNamesWindowsCannotCreateAndTheLaterOfTwoEntriesThatClash) {
  const struct {
    Files files;
    std::vector<RefusedName> refused;
  } cases[] = {
      {{{1, L"setup.exe"}, {2, L"bin\\a.dll"}, {3, L"bin\\b.dll"}, {4, L"bin2\\a.dll"}}, {}},
      {{}, {}},
      // One file by case, in any script, or by the other separator.
      {{{1, L"same.txt"}, {2, L"SAME.TXT"}}, {{2, same, 1}}},
      {{{1, L"\u00c9.txt"}, {2, L"\u00e9.txt"}}, {{2, same, 1}}},
      {{{1, L"\u03a3.txt"}, {2, L"\u03c3.txt"}}, {{2, same, 1}}},
      {{{1, L"\u0416\\x"}, {2, L"\u0436\\X"}}, {{2, same, 1}}},
      {{{1, L"bin/x"}, {2, L"Bin\\X"}}, {{2, same, 1}}},
      {{{1, L"a"}, {2, L"A"}, {3, L"a"}}, {{2, same, 1}, {3, same, 1}}},
      // Names Windows keeps apart.
      {{{1, L"\u03c2.txt"}, {2, L"\u03a3.txt"}}, {}},
      {{{1, L"\u0131"}, {2, L"I"}}, {}},
      {{{1, L"stra\u00dfe"}, {2, L"STRASSE"}}, {}},
      // A file where another entry needs a directory, whichever comes first, at any depth.
      {{{1, L"bin"}, {2, L"bin\\x"}}, {{2, both, 1}}},
      {{{1, L"bin\\x"}, {2, L"BIN"}}, {{2, both, 1}}},
      {{{1, L"a\\b\\c"}, {2, L"A\\B"}}, {{2, both, 1}}},
      {{{1, L"a"}, {2, L"a\\b"}, {3, L"a\\b\\c"}}, {{2, both, 1}, {3, both, 1}}},
      {{{3, L"x"}, {5, L"x\\y"}}, {{5, both, 3}}},
      {{{1, L"a\\x"}, {2, L"b"}, {3, L"A"}}, {{3, both, 1}}},
      {{{1, L"a"}, {2, L"A"}, {3, L"a\\x"}}, {{2, same, 1}, {3, both, 1}}},
      {{{1, L"a\\b"}, {2, L"A\\B\\c"}, {3, L"a\\B"}}, {{2, both, 1}, {3, same, 1}}},
      // Characters that sort before the separator do not hide a directory.
      {{{1, L"a"}, {2, L"a!b"}, {3, L"a b"}, {4, L"a\\c"}}, {{4, both, 1}}},
      // Shared beginnings that are not directories.
      {{{1, L"bin"}, {2, L"bin2\\x"}, {3, L"bin.txt"}, {4, L"binx\\bin"}}, {}},
      // Unsafe names are refused as such and clash with nothing.
      {{{1, L"..\\x"}, {2, L"ok"}}, {{1, unsafe, 0}}},
      {{{1, L"x:"}, {2, L"x"}, {3, L"con"}, {4, L"con\\a"}},
       {{1, unsafe, 0}, {3, unsafe, 0}, {4, unsafe, 0}}},
      // The highest ID is an entry like any other.
      {{{7, L"y"}, {0xFFFFFFFF, L"x"}}, {}},
      {{{7, L"x"}, {0xFFFFFFFF, L"X"}}, {{0xFFFFFFFF, same, 7}}},
      // A part Windows cannot create is refused, and clashes with nothing.
      {{{1, L"a"}, {2, units(256)}}, {{2, tooLong, 0}}},
      {{{1, units(256)}, {2, units(256, L'A')}}, {{1, tooLong, 0}, {2, tooLong, 0}}},
      {{{1, L"dir\\" + units(256) + L"\\x"}, {2, L"dir"}}, {{1, tooLong, 0}}},
      {{{1, L"..\\" + units(256)}}, {{1, unsafe, 0}}},
      // IDs that the resource lookup takes for one: the lowest keeps the resource.
      {{{5, L"a"}, {6, L"b"}}, {}},
      {{{5, L"a"}, {65541, L"b"}}, {{65541, resource, 5}}},
      {{{5, L"a"}, {65541, L"b"}, {131077, L"c"}}, {{65541, resource, 5}, {131077, resource, 5}}},
      {{{0xFFFF, L"a"}, {0xFFFFFFFF, L"b"}}, {{0xFFFFFFFF, resource, 0xFFFF}}},
      {{{5, L"a"}, {65541, L"A"}}, {{65541, resource, 5}}},
      {{{5, L"con"}, {65541, L"b"}}, {{5, unsafe, 0}, {65541, resource, 5}}},
      {{{5, L"a"}, {65541, L"con"}}, {{65541, unsafe, 0}}},
      // The entry that lost its resource still names a file others clash with.
      {{{5, L"a"}, {65541, L"b"}, {65542, L"B"}}, {{65541, resource, 5}, {65542, same, 65541}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(refusedNames(c.files)), describe(c.refused)) << describe(c.files);
  }
}

TEST(FileTable, AgreesWithAPairByPairJudgementOnRandomTables) {
  // Small alphabets make clashes of every kind common.
  const std::wstring alphabet = L"aA\u00e9\u00c9\\/ !.";
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int round = 0; round < 3000; ++round) {
    Files files;
    const std::uint32_t count = 1 + next(8);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::wstring name;
      for (std::uint32_t length = 1 + next(5); length > 0; --length)
        name.push_back(alphabet[next(static_cast<std::uint32_t>(alphabet.size()))]);
      // Now and then an ID beyond 16 bits, which may share a resource with another.
      files.emplace(next(12) + (next(4) == 0 ? 0x10000u : 0u), name);
    }
    ASSERT_EQ(describe(refusedNames(files)), describe(refusedPairByPair(files))) << describe(files);
  }
}

TEST(FileTable, APartOfMoreThan255CodeUnitsIsRefusedCountingEachUnitOfASurrogatePair) {
  const struct {
    const char* what;
    std::wstring name;
    std::wstring overlong;  // empty: accepted
  } cases[] = {
      {"255 units", units(255), L""},
      {"256 units", units(256), units(256)},
      {"127 pairs and 1 unit, 255 units", pairs(127) + L"a", L""},
      {"128 pairs, 256 units", pairs(128), pairs(128)},
      {"255 units in a directory", L"dir\\" + units(255) + L"\\x", L""},
      {"256 units in a directory", L"dir\\" + units(256) + L"/x", units(256)},
      {"the first long part of several", units(300, L'b') + L"/" + units(400), units(300, L'b')},
      {"a deep path of parts of 255 units each",
       [] {
         std::wstring deep = units(255, L'x');
         for (int depth = 0; depth < 100; ++depth) deep += L"\\" + units(255);
         return deep;
       }(),
       L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(overlongPartOf(c.name), c.overlong);
    const std::vector<RefusedName> refused = refusedNames({{1, L"a.txt"}, {2, c.name}});
    if (c.overlong.empty()) {
      EXPECT_EQ(describe(refused), "");
    } else {
      EXPECT_EQ(describe(refused), "2 part too long; ");
    }
  }
}
