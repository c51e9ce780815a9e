// Packages made by sfxpack, the Windows build under Wine and the Linux build, and then run as a
// user would run them: the whole way from a directory of files to an installed-and-gone setup,
// and the sample package of scripts/run.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which WIN32_LEAN_AND_MEAN keeps from including it.
#include <shellapi.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "payload/unique_handle_win32.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"
#include "tests/fixtures/icon_fixture.h"
#include "tests/fixtures/version_bound.h"

namespace fs = boost::filesystem;

namespace {

// The file's version information as Windows reads it; empty when it has none.
std::vector<char> versionBlock(const fs::path& file) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) block.clear();
  return block;
}

// One string of the block's US English table, the one sfxpack writes; "(none)" when missing.
std::wstring versionString(const std::vector<char>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"(none)";
  return static_cast<const wchar_t*>(value);
}

// A few files in a small tree: the inner-setup fixture as setup.exe, a text, and a binary that
// is several compression blocks long, two directories down.
std::map<std::string, std::string> makeInputs(const fs::path& root) {
  fs::create_directories(root);
  fs::copy_file(innerSetupPath(), root / L"setup.exe");
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary.push_back(static_cast<char>((i * 31) ^ (i >> 9)));
  const std::map<std::string, std::string> others = {{"readme.txt", "Read me.\r\n"},
                                                     {"sub/deeper/data.bin", binary}};
  for (const auto& [name, bytes] : others) writeFile(root / name, bytes);
  std::map<std::string, std::string> all = others;
  all["setup.exe"] = readFile(root / L"setup.exe");
  return all;
}

// The inner setup's record, read once the run has ended; false without one.
bool readRecord(const fs::path& file, inner_setup::Record& record) {
  const std::optional<inner_setup::Record> read = readInnerSetupRecord(file);
  if (read) record = *read;
  return read.has_value();
}

// sfxpack.exe's create of the package from the scratch's input folder with the built stub, the
// target %SFX_E2E_DIR%\target and setup.exe launched; its output goes to the scratch's
// create.txt.
ConsoleResult createFromInputs(const fs::path& scratch, const fs::path& package) {
  return runConsole(sfxpackPath(),
                    L"create --stub " + quoted(stubPath()) +
                        L" --target-dir \"%SFX_E2E_DIR%\\target\" --launch setup.exe -o " +
                        quoted(package.wstring()) + L" " + quoted((scratch / L"input").wstring()),
                    scratch / L"create.txt");
}

// sfxpack.exe's verify of the package; its output goes to the scratch's verify.txt.
ConsoleResult verifyPackage(const fs::path& scratch, const fs::path& package) {
  return runConsole(sfxpackPath(), L"verify " + quoted(package.wstring()), scratch / L"verify.txt");
}

TEST(SfxpackExe, PackagesFilesIntoAPackageThatRunsItsSetupAndCleansUp) {
  ScratchDirectory scratch;
  makeInputs(scratch.path() / L"input");
  const fs::path package = scratch.path() / L"package.exe";
  const ConsoleResult made = createFromInputs(scratch.path(), package);
  ASSERT_EQ(made.exitCode, 0u) << made.output;
  // The test's own variable is one that not every machine defines: the one line it says.
  EXPECT_EQ(made.output,
            "sfxpack: warning: --target-dir '%SFX_E2E_DIR%\\target': %SFX_E2E_DIR% is not a "
            "variable that every Windows machine defines; where it is undefined, the reference "
            "stays in the path as written\r\n");

  // Made from the real stub, with its dialog, manifest and version information.
  const ConsoleResult verified = verifyPackage(scratch.path(), package);
  EXPECT_EQ(verified.exitCode, 0u) << verified.output;
  EXPECT_NE(verified.output.find(": OK"), std::string::npos) << verified.output;

  const fs::path recordFile = scratch.path() / L"record.bin";
  const RunRecord run = runFromScratch(package, scratch.path(), {}, recordFile);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  EXPECT_TRUE(run.boxes.empty()) << context;
  EXPECT_EQ(run.exitCode, 0u) << context;

  const fs::path target = scratch.path() / L"target";
  inner_setup::Record record;
  ASSERT_TRUE(readRecord(recordFile, record)) << context;
  const std::wstring launchPath = target.wstring() + L"\\setup.exe";
  EXPECT_TRUE(record.commandLine == launchPath || record.commandLine == quoted(launchPath))
      << utf8(record.commandLine);
  EXPECT_EQ(record.currentDirectory, target.wstring()) << utf8(record.currentDirectory);
  EXPECT_FALSE(fs::exists(target)) << context;
}

