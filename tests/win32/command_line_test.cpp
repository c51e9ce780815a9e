#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/path.hpp>
#include <boost/program_options/parsers.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/command_line_win32.h"
#include "ui/messages.h"

namespace {

class NoBoxes final : public MessageChannels {
 public:
  void showBox(const std::wstring&, const std::wstring&, BoxStyle) override { ++shown; }
  void showNarrowBox(const std::string&, const std::string&, BoxStyle) override { ++shown; }
  void debugOutput(const std::wstring&) override {}
  int shown = 0;
};

// Bytes above 127 mean the same on every machine only in a pinned code page: the test run sets
// LC_ALL=C.UTF-8, which Wine takes as code page 1252.
class AnsiCodePage1252 : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), 1252u) << "run under LC_ALL=C.UTF-8 to pin the ANSI code page";
  }
};

TEST_F(AnsiCodePage1252, ConvertToWideBufferGoesThroughTheSystemConversion) {
  const Win32AnsiDecoder decoder;
  EXPECT_EQ(convertToWideBuffer(decoder, "a\x80\x9f\xe9 "),
            (std::vector<wchar_t>{L'a', L'\u20ac', L'\u0178', L'\u00e9', L' ', L'\0'}));
  EXPECT_TRUE(convertToWideBuffer(decoder, "").empty());
}

TEST_F(AnsiCodePage1252, HighByteIsItsCodeInTheExtractValueButTheCodePageInPassThroughText) {
  NoBoxes channels;
  const CommandLineChoice choice = parseCommandLine(channels, "--extract=C:\\\x80\xe9");
  EXPECT_TRUE(choice.extractMode);
  EXPECT_EQ(choice.extractDirectory, L"C:\\\u0080\u00e9");

  const auto commandLine = buildLaunchCommandLine(
      Win32AnsiDecoder{}, boost::filesystem::path(L"C:\\T\\setup.exe"), "/d=C:\\\x80\xe9");
  ASSERT_TRUE(commandLine.has_value());
  EXPECT_EQ(std::wstring(commandLine->data(), commandLine->size()),
            std::wstring(L"\"C:\\T\\setup.exe\" /d=C:\\\u20ac\u00e9") + L'\0');
  EXPECT_EQ(channels.shown, 0);
}

TEST_F(AnsiCodePage1252, HasNoLeadBytes) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    EXPECT_FALSE(isAnsiLeadByte(static_cast<unsigned char>(byte))) << byte;
  }
}

// The host build splits with a stand-in for Boost's Windows splitter: both must agree.
TEST(SplitWindowsArguments, AgreesWithBoostSplitWinmain) {
  const char* const texts[] = {
      "",
      " \t\n\v\f\r ",
      "  a  b\tc ",
      "\"a b\" c",
      "a\"b c\"d",
      "\"\"",
      "a \"\" b",
      "\"\" \"\"",
      "\"a\"\"\"",
      "\"",
      "a\\b\\\\c",
      "a\\\\\"b c\"",
      "a\\\"b c",
      "a\\\\\\\"b",
      "\\\\\\\\\"\"",
      "\"C:\\Program Files\\\\\" /q",
      "a\\",
      "a\\ b",
      "--extract \"C:\\Program Files\\Out\" /qn  ",
      "\xa0 \xe9\x85",
  };
  for (const char* text : texts) {
    EXPECT_EQ(splitWindowsArguments(text), boost::program_options::split_winmain(text)) << text;
  }
}

bool isCodePage932LeadByte(unsigned char byte) { return IsDBCSLeadByteEx(932, byte) != FALSE; }

TEST(ArgumentTextOf, TakesTheSystemsDoubleByteCharactersWhole) {
  EXPECT_EQ(argumentTextOf("ab\x81 c.exe /q", isCodePage932LeadByte), "/q");
  EXPECT_EQ(argumentTextOf("a\x81\"b c", isCodePage932LeadByte), "c");
  // 0xA0 to 0xDF are single-byte characters in code page 932.
  EXPECT_EQ(argumentTextOf("a\xb1 c", isCodePage932LeadByte), "c");
}

const char childTestName[] = "ProcessArgumentText.DISABLED_WrittenForTheParent";
const char childOutputVariable[] = "SFX_TEST_ARGUMENT_TEXT_FILE";

// Run only as the child of the test below, which names it: writes the child's argument text.
TEST(ProcessArgumentText, DISABLED_WrittenForTheParent) {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA(childOutputVariable, path, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  std::ofstream(path, std::ios::binary) << processArgumentText();
}

class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::string& outputPath) {
    SetEnvironmentVariableA("GTEST_FILTER", childTestName);
    SetEnvironmentVariableA("GTEST_ALSO_RUN_DISABLED_TESTS", "1");
    SetEnvironmentVariableA(childOutputVariable, outputPath.c_str());
  }
  ~ChildEnvironment() {
    SetEnvironmentVariableA("GTEST_FILTER", nullptr);
    SetEnvironmentVariableA("GTEST_ALSO_RUN_DISABLED_TESTS", nullptr);
    SetEnvironmentVariableA(childOutputVariable, nullptr);
  }
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
};

// Starts this test program with the given command line; its first token need not name it.
std::string argumentTextOfChild(const std::string& commandLine, const std::string& outputPath) {
  char program[MAX_PATH];
  const DWORD programLength = GetModuleFileNameA(nullptr, program, MAX_PATH);
  EXPECT_TRUE(programLength > 0 && programLength < MAX_PATH);
  DeleteFileA(outputPath.c_str());

  std::vector<char> writable(commandLine.begin(), commandLine.end());
  writable.push_back('\0');
  // The child's own test report would only clutter the parent's.
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  const HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessA(program, writable.data(), nullptr, nullptr,
                     /*bInheritHandles=*/TRUE, 0, nullptr, nullptr, &startup, &process);
  const DWORD startError = GetLastError();
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    ADD_FAILURE() << "CreateProcessA failed with " << startError;
    return {};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 0u);

  std::ifstream output(outputPath, std::ios::binary);
  EXPECT_TRUE(output.is_open()) << "the child wrote nothing";
  std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
  output.close();
  DeleteFileA(outputPath.c_str());
  return text;
}

// mingw-w64's lpCmdLine gets the unquoted names with bytes above 127 wrong ("be.exe  x"); the
// process's own text, by our rule, does not.
TEST_F(AnsiCodePage1252, ChildProcessesSeeTheirArgumentText) {
  char temporary[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temporary), 0u);
  const std::string outputPath =
      std::string(temporary) + "sfx_argument_text_" + std::to_string(GetCurrentProcessId());
  const ChildEnvironment environment(outputPath);

  struct Case {
    std::string commandLine;
    std::string argumentText;
  };
  const Case cases[] = {
      {"win32_tests.exe", ""},
      {"win32_tests.exe   ", ""},
      {"win32_tests.exe a  b", "a  b"},
      {"win32_tests.exe\tq", "q"},
      {"win32_tests.exe\x01\x02 \x1f z ", "z "},
      {"pr\xe9"
       "be.exe  x",
       "x"},
      {"pro\xa0"
       "be.exe q",
       "q"},
      {"\"C:\\x\\pr\xe9 be.exe\"  \t x", "x"},
      {"\"win32\".exe\"\" x", "x"},
      {"w.exe /d=\"C:\\a b\\\\\" \\\"x\\\" \xe9  ", "/d=\"C:\\a b\\\\\" \\\"x\\\" \xe9  "},
      {"w.exe --? -s", "--? -s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(argumentTextOfChild(c.commandLine, outputPath), c.argumentText) << c.commandLine;
  }
}

}  // namespace
