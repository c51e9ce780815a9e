/*
 * Starts a real fixture program through Win32ProcessStarter and checks what reached the program,
 * how long the start waited and what it reported. FixtureRun makes a directory and names a record
 * file in it through an environment variable. Further variables make the fixture delay, end with a
 * given code, hold a file or remove its current directory. A child inherits the variables at its
 * start, so they must be set before it, and since they belong to the whole process, these tests
 * cannot run side by side in one process. Some tests start nothing and check only paths or error
 * codes.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "driver/cleanup.h"
#include "driver/launcher_win32.h"
#include "payload/unique_handle_win32.h"
#include "tests/e2e/fixtures/file_hold_win32.h"
#include "tests/e2e/fixtures/inner_setup_record.h"

namespace fs = boost::filesystem;

namespace {

fs::path fixturePath() {
  std::wstring self(MAX_PATH, L'\0');
  // The call returns the length without the terminating null, so this cuts the buffer down to the
  // path itself.
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  return fs::path(self).parent_path() / SFX_INNER_SETUP_FROM_TESTS;
}

// Sets an environment variable, which started programs inherit, for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  // A null value deletes the variable and does not bring back an earlier one: nesting two objects
  // for the same name would leave it unset after the inner one ends.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object.
  const wchar_t* name_;
};

// A fresh directory with a blank in its name, and the fixture told to leave its record there.
class FixtureRun {
 public:
  FixtureRun()
      : directory_(fs::temp_directory_path() / fs::unique_path(L"launcher test %%%%-%%%%")),
        record_(inner_setup::recordVariable, (directory_ / L"record.bin").wstring()) {
    fs::create_directory(directory_);
  }
  // This body runs before the members are destroyed, so the record variable still names a file in
  // the directory while that is removed. Errors are dropped: a file that is still held must not
  // make a destructor throw.
  ~FixtureRun() {
    boost::system::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  FixtureRun(const FixtureRun&) = delete;
  FixtureRun& operator=(const FixtureRun&) = delete;

  const fs::path& directory() const { return directory_; }

  // The record the fixture left, read as soon as the start has returned.
  std::optional<inner_setup::Record> record() const {
    // Sharing for reading only makes the open fail while another handle has the file open for
    // writing, so a record still being written counts as missing.
    const UniqueFileHandle in(CreateFileW((directory_ / L"record.bin").c_str(), GENERIC_READ,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) return std::nullopt;
    // One read takes at most 4096 units, which is 8192 bytes with Windows' 16-bit wchar_t.
    std::wstring content(4096, L'\0');
    DWORD read = 0;
    ReadFile(in.get(), content.data(), static_cast<DWORD>(content.size() * sizeof(wchar_t)), &read,
             nullptr);
    // read counts bytes: 200 bytes become 100 units. If the read fails it stays 0, and decode gets
    // an empty text.
    content.resize(read / sizeof(wchar_t));
    inner_setup::Record record;
    if (!inner_setup::decode(content, record)) return std::nullopt;
    return record;
  }

 private:
  // Must stay declared before record_, whose value is built from it: members are initialised in
  // the order of their declaration.
  fs::path directory_;
  ScopedVariable record_;
};

}  // namespace

TEST(Win32ProcessStarter, ApplicationNameAloneIsTheProgramsCommandLine) {
  FixtureRun run;
  // The fixture records only after this delay: a start that did not wait would find no record.
  const ScopedVariable delay(inner_setup::delayVariable, L"500");
  const std::wstring program = fixturePath().wstring();
  Win32ProcessStarter starter;

  const StartOutcome outcome =
      starter.createProcessAndWait(&program, nullptr, run.directory().wstring());

  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(outcome.errorCode, 0u);
  const std::optional<inner_setup::Record> record = run.record();
  ASSERT_TRUE(record.has_value());
  // The system makes the command line of the name alone: Windows takes it as it is, Wine quotes it.
  EXPECT_TRUE(record->commandLine == program || record->commandLine == L"\"" + program + L"\"")
      << fs::path(record->commandLine).string();
  // The directory's name holds blanks, so this also shows that it arrives whole.
  EXPECT_EQ(record->currentDirectory, run.directory().wstring());
}

TEST(Win32ProcessStarter, CommandLineReachesTheProgramExactly) {
  FixtureRun run;
  const std::wstring program = fixturePath().wstring();
  // Double blanks, escaped quotes, a variable that must stay unexpanded, a trailing blank and a
  // surrogate pair: splitting the text and joining it again, or a narrow step, would change it
  // somewhere.
  const std::wstring text =
      L"\"" + program +
      L"\" /q \"a b\"  c:\\x\\ \"\\\"\\\\\" --extract=%TEMP% \u00e9 \u041f\u03a3\u4e2d\U0001F600 ";
  // CreateProcessW may write into its command line, so the text goes into a writable buffer with a
  // null of its own.
  std::vector<wchar_t> buffer(text.begin(), text.end());
  buffer.push_back(L'\0');
  Win32ProcessStarter starter;

  const StartOutcome outcome =
      starter.createProcessAndWait(nullptr, buffer.data(), run.directory().wstring());

  EXPECT_TRUE(outcome.started);
  const std::optional<inner_setup::Record> record = run.record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->commandLine, text);
  EXPECT_EQ(record->currentDirectory, run.directory().wstring());
}

TEST(Win32ProcessStarter, ReportsTheExitCodeOfTheProgramItWaitedFor) {
  // 3010 does not fit in a byte: cut to 8 bits it would come back as 194.
  for (const wchar_t* code : {L"0", L"5", L"3010"}) {
    FixtureRun run;
    const ScopedVariable exitCode(inner_setup::exitCodeVariable, code);
    const std::wstring program = fixturePath().wstring();
    std::wstring text = L"\"" + program + L"\" /q";
    Win32ProcessStarter starter;

    const StartOutcome byName =
        starter.createProcessAndWait(&program, nullptr, run.directory().wstring());
    const StartOutcome byCommandLine =
        starter.createProcessAndWait(nullptr, text.data(), run.directory().wstring());
    const StartOutcome throughTheShell =
        starter.shellExecuteAndWait(program, L"/q", run.directory().wstring());

    const std::uint32_t expected = std::wcstoul(code, nullptr, 10);
    // The code must be the same whichever way the program was started.
    for (const StartOutcome& outcome : {byName, byCommandLine, throughTheShell}) {
      EXPECT_TRUE(outcome.started);
      EXPECT_EQ(outcome.exitCode, expected);
    }
  }
}

TEST(Win32ProcessStarter, TheInstallerIsMsiexecInTheSystemDirectory) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring installer = Win32ProcessStarter().installerProgram();
  // A full path, so the search path has no say in which msiexec runs.
  EXPECT_EQ(installer, std::wstring(system, length) + L"\\msiexec.exe");
  EXPECT_TRUE(fs::is_regular_file(installer)) << fs::path(installer).string();
}

TEST(Cleanup, TheErrorsOfAHeldFileAreTransientOnWindows) {
  // The transient errors can pass once another process closes its handle; a directory, too, stays
  // non-empty while a file in it is held. Waiting does not bring back a missing path or mend an
  // invalid name.
  const struct {
    DWORD error;
    bool transient;
  } cases[] = {{ERROR_SHARING_VIOLATION, true}, {ERROR_ACCESS_DENIED, true},
               {ERROR_DIR_NOT_EMPTY, true},     {ERROR_FILE_NOT_FOUND, false},
               {ERROR_PATH_NOT_FOUND, false},   {ERROR_INVALID_NAME, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(isTransientRemovalError(c.error), c.transient);
  }
}

TEST(Win32ProcessStarter, MissingProgramFailsWithFileNotFound) {
  FixtureRun run;
  // The directory is fresh, so nothing can stand at this name. Its blanks are why the command line
  // below puts the path in quotes.
  const std::wstring missing = (run.directory() / L"missing.exe").wstring();
  std::wstring text = L"\"" + missing + L"\" /q";
  Win32ProcessStarter starter;

  const StartOutcome byName =
      starter.createProcessAndWait(&missing, nullptr, run.directory().wstring());
  const StartOutcome byCommandLine =
      starter.createProcessAndWait(nullptr, text.data(), run.directory().wstring());

  EXPECT_FALSE(byName.started);
  EXPECT_EQ(byName.errorCode, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(byCommandLine.started);
  // Both ways of naming the program must report the same code, so a caller need not know which was
  // used.
  EXPECT_EQ(byCommandLine.errorCode, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Win32ProcessStarter, ShellStartsTheProgramWithParametersAndWaits) {
  FixtureRun run;
  // As above, a start that returned without waiting would find no record yet.
  const ScopedVariable delay(inner_setup::delayVariable, L"500");
  const std::wstring program = fixturePath().wstring();
  Win32ProcessStarter starter;

  const StartOutcome outcome = starter.shellExecuteAndWait(
      program, L"/q \"a b\" /D=\u041f\u03a3\u4e2d\U0001F600", run.directory().wstring());

  EXPECT_TRUE(outcome.started);
  const std::optional<inner_setup::Record> record = run.record();
  ASSERT_TRUE(record.has_value());
  // Only the end of the command line is compared, as the shell writes the program's part itself.
  // The leading blank is the one that separates the two.
  const std::wstring parameters = L" /q \"a b\" /D=\u041f\u03a3\u4e2d\U0001F600";
  // Sizes are unsigned: with a shorter command line the subtraction below would wrap round and
  // substr would throw.
  ASSERT_GE(record->commandLine.size(), parameters.size());
  EXPECT_EQ(record->commandLine.substr(record->commandLine.size() - parameters.size()), parameters)
      << fs::path(record->commandLine).string();
  EXPECT_EQ(record->currentDirectory, run.directory().wstring());
}

TEST(Win32ProcessStarter, ShellReportsAMissingProgram) {
  FixtureRun run;
  Win32ProcessStarter starter;

  const StartOutcome outcome = starter.shellExecuteAndWait(
      (run.directory() / L"missing.exe").wstring(), L"", run.directory().wstring());

  EXPECT_FALSE(outcome.started);
  // The shell's failure has to arrive as the same code that a direct start gives.
  EXPECT_EQ(outcome.errorCode, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(LaunchPath, RelativeLaunchFileIsJoinedToTheTarget) {
  const fs::path target(L"C:\\Temp\\pkg");
  EXPECT_EQ(launchPathOf(L"setup.exe", target).wstring(), L"C:\\Temp\\pkg\\setup.exe");
  EXPECT_EQ(launchPathOf(L"bin\\setup.exe", target).wstring(), L"C:\\Temp\\pkg\\bin\\setup.exe");
  // A root directory without a drive does not count as absolute: the file stays below the target
  // instead of moving to the root of the current drive.
  EXPECT_EQ(launchPathOf(L"\\x.exe", target).wstring(), L"C:\\Temp\\pkg\\x.exe");
  // A drive without a root directory is relative too, so the text is appended as it stands. Only a
  // full path, as in the next line, replaces the target.
  EXPECT_EQ(launchPathOf(L"C:x.exe", target).wstring(), L"C:\\Temp\\pkg\\C:x.exe");
  EXPECT_EQ(launchPathOf(L"D:\\Tools\\setup.exe", target).wstring(), L"D:\\Tools\\setup.exe");
}

TEST(InnerSetupFixture, RemovesItsCurrentDirectoryWhenTold) {
  FixtureRun run;
  const fs::path target = run.directory() / L"target";
  fs::create_directory(target);
  // The program runs from a copy inside the directory it removes, so its own file has to go as
  // well.
  fs::copy_file(fixturePath(), target / L"setup.exe");
  // A subdirectory, so that removing plain files alone would not be enough.
  fs::create_directory(target / L"sub");
  const ScopedVariable remove(inner_setup::deleteCurrentDirectoryVariable, L"1");
  const std::wstring program = (target / L"setup.exe").wstring();
  Win32ProcessStarter starter;

  EXPECT_TRUE(starter.createProcessAndWait(&program, nullptr, target.wstring()).started);

  // The record lies beside the target, not in it, and so outlives the removal.
  ASSERT_TRUE(run.record().has_value());
  EXPECT_FALSE(fs::exists(target));
}

TEST(InnerSetupFixture, SecondCopyHoldsTheFileAfterTheFirstHasEnded) {
  FixtureRun run;
  const fs::path held = run.directory() / L"held.msi";
  fs::ofstream(held) << "payload";
  const ScopedVariable file(inner_setup::holdFileVariable, held.wstring());
  // Must exist before the start, since the fixture learns its name from the variable set next.
  FileHold hold;
  const ScopedVariable release(inner_setup::holdReleaseVariable, hold.name());
  const std::wstring program = fixturePath().wstring();
  Win32ProcessStarter starter;

  // Returns when the first copy ends; the second still holds the file, which the checks below rely
  // on.
  EXPECT_TRUE(starter.createProcessAndWait(&program, nullptr, run.directory().wstring()).started);

  // Held without sharing: not even a handle for deletion is granted.
  const UniqueFileHandle forDeletion(
      CreateFileW(held.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(forDeletion);
  // Read straight after the failed open, before another system call can replace the code.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The library names the held file; its code is its own translation of the system's status.
  try {
    fs::remove_all(run.directory());
    ADD_FAILURE() << "the held file was removed";
  } catch (const fs::filesystem_error& error) {
    // The error names the file that stopped the removal, not the directory that was passed in.
    EXPECT_EQ(error.path1(), held) << error.what();
  }
  // Once the holder has let go, the directory goes as usual.
  ASSERT_TRUE(hold.release());
  // Takes the whole directory, the record included; the destructor's own removal then finds
  // nothing, which is no error.
  EXPECT_NO_THROW(fs::remove_all(run.directory()));
}

// A setup that starts a child process and returns: the child holds a file of the run's directory
// for 3 seconds after the setup has ended. Started in a job, the start returns once the child has
// ended too, the file free and the setup's own code kept; started plainly, as soon as the setup
// ends, the file still held.
TEST(Win32ProcessStarter, InAJobTheStartReturnsOnlyOnceTheSetupsChildHasEnded) {
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree);
    FixtureRun run;
    const fs::path held = run.directory() / L"held.bin";
    boost::filesystem::ofstream(held) << "held";
    const ScopedVariable holdFile(inner_setup::holdFileVariable, held.wstring());
    const ScopedVariable holdSeconds(inner_setup::holdSecondsVariable, L"3");
    // A code other than zero, so that the setup's own result can be told from a default or from a
    // child that ended normally.
    const ScopedVariable exitCode(inner_setup::exitCodeVariable, L"5");
    const std::wstring program = fixturePath().wstring();
    Win32ProcessStarter starter;

    const ULONGLONG start = GetTickCount64();
    const StartOutcome outcome =
        tree ? starter.createProcessTreeAndWait(&program, nullptr, run.directory().wstring())
             : starter.createProcessAndWait(&program, nullptr, run.directory().wstring());
    const ULONGLONG elapsed = GetTickCount64() - start;

    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.waitFailed);
    EXPECT_EQ(outcome.exitCode, 5u);
    EXPECT_EQ(outcome.childWait, tree ? ChildWait::waited : ChildWait::notAsked);
    // Opened without sharing, this succeeds only when no one else has the file open, and so tells
    // whether the child has let go.
    const UniqueFileHandle opened(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(static_cast<bool>(opened), tree) << GetLastError();
    if (tree) {
      // The child holds the file for 3000 ms; the bound is 100 ms lower to allow for the coarse
      // steps of the tick count.
      EXPECT_GE(elapsed, 2900u);
    } else {
      // Staying under the same bound shows that the plain start did not wait for the child.
      EXPECT_LT(elapsed, 2900u);
      // The child lets go in its own time; the directory goes once it has.
      for (int tries = 0; tries < 100 && fs::exists(held); ++tries) {
        boost::system::error_code ignored;
        fs::remove(held, ignored);
        // 100 tries of 100 ms give the child about 10 seconds, well over the 3 it needs, before
        // run's destructor removes the directory.
        Sleep(100);
      }
    }
  }
}