// Without --stub, sfxpack.exe takes the stub beside it, as an install puts them, else the stub its
// build tree names beside it; the package is the one --stub would have made. With none found, the
// error names the place beside it.
TEST(SfxpackExe, WithoutStubTakesTheOneBesideItElseTheBuildTreesOne) {
  ScratchDirectory scratch;
  const fs::path input = scratch.path() / L"input";
  makeInputs(input);
  const auto createIn = [&](const fs::path& sfxpack, const std::wstring& stubOption,
                            const fs::path& directory) {
    fs::create_directories(directory);
    return runConsole(
        sfxpack.wstring(),
        stubOption + L" --target-dir \"%SFX_E2E_DIR%\\target\" --launch setup.exe -o " +
            quoted((directory / L"package.exe").wstring()) + L" " + quoted(input.wstring()),
        directory / L"create.txt");
  };
  const ConsoleResult given =
      createIn(sfxpackPath(), L"create --stub " + quoted(stubPath()), scratch.path() / L"given");
  ASSERT_EQ(given.exitCode, 0u) << given.output;
  const std::string expected = readFile(scratch.path() / L"given" / L"package.exe");

  const fs::path installed = scratch.path() / L"installed";
  fs::create_directories(installed);
  fs::copy_file(sfxpackPath(), installed / L"sfxpack.exe");
  fs::copy_file(stubPath(), installed / L"sfxstub.exe");
  const struct {
    const char* what;
    fs::path sfxpack;
  } cases[] = {{"the build tree's", sfxpackPath()}, {"installed", installed / L"sfxpack.exe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path made = scratch.path() / (L"made-" + std::to_wstring(&c - cases));
    const ConsoleResult result = createIn(c.sfxpack, L"create", made);
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_TRUE(readFile(made / L"package.exe") == expected);
  }

  const fs::path alone = scratch.path() / L"alone";
  fs::create_directories(alone);
  fs::copy_file(sfxpackPath(), alone / L"sfxpack.exe");
  const ConsoleResult refused = createIn(alone / L"sfxpack.exe", L"create", alone / L"out");
  EXPECT_EQ(refused.exitCode, 1u) << refused.output;
  EXPECT_NE(refused.output.find("no stub at " + utf8((alone / L"sfxstub.exe").wstring()) + ";"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(alone / L"out" / L"package.exe"));
}

// On Windows a file has many spellings (case, separators, hard links): the output is compared
// with the stub and the inputs by volume and file index, and each is refused with its bytes
// kept.
TEST(SfxpackExe, RefusesAnOutputThatIsTheStubOrAnInput) {
  ScratchDirectory scratch;
  const fs::path input = scratch.path() / L"input";
  makeInputs(input);
  const fs::path stub = scratch.path() / L"stub.exe";
  fs::copy_file(stubPath(), stub);
  ASSERT_TRUE(CreateHardLinkW((scratch.path() / L"linked.txt").c_str(),
                              (input / L"readme.txt").c_str(), nullptr));
  std::wstring upperCaseInput = (input / L"README.TXT").wstring();
  std::wstring slashedStub = stub.wstring();
  std::replace(slashedStub.begin(), slashedStub.end(), L'\\', L'/');
  const struct {
    const char* what;
    std::wstring output;
    fs::path replaced;
  } cases[] = {
      {"an input in other case", upperCaseInput, input / L"readme.txt"},
      {"the launch file", (input / L"setup.exe").wstring(), input / L"setup.exe"},
      {"the stub with forward slashes", slashedStub, stub},
      {"a hard link of an input", (scratch.path() / L"linked.txt").wstring(),
       input / L"readme.txt"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = readFile(c.replaced);
    const fs::path log = scratch.path() / (L"create-" + std::to_wstring(++run) + L".txt");
    const ConsoleResult made = runConsole(
        sfxpackPath(),
        L"create --stub " + quoted(stub.wstring()) + L" --target-dir \"%SFX_E2E_DIR%\\target\"" +
            L" --launch setup.exe -o " + quoted(c.output) + L" " + quoted(input.wstring()),
        log);
    EXPECT_EQ(made.exitCode, 1u) << made.output;
    EXPECT_NE(made.output.find("which the package would replace"), std::string::npos)
        << made.output;
    EXPECT_EQ(readFile(c.replaced), before);
  }
  const ConsoleResult rooted = runConsole(
      sfxpackPath(),
      L"create --stub " + quoted(stub.wstring()) + L" --target-dir C:\\ --launch setup.exe -o " +
          quoted((scratch.path() / L"package.exe").wstring()) + L" " + quoted(input.wstring()),
      scratch.path() / L"create-rooted.txt");
  EXPECT_EQ(rooted.exitCode, 1u) << rooted.output;
  EXPECT_NE(rooted.output.find("a drive root"), std::string::npos) << rooted.output;
  EXPECT_FALSE(fs::exists(scratch.path() / L"package.exe"));
}

// A package made for deployment with nobody at the screen: sfxpack marks it, list shows it, and
// the package runs its setup with no window and no box, its texts reaching only a debugger; the
// help, asked for by a person, still shows its box.
TEST(SfxpackExe, AnUnattendedPackageRunsItsSetupWithNoWindowAndStillShowsItsHelp) {
  ScratchDirectory scratch;
  makeInputs(scratch.path() / L"input");
  const fs::path package = scratch.path() / L"unattended.exe";
  const ConsoleResult made = runConsole(
      sfxpackPath(),
      L"create --unattended --stub " + quoted(stubPath()) +
          L" --target-dir \"%SFX_E2E_DIR%\\target\" --launch setup.exe -o " +
          quoted(package.wstring()) + L" " + quoted((scratch.path() / L"input").wstring()),
      scratch.path() / L"create.txt");
  ASSERT_EQ(made.exitCode, 0u) << made.output;
  const ConsoleResult listed =
      runConsole(sfxpackPath(), L"list " + quoted(package.wstring()), scratch.path() / L"list.txt");
  EXPECT_NE(listed.output.find("unattended: yes"), std::string::npos) << listed.output;

  const fs::path recordFile = scratch.path() / L"record.bin";
  const RunRecord run = runFromScratch(package, scratch.path(), L"/q", recordFile);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  EXPECT_TRUE(run.windowsShown.empty()) << context;
  EXPECT_TRUE(run.boxes.empty()) << context;
  // The lines the window would have shown, as the extraction reported them (a line may pass
  // between two reports): from the first file to the last, in order, then the last line.
  const std::vector<std::wstring> lines = {
      L"Extracting file 1 of 3...\n", L"Extracting file 2 of 3...\n",
      L"Extracting file 3 of 3...\n", L"Extraction complete.\n"};
  ASSERT_GE(run.debugTexts.size(), 3u) << context;
  EXPECT_EQ(run.debugTexts.front(), lines[0]) << context;
  EXPECT_EQ(*(run.debugTexts.end() - 2), lines[2]) << context;
  EXPECT_EQ(run.debugTexts.back(), lines[3]) << context;
  EXPECT_TRUE(
      std::includes(lines.begin(), lines.end(), run.debugTexts.begin(), run.debugTexts.end()))
      << context;
  EXPECT_EQ(run.exitCode, 0u) << context;
  const fs::path target = scratch.path() / L"target";
  inner_setup::Record record;
  ASSERT_TRUE(readRecord(recordFile, record)) << context;
  EXPECT_EQ(record.commandLine, quoted(target.wstring() + L"\\setup.exe") + L" /q")
      << utf8(record.commandLine);
  EXPECT_FALSE(fs::exists(target)) << context;
  // Neither running its setup nor unpacking alone, it does not even load the DLLs of windows,
  // boxes and the shell, which cost a start most of its time.
  const auto expectNoWindowOrShellDlls = [](const RunRecord& loaded, const std::string& about) {
    ASSERT_FALSE(loaded.dllsLoaded.empty()) << about;
    for (const wchar_t* dll :
         {L"user32.dll", L"gdi32.dll", L"comctl32.dll", L"shell32.dll", L"ole32.dll"})
      EXPECT_TRUE(loaded.dllsNamed(dll).empty()) << utf8(dll) << " " << about;
  };
  expectNoWindowOrShellDlls(run, context);

  const fs::path extracted = scratch.path() / L"extracted";
  const RunRecord unpacked =
      runFromScratch(package, scratch.path(), L"--extract=" + extracted.wstring(), recordFile);
  const std::string unpackedContext = describeNarrow(unpacked);
  ASSERT_TRUE(unpacked.finished) << unpackedContext;
  EXPECT_EQ(unpacked.exitCode, 0u) << unpackedContext;
  EXPECT_TRUE(fs::exists(extracted / L"setup.exe")) << unpackedContext;
  expectNoWindowOrShellDlls(unpacked, unpackedContext);

  const RunRecord help = runFromScratch(package, scratch.path(), L"--?", recordFile);
  const std::string helpContext = describeNarrow(help);
  ASSERT_TRUE(help.finished) << helpContext;
  ASSERT_EQ(help.boxes.size(), 1u) << helpContext;
  EXPECT_EQ(help.boxes[0].caption, L"Command-line options") << helpContext;
  EXPECT_EQ(help.dllsNamed(L"user32.dll").size(), 1u) << helpContext;
  EXPECT_EQ(help.exitCode, 0u) << helpContext;
}

// A failure of an unattended package is a debugger text and the exit code, never a box.
TEST(SfxpackExe, AnUnattendedPackageWhoseLaunchFailsSaysSoOnlyToTheDebugger) {
  ScratchDirectory scratch;
  makeInputs(scratch.path() / L"input");
  const fs::path package = scratch.path() / L"unattended.exe";
  const fs::path missing = scratch.path() / L"missing.exe";
  const ConsoleResult made =
      runConsole(sfxpackPath(),
                 L"create --unattended --stub " + quoted(stubPath()) +
                     L" --target-dir \"%SFX_E2E_DIR%\\target\" --launch " +
                     quoted(missing.wstring()) + L" -o " + quoted(package.wstring()) + L" " +
                     quoted((scratch.path() / L"input").wstring()),
                 scratch.path() / L"create.txt");
  ASSERT_EQ(made.exitCode, 0u) << made.output;

  RunRequest request;
  request.program = package.wstring();
  request.currentDirectory = scratch.path().wstring();
  request.environment = {{scratchVariable, scratch.path().wstring()}};
  const RunRecord run = runWatched(request);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  EXPECT_TRUE(run.windowsShown.empty()) << context;
  EXPECT_TRUE(run.boxes.empty()) << context;
  ASSERT_FALSE(run.debugTexts.empty()) << context;
  EXPECT_EQ(run.debugTexts.back(), L"[Unable to launch application.] Failed to launch '\"" +
                                       missing.wstring() + L"\"' (error 2 - " +
                                       systemWords(2, missing.wstring()) + L").\n")
      << context;
  EXPECT_EQ(run.exitCode, 2u) << context;
  // What was extracted goes, as after any failed launch.
  EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;
}

// Names outside the ANSI code page reach the file system intact: a Greek payload file, a
// Cyrillic stub and a Japanese package, which Windows then reads back as the product's.
TEST(SfxpackExe, TakesAnyFileNameAndGivesThePackageTheProductsLook) {
  ScratchDirectory scratch;
  makeInputs(scratch.path() / L"input");
  const std::wstring greek = L"\u03a9\u03bc\u03ad\u03b3\u03b1.txt";
  writeFile(scratch.path() / L"input" / greek, "Greek");
  const fs::path stub = scratch.path() / L"\u0417\u0430\u0433\u043b\u0443\u0448\u043a\u0430.exe";
  fs::copy_file(stubPath(), stub);
  const fs::path icon = scratch.path() / L"\u0438\u043a\u043e\u043d\u043a\u0430.ico";
  writeFile(icon, icon_fixture::iconFile());
  const fs::path package = scratch.path() / L"\u88fd\u54c1\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7.exe";
  const ConsoleResult made = runConsole(
      sfxpackPath(),
      L"create --stub " + quoted(stub.wstring()) + L" --target-dir=\"%SFX_E2E_DIR%\\target\"" +
          L" --launch setup.exe -o " + quoted(package.wstring()) + L" --icon " +
          quoted(icon.wstring()) +
          L" --product-name \"\u03a9mega Suite\" --product-version 3.1.4 --file-version=3.1.4.15"
          L" --company \"\u0410\u041a\u041c\u0415\" --description \"\u03a9mega setup\""
          L" --copyright \"\u00a9 2026\" --execution-level requireAdministrator " +
          quoted((scratch.path() / L"input").wstring()),
      scratch.path() / L"create.txt");
  ASSERT_EQ(made.exitCode, 0u) << made.output;

  const std::vector<char> block = versionBlock(package);
  ASSERT_FALSE(block.empty());
  const auto field = [&](const std::wstring& name) { return versionString(block, name); };
  const std::map<std::wstring, std::wstring> expected = {
      {L"ProductName", L"\u03a9mega Suite"},
      {L"ProductVersion", L"3.1.4"},
      {L"FileVersion", L"3.1.4.15"},
      {L"CompanyName", L"\u0410\u041a\u041c\u0415"},
      {L"FileDescription", L"\u03a9mega setup"},
      {L"LegalCopyright", L"\u00a9 2026"},
      {L"OriginalFilename", package.filename().wstring()},
      {L"InternalName", package.stem().wstring()}};
  for (const auto& [name, value] : expected) EXPECT_EQ(field(name), value) << utf8(name);
  void* fixed = nullptr;
  UINT fixedLength = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &fixedLength));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwFileVersionMS, 0x00030001u);
  EXPECT_EQ(info->dwFileVersionLS, 0x0004000Fu);
  EXPECT_EQ(info->dwProductVersionLS, 0x00040000u);
  void* translation = nullptr;
  UINT translationLength = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation,
                             &translationLength));
  ASSERT_EQ(translationLength, 4u);
  EXPECT_EQ(*static_cast<const DWORD*>(translation), 0x04B00409u);

  EXPECT_EQ(ExtractIconExW(package.c_str(), -1, nullptr, nullptr, 0), 1u);
  HICON large = nullptr, small = nullptr;
  ASSERT_EQ(ExtractIconExW(package.c_str(), 0, &large, &small, 1), 2u);
  EXPECT_NE(large, nullptr);
  EXPECT_NE(small, nullptr);
  DestroyIcon(large);
  DestroyIcon(small);

  const ConsoleResult listed =
      runConsole(sfxpackPath(), L"list " + quoted(package.wstring()), scratch.path() / L"list.txt");
  EXPECT_EQ(listed.exitCode, 0u) << listed.output;
  EXPECT_NE(listed.output.find("execution level: requireAdministrator"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find(utf8(greek)), std::string::npos) << listed.output;
  const fs::path unpacked = scratch.path() / L"\u89e3\u51cd";
  const ConsoleResult extractedBySfxpack = runConsole(
      sfxpackPath(), L"extract " + quoted(package.wstring()) + L" " + quoted(unpacked.wstring()),
      scratch.path() / L"extract.txt");
  EXPECT_EQ(extractedBySfxpack.exitCode, 0u) << extractedBySfxpack.output;
  EXPECT_EQ(readFile(unpacked / greek), "Greek");

  // Wine runs everything as administrator: the package runs as before, its files all there.
  const fs::path recordFile = scratch.path() / L"record.bin";
  RunRequest request;
  request.program = package.wstring();
  request.arguments = L"--extract=" + (scratch.path() / L"extracted").wstring();
  request.environment = {{scratchVariable, scratch.path().wstring()}};
  const RunRecord extracted = runWatched(request);
  ASSERT_TRUE(extracted.finished) << describeNarrow(extracted);
  EXPECT_EQ(extracted.exitCode, 0u) << describeNarrow(extracted);
  EXPECT_EQ(readFile(scratch.path() / L"extracted" / greek), "Greek");

  request.arguments.clear();
  request.environment.push_back({inner_setup::recordVariable, recordFile.wstring()});
  const RunRecord run = runWatched(request);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  EXPECT_TRUE(run.boxes.empty()) << context;
  EXPECT_EQ(run.exitCode, 0u) << context;
  inner_setup::Record record;
  EXPECT_TRUE(readRecord(recordFile, record)) << context;
  EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;
}

