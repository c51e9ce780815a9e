#include "driver/command_line.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <boost/program_options/parsers.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/command_line_win32.h"
#include "report/ansi_decoder_win32.h"
#include "report/messages.h"

    namespace {

  class NoBoxes final : public MessageChannels {
   public:
    void showBox(const std::wstring&, const std::wstring&, BoxStyle) override { ++shown; }
    void showNarrowBox(const std::string&, const std::string&, BoxStyle) override { ++shown; }
    void debugOutput(const std::wstring&) override {}
    int shown = 0;
  };

  // The test run sets LC_ALL=C.UTF-8, which Wine takes as code page 1252: it holds none of the
  // Cyrillic, Greek or CJK characters below, so a narrow step anywhere would lose them.
  class AnsiCodePage1252 : public testing::Test {
   protected:
    void SetUp() override {
      ASSERT_EQ(GetACP(), 1252u) << "run under LC_ALL=C.UTF-8 to pin the ANSI code page";
    }
  };

  TEST_F(AnsiCodePage1252, AnsiDecoderGoesThroughTheSystemConversion) {
    const Win32AnsiDecoder decoder;
    EXPECT_EQ(decoder.decode("a\x80\x9f\xe9 "), L"a\u20ac\u0178\u00e9 ");
    EXPECT_TRUE(decoder.decode("").empty());
  }

  // Cyrillic, Greek, CJK, characters outside the BMP (surrogate pairs in UTF-16) and lone
  // surrogates, which a Windows command line may hold as well.
  const std::wstring wideTexts[] = {
      L"C:\\\u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b\\App",
      L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u03a3\u03c3\u03c2",
      L"\u6771\u4eac\u90fd \u30c6\u30b9\u30c8 \ud55c\uad6d\uc5b4",
      L"\U0001F600 \U00020000\U0010FFFF",
      L"a\xD800"
      L"b \xDFFF \xDC00\xD800",
  };

  // The Windows build parses with Boost's own splitter and 16-bit code units: the extract value
  // still comes back code unit for code unit.
  TEST_F(AnsiCodePage1252, ExtractValueKeepsEveryCodeUnit) {
    for (const std::wstring& text : wideTexts) {
      NoBoxes channels;
      const CommandLineChoice choice =
          parseCommandLine(channels, L"--extract \"" + text + L"\" /q");
      EXPECT_TRUE(choice.extractMode) << testing::PrintToString(text);
      EXPECT_EQ(choice.extractDirectory, text);
      EXPECT_EQ(channels.shown, 0);
    }
  }

  // The host build splits with a stand-in for Boost's Windows splitter: both must agree.
  TEST(SplitWindowsArguments, AgreesWithBoostSplitWinmain) {
    std::vector<std::wstring> texts = {
        L"",
        L" \t\n\v\f\r ",
        L"  a  b\tc ",
        L"\"a b\" c",
        L"a\"b c\"d",
        L"\"\"",
        L"a \"\" b",
        L"\"\" \"\"",
        L"\"a\"\"\"",
        L"\"",
        L"a\\b\\\\c",
        L"a\\\\\"b c\"",
        L"a\\\"b c",
        L"a\\\\\\\"b",
        L"\\\\\\\\\"\"",
        L"\"C:\\Program Files\\\\\" /q",
        L"a\\",
        L"a\\ b",
        L"--extract \"C:\\Program Files\\Out\" /qn  ",
        L"\u00a0 \u00e9\u0085 \u2028\u3000x \ufeff \u200b",
    };
    for (const std::wstring& text : wideTexts) {
      texts.push_back(text);
      texts.push_back(L"\"" + text + L"\" " + text);
    }
    for (const std::wstring& text : texts) {
      EXPECT_EQ(splitWindowsArguments(text), boost::program_options::split_winmain(text))
          << testing::PrintToString(text);
    }
  }

  const char childTestName[] = "ProcessArgumentText.DISABLED_WrittenForTheParent";
  const char childOutputVariable[] = "SFX_TEST_ARGUMENT_TEXT_FILE";

  // Run only as the child of the test below, which names it: writes the child's argument text,
  // in UTF-16.
  TEST(ProcessArgumentText, DISABLED_WrittenForTheParent) {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(childOutputVariable, path, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    const std::wstring text = processArgumentText();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()),
               static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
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
  std::wstring argumentTextOfChild(const std::wstring& commandLine, const std::string& outputPath) {
    wchar_t program[MAX_PATH];
    const DWORD programLength = GetModuleFileNameW(nullptr, program, MAX_PATH);
    EXPECT_TRUE(programLength > 0 && programLength < MAX_PATH);
    DeleteFileA(outputPath.c_str());

    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    // The child's own test report would only clutter the parent's.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    const HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(program, writable.data(), nullptr, nullptr,
                       /*bInheritHandles=*/TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD startError = GetLastError();
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
      ADD_FAILURE() << "CreateProcessW failed with " << startError;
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
    const std::string bytes((std::istreambuf_iterator<char>(output)),
                            std::istreambuf_iterator<char>());
    output.close();
    DeleteFileA(outputPath.c_str());
    EXPECT_EQ(bytes.size() % sizeof(wchar_t), 0u);
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
  }

  // mingw-w64's lpCmdLine gets the unquoted names with characters above 127 wrong ("be.exe  x"),
  // and a narrow text loses what the ANSI code page lacks; the process's own wide text, by our
  // rule, does neither.
  TEST_F(AnsiCodePage1252, ChildProcessesSeeTheirArgumentText) {
    char temporary[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temporary), 0u);
    const std::string outputPath =
        std::string(temporary) + "sfx_argument_text_" + std::to_string(GetCurrentProcessId());
    const ChildEnvironment environment(outputPath);

    struct Case {
      std::wstring commandLine;
      std::wstring argumentText;
    };
    std::vector<Case> cases = {
        {L"win32_tests.exe", L""},
        {L"win32_tests.exe   ", L""},
        {L"win32_tests.exe a  b", L"a  b"},
        {L"win32_tests.exe\tq", L"q"},
        {L"win32_tests.exe\x01\x02 \x1f z ", L"z "},
        {L"pr\u00e9be.exe  x", L"x"},
        {L"pro\u00a0be.exe q", L"q"},
        {L"\u041f\u0430\u043a\u0435\u0442\U0001F600.exe q", L"q"},
        {L"\"C:\\x\\pr\u00e9 be.exe\"  \t x", L"x"},
        {L"\"win32\".exe\"\" x", L"x"},
        {L"w.exe /d=\"C:\\a b\\\\\" \\\"x\\\" \u00e9  ", L"/d=\"C:\\a b\\\\\" \\\"x\\\" \u00e9  "},
        {L"w.exe --? -s", L"--? -s"},
    };
    for (const std::wstring& text : wideTexts) {
      cases.push_back({L"w.exe " + text + L" ", text + L" "});
      cases.push_back(
          {L"\"" + text + L".exe\" --extract=\"" + text + L"\"", L"--extract=\"" + text + L"\""});
    }
    for (const Case& c : cases) {
      EXPECT_EQ(argumentTextOfChild(c.commandLine, outputPath), c.argumentText)
          << testing::PrintToString(c.commandLine);
    }
  }

}  // namespace
