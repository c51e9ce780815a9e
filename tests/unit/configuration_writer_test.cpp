#include "packager/configuration_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "tests/fixtures/example_configuration.h"

namespace {

SfxConfiguration readBack(const std::string& bytes) {
  std::istringstream in(bytes);
  SfxConfiguration configuration;
  readConfiguration(in, configuration.files, configuration.targetDirectory,
                    configuration.launchFile);
  return configuration;
}

TEST(WriteConfiguration, ReproducesTheGoldenArchive) {
  const SfxConfiguration example{
      {{903, L"VeltranoInstallationManager.msi"}, {901, L"KORLauncher.exe"}, {902, L"Setup.exe"}},
      L"%Temp%\\Veltrano Installation Manager",
      L"KORLauncher.exe"};
  const std::string written = writeConfiguration(example);
  EXPECT_EQ(written.size(), 298u);
  EXPECT_TRUE(written == exampleConfigurationArchive);
}

struct RoundTripCase {
  const char* name;
  SfxConfiguration configuration;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

SfxConfiguration manyEntries() {
  SfxConfiguration configuration{{}, L"%TEMP%\\many", L"0.exe"};
  for (std::uint32_t id = 0; id < maxConfigurationEntries; ++id) {
    configuration.files.emplace(id * 3 + 1, std::to_wstring(id) + L".bin");
  }
  return configuration;
}

std::vector<RoundTripCase> roundTripCases() {
  const wchar_t eAcute = 0x00E9;
  const std::wstring surrogatePair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  return {
      {"AllEmpty", {{}, L"", L""}},
      {"NoFiles", {{}, L"%TEMP%\\Empty", L"C:\\Windows\\notepad.exe"}},
      {"EmptyNames", {{{1, L""}, {2, L""}}, L"", L""}},
      {"NonAscii",
       {{{10, std::wstring(L"caf") + eAcute + L".txt"}, {11, L"smile" + surrogatePair + L".txt"}},
        L"%TEMP%\\R" + std::wstring(1, eAcute) + L"sum" + std::wstring(1, eAcute),
        L"smile" + surrogatePair + L".txt"}},
      {"IdsBeyond16Bits", {{{65536, L"a"}, {0xFFFFFFFF, L"b"}, {0, L"c"}}, L"t", L"a"}},
      {"SubdirectoryNames", {{{5, L"bin\\tool.dll"}}, L"%ProgramData%\\x y", L"bin\\tool.dll"}},
      {"LongestStrings",
       {{{1, std::wstring(maxConfigurationString, L'n')}},
        std::wstring(maxConfigurationString, L't'),
        std::wstring(maxConfigurationString, L'l')}},
      {"MostEntries", manyEntries()},
  };
}

class WriterRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(WriterRoundTrip, ReaderReadsBackWhatWasWritten) {
  const SfxConfiguration& expected = GetParam().configuration;
  const SfxConfiguration actual = readBack(writeConfiguration(expected));
  EXPECT_TRUE(actual.files == expected.files);
  EXPECT_TRUE(actual.targetDirectory == expected.targetDirectory);
  EXPECT_TRUE(actual.launchFile == expected.launchFile);
}

INSTANTIATE_TEST_SUITE_P(Shapes, WriterRoundTrip, testing::ValuesIn(roundTripCases()),
                         [](const testing::TestParamInfo<RoundTripCase>& param) {
                           return param.param.name;
                         });

TEST(WriteConfiguration, RefusesWhatTheReaderWouldRefuse) {
  SfxConfiguration tooLong{{}, std::wstring(maxConfigurationString + 1, L'x'), L""};
  EXPECT_THROW(writeConfiguration(tooLong), std::length_error);
  SfxConfiguration tooMany = manyEntries();
  tooMany.files.emplace(0, L"one more");
  EXPECT_THROW(writeConfiguration(tooMany), std::length_error);
}

// All names together may hold 64 Mi UTF-16 code units, as documented: one more is refused in a
// message that says so, and the bound itself is written.
TEST(WriteConfiguration, FileNamesAreBoundedInAll) {
  constexpr std::uint32_t documentedBound = 64u * 1024 * 1024;
  static_assert(documentedBound == 67108864);
  SfxConfiguration names{{}, L"t", L""};
  const std::uint32_t longNames = documentedBound / maxConfigurationString;
  for (std::uint32_t id = 0; id < longNames; ++id)
    names.files.emplace(id, std::wstring(maxConfigurationString, L'x'));
  std::wstring& last = names.files[longNames];
  last.assign(documentedBound % maxConfigurationString + 1, L'x');
  try {
    writeConfiguration(names);
    ADD_FAILURE() << "one code unit past the bound was written";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "configuration holds file names longer than 67108864 code units in all");
  }
  last.pop_back();
  EXPECT_NO_THROW(writeConfiguration(names));
}

TEST(WriteConfiguration, RefusesValuesThatAreNoUtf16CodeUnit) {
  if (sizeof(wchar_t) < 4) GTEST_SKIP() << "wchar_t holds UTF-16 code units only";
  const SfxConfiguration configuration{
      {{1, std::wstring(1, static_cast<wchar_t>(0x1F600))}}, L"t", L""};
  EXPECT_THROW(writeConfiguration(configuration), std::invalid_argument);
}

}  // namespace