// Version fields by the names Windows gives them, in UTF-8; the fixed part's product version
// under "fixed ProductVersion".
using VersionFieldsSeen = std::map<std::string, std::string>;

// The "Name: value" lines of a reader's output, each under the name that names maps the reader's
// to; a name that comes more than once (7-Zip shows the fixed and the text version alike) takes
// the next of its names each time.
VersionFieldsSeen fieldsInOutput(const std::string& output,
                                 const std::map<std::string, std::vector<std::string>>& names) {
  VersionFieldsSeen fields;
  std::map<std::string, std::size_t> seen;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const auto name = names.find(line.substr(0, colon));
    if (name == names.end()) continue;
    const std::size_t time = seen[name->first]++;
    if (time < name->second.size()) fields[name->second[time]] = line.substr(colon + 2);
  }
  return fields;
}

// pefile, in Debian's Python, prints the fields of the first string table and the fixed version.
constexpr const char* pefileVersionReader = R"(import pefile, sys
pe = pefile.PE(sys.argv[1])
fixed = pe.VS_FIXEDFILEINFO[0]
print('fixed ProductVersion: %d.%d.%d.%d' % (fixed.ProductVersionMS >> 16,
      fixed.ProductVersionMS & 0xFFFF, fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF))
for info in pe.FileInfo[0]:
  for table in getattr(info, 'StringTable', [])[:1]:
    for key, value in table.entries.items():
      print('%s: %s' % (key.decode(), value.decode()))
)";

// exiftool and 7-Zip read the first section named .rsrc, not the data directory that Windows and
// pefile follow: with the stub's section left beside the package's, they showed the stub. Every
// reader now sees the same product, under the package's own names.
TEST(SfxpackExe, EveryReaderSeesTheSameProduct) {
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  ScratchDirectory scratch;
  makeInputs(scratch.path() / L"input");
  writeFile(scratch.path() / L"product.ico", icon_fixture::iconFile());
  const fs::path package = scratch.path() / L"product.exe";
  const ConsoleResult made = runConsole(
      sfxpackPath(),
      L"create --stub " + quoted(stubPath()) + L" --target-dir \"%SFX_E2E_DIR%\\target\"" +
          L" --launch setup.exe -o " + quoted(package.wstring()) + L" --icon " +
          quoted((scratch.path() / L"product.ico").wstring()) +
          L" --product-name \"\u03a9mega Suite\" --product-version 2.1.0-rc1"
          L" --company \"\u0410\u041a\u041c\u0415\" --description \"\u03a9mega setup\" " +
          quoted((scratch.path() / L"input").wstring()),
      scratch.path() / L"create.txt");
  ASSERT_EQ(made.exitCode, 0u) << made.output;
  const VersionFieldsSeen expected = {{"ProductName", "\u03a9mega Suite"},
                                      {"ProductVersion", "2.1.0-rc1"},
                                      {"fixed ProductVersion", "2.1.0.0"},
                                      {"CompanyName", "\u0410\u041a\u041c\u0415"},
                                      {"FileDescription", "\u03a9mega setup"},
                                      {"OriginalFilename", "product.exe"},
                                      {"InternalName", "product"}};

  const std::vector<char> block = versionBlock(package);
  ASSERT_FALSE(block.empty());
  VersionFieldsSeen windows;
  for (const auto& [name, value] : expected)
    if (name != "fixed ProductVersion")
      windows[name] = utf8(versionString(block, std::wstring(name.begin(), name.end())));
  void* fixed = nullptr;
  UINT fixedLength = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &fixedLength));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  windows["fixed ProductVersion"] = std::to_string(HIWORD(info->dwProductVersionMS)) + "." +
                                    std::to_string(LOWORD(info->dwProductVersionMS)) + "." +
                                    std::to_string(HIWORD(info->dwProductVersionLS)) + "." +
                                    std::to_string(LOWORD(info->dwProductVersionLS));
  EXPECT_EQ(windows, expected) << "GetFileVersionInfoW";

  // The manifest names the product too, as Windows loads it: the identity from the company and
  // the product (the characters an assembly name may hold), the fixed product version, and the
  // description.
  HMODULE image = LoadLibraryExW(package.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << GetLastError();
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
  const std::string manifest(bytes, SizeofResource(image, found));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("name=\"megaSuite\" version=\"2.1.0.0\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<description>\u03a9mega setup</description>"), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);

  writeFile(scratch.path() / L"pefile_version.py", pefileVersionReader);
  const std::map<std::string, std::vector<std::string>> sameNames = [&] {
    std::map<std::string, std::vector<std::string>> names;
    for (const auto& [name, value] : expected) names[name] = {name};
    return names;
  }();
  const struct {
    const char* reader;
    std::string command;
    std::map<std::string, std::vector<std::string>> names;
  } readers[] = {
      {"pefile", std::string(SFX_PYTHON3) + " pefile_version.py product.exe", sameNames},
      {"exiftool",
       "exiftool -S -ProductName -ProductVersion -ProductVersionNumber -CompanyName "
       "-FileDescription -OriginalFileName -InternalName product.exe",
       {{"ProductName", {"ProductName"}},
        {"ProductVersion", {"ProductVersion"}},
        {"ProductVersionNumber", {"fixed ProductVersion"}},
        {"CompanyName", {"CompanyName"}},
        {"FileDescription", {"FileDescription"}},
        {"OriginalFileName", {"OriginalFilename"}},
        {"InternalName", {"InternalName"}}}},
      {"7z l -slt",
       "7z l -slt product.exe",
       {{"ProductName", {"ProductName"}},
        {"ProductVersion", {"fixed ProductVersion", "ProductVersion"}},
        {"CompanyName", {"CompanyName"}},
        {"FileDescription", {"FileDescription"}},
        {"OriginalFilename", {"OriginalFilename"}},
        {"InternalName", {"InternalName"}}}},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.reader);
    const LinuxCommandOutcome read =
        runLinuxCommand(scratch.path(), r.command, std::chrono::seconds(60));
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(fieldsInOutput(read.output, r.names), expected) << read.output;
  }
}

// pefile, in Debian's Python: the file alignment, then each section whose place or size in the
// file is off it, then the image's size past a page.
constexpr const char* pefileAlignmentReader = R"(import pefile, sys
pe = pefile.PE(sys.argv[1])
o = pe.OPTIONAL_HEADER
print('file alignment 0x%x' % o.FileAlignment)
for s in pe.sections:
  if s.PointerToRawData % o.FileAlignment or s.SizeOfRawData % o.FileAlignment:
    print('unaligned', s.Name.rstrip(b'\0').decode(), hex(s.PointerToRawData), hex(s.SizeOfRawData))
if o.SizeOfHeaders % o.FileAlignment: print('unaligned headers')
if o.SizeOfImage % o.SectionAlignment: print('unaligned image')
)";

// The stub's sections lie on pages in the file, so that Windows can map a package rather than read
// it whole into memory; the package keeps that for the resource section it writes and the .reloc
// it moves, as pefile and 7-Zip read it, and verify finds it so.
TEST(SfxpackExe, APackageKeepsTheStubsPageAlignment) {
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  ScratchDirectory scratch;
  makeInputs(scratch.path() / L"input");
  const fs::path package = scratch.path() / L"aligned.exe";
  const ConsoleResult made = createFromInputs(scratch.path(), package);
  ASSERT_EQ(made.exitCode, 0u) << made.output;
  const ConsoleResult verified = verifyPackage(scratch.path(), package);
  EXPECT_EQ(verified.exitCode, 0u) << verified.output;
  fs::copy_file(stubPath(), scratch.path() / L"stub.exe");
  writeFile(scratch.path() / L"pefile_alignment.py", pefileAlignmentReader);
  for (const char* image : {"stub.exe", "aligned.exe"}) {
    SCOPED_TRACE(image);
    const LinuxCommandOutcome read =
        runLinuxCommand(scratch.path(), std::string(SFX_PYTHON3) + " pefile_alignment.py " + image,
                        std::chrono::seconds(60));
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.output, "file alignment 0x1000\n");
  }
  const LinuxCommandOutcome listed =
      runLinuxCommand(scratch.path(), "7z l aligned.exe", std::chrono::seconds(60));
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find(".rsrc"), std::string::npos) << listed.output;
}

// Wine starts a Linux program through CreateProcessW but neither waits for it nor sees its exit
// code: the package's appearance, renamed into place only once complete, is the sign it is done.

TEST(LinuxSfxpack, MakesAPackageThatExtractsTheSameFiles) {
  if (std::strlen(LINUX_SFXPACK_PATH) == 0) GTEST_SKIP() << "no Linux sfxpack configured";
  const fs::path linuxSfxpack = fs::path(L"Z:") / fs::path(LINUX_SFXPACK_PATH).make_preferred();
  if (!fs::exists(linuxSfxpack)) GTEST_SKIP() << "no Linux sfxpack at " << LINUX_SFXPACK_PATH;
  if (unixPathOf(stubPath()).empty()) GTEST_SKIP() << "not under Wine";
  const auto unixPath = [](const fs::path& path) { return unixPathOf(path); };

  ScratchDirectory scratch;
  const std::map<std::string, std::string> inputs = makeInputs(scratch.path() / L"input");
  const fs::path package = scratch.path() / L"linux-package.exe";
  std::wstring commandLine =
      quoted(linuxSfxpack.wstring()) + L" create --stub " + quoted(unixPath(stubPath())) +
      L" --target-dir %SFX_E2E_DIR%\\target --launch setup.exe -o " + quoted(unixPath(package)) +
      L" " + quoted(unixPath(scratch.path() / L"input"));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  ASSERT_TRUE(CreateProcessW(linuxSfxpack.c_str(), commandLine.data(), nullptr, nullptr,
                             /*bInheritHandles=*/FALSE, 0, nullptr, nullptr, &startup, &created))
      << GetLastError();
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(package) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(package)) << "the Linux sfxpack made no package (its errors are above)";

  const fs::path extracted = scratch.path() / L"extracted";
  const fs::path recordFile = scratch.path() / L"record.bin";
  RunRequest request;
  request.program = package.wstring();
  request.arguments = L"--extract=" + extracted.wstring();
  request.environment = {{scratchVariable, scratch.path().wstring()},
                         {inner_setup::recordVariable, recordFile.wstring()}};
  const RunRecord run = runWatched(request);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  ASSERT_EQ(run.boxes.size(), 1u) << context;
  EXPECT_EQ(run.boxes[0].text, L"All files extracted to '" + extracted.wstring() + L"'.");
  EXPECT_EQ(run.exitCode, 0u) << context;
  EXPECT_FALSE(fs::exists(recordFile)) << "extract mode started the setup";
  EXPECT_FALSE(fs::exists(scratch.path() / L"target")) << context;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(extracted / fs::path(name).make_preferred()), bytes);
  }
}

// The sample package of scripts/run: its setup's box, which the harness answers because it
// watches the processes the stub starts, shows what the setup received.
TEST(SamplePackage, ItsSetupShowsWhatItReceivedAndTheDirectoryGoes) {
  ScratchDirectory scratch;
  SfxConfiguration configuration;
  configuration.files = {{1, L"data\\notes.txt"}, {2, L"setup.exe"}};
  configuration.targetDirectory = L"%SFX_E2E_DIR%\\sample";
  configuration.launchFile = L"setup.exe";
  const std::string setup = readFile(sampleSetupPath());
  const fs::path package = scratch.path() / L"sample.exe";
  buildPackage(stubPath(), package, PackageContents{configuration, {{1, "notes"}, {2, setup}}});

  RunRequest request;
  request.program = package.wstring();
  request.arguments = L"/q";
  request.environment = {{scratchVariable, scratch.path().wstring()}};
  request.watchDescendants = true;
  const RunRecord run = runWatched(request);
  const std::string context = describeNarrow(run);
  ASSERT_TRUE(run.finished) << context;
  ASSERT_EQ(run.boxes.size(), 1u) << context;
  EXPECT_EQ(run.boxes[0].caption, L"Sample setup");
  EXPECT_EQ(run.boxes[0].icon, BoxIcon::information) << context;
  const std::wstring target = scratch.path().wstring() + L"\\sample";
  EXPECT_EQ(run.boxes[0].text, L"Command line:\n\"" + target + L"\\setup.exe\" /q\n\n" +
                                   L"Current directory:\n" + target + L"\n\n" +
                                   L"Files beside me:\ndata\\notes.txt (5 bytes)\nsetup.exe (" +
                                   std::to_wstring(setup.size()) + L" bytes)\n")
      << context;
  EXPECT_EQ(run.exitCode, 0u) << context;
  EXPECT_FALSE(fs::exists(target)) << context;
}

}  // namespace

namespace {

// Each version text at the longest the record's 16-bit lengths take, alone and all four together,
// as Windows' own reader reads it back; one unit more is refused. The texts reach sfxpack.exe in
// a response file: four of them would pass the command line's 32,767 characters.
TEST(SfxpackExe, VersionTextsAtTheRecordsBoundReadBackWholeOnWindows) {
  using Field = VersionTextField;
  const Field& product = productNameField;
  const Field& company = companyField;
  const Field& description = descriptionField;
  const Field& copyright = copyrightField;
  ScratchDirectory scratch;
  makeInputs(scratch.path() / L"input");
  const fs::path package = scratch.path() / L"package.exe";
  const fs::path arguments = scratch.path() / L"arguments.txt";
  const std::vector<std::vector<const Field*>> cases = {
      {&product}, {&copyright}, {&product, &company, &description, &copyright}};
  for (const auto& given : cases) {
    const std::size_t bound = longestVersionTexts(given, L"package.exe");
    for (const std::size_t length : {bound, bound + 1}) {
      SCOPED_TRACE(std::string(given[0]->option) + " of " + std::to_string(given.size()) + ", " +
                   std::to_string(length) + " units each");
      std::string lines = "create\n--stub\n" + utf8(stubPath()) +
                          "\n--target-dir\n%Temp%\\x\n--launch\nsetup.exe\n-o\n" +
                          utf8(package.wstring()) + "\n";
      for (const Field* field : given)
        lines += std::string(field->option) + "\n" + std::string(length, 'x') + "\n";
      lines += utf8((scratch.path() / L"input").wstring()) + "\n";
      writeFile(arguments, lines);
      fs::remove(package);
      const ConsoleResult made = runConsole(sfxpackPath(), quoted(L"@" + arguments.wstring()),
                                            scratch.path() / L"create.txt");
      if (length > bound) {
        EXPECT_EQ(made.exitCode, 1u) << made.output;
        EXPECT_NE(made.output.find("at most 65535"), std::string::npos) << made.output;
        EXPECT_FALSE(fs::exists(package));
        continue;
      }
      ASSERT_EQ(made.exitCode, 0u) << made.output;
      const std::vector<char> block = versionBlock(package);
      ASSERT_FALSE(block.empty());
      for (const Field* field : given) {
        const std::wstring key(field->key, field->key + std::strlen(field->key));
        EXPECT_EQ(versionString(block, key), std::wstring(length, L'x')) << field->key;
      }
      EXPECT_EQ(versionString(block, L"OriginalFilename"), L"package.exe");
    }
  }
}

}  // namespace
