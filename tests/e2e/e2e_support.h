// Small helpers the end-to-end tests share: where the programs are, reading a file, scratch
// directories under %TEMP% and in memory, running a package from one, a small drive, running a
// Linux tool that makes a fixture.
#pragma once

#include <boost/filesystem/path.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"

// The programs below are the build tree's, reached through drive Z:, or when SFX_E2E_BINARIES
// names a folder (in a prefix without Z:), the copies of the same name in it.

/// The built sfxstub.exe as a Windows path.
std::wstring stubPath();

/// The harness's own test program (harness_fixture.exe) as a Windows path.
std::wstring harnessFixturePath();

/// The inner-setup fixture (inner_setup.exe) as a Windows path: packages carry it as their setup.
std::wstring innerSetupPath();

/// The built sfxpack.exe as a Windows path.
std::wstring sfxpackPath();

/// The sample package's setup program (sample_setup.exe) as a Windows path.
std::wstring sampleSetupPath();

/// The Windows path of one of the link fixtures that tests/e2e/sealed_prefix.sh makes from Linux
/// in its prefix (Windows programs under Wine cannot make links), named by the variable:
/// SFX_E2E_VICTIM_LINK, a Unix symbolic link to a folder outside the prefix that holds files;
/// SFX_E2E_LINK_TREE, a folder holding a file and such a link (inner-link);
/// SFX_E2E_EMPTY_LINK_TREE, a folder holding a link (empty-link) to an empty folder outside.
/// None outside that prefix.
std::optional<boost::filesystem::path> linkFixture(const wchar_t* variable);

/// Every entry under the directory, by relative path, sorted; directories end with a separator.
/// Links are listed and never entered.
std::vector<std::wstring> entriesUnder(const boost::filesystem::path& directory);

/// The registry key, under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, of the runs' records.
inline constexpr const wchar_t* runRecordsKey = L"Software\\sfx-stub\\Runs";

/// The names of the run records, of either hive, that hold the text.
std::vector<std::wstring> recordsBelow(const boost::filesystem::path& path);

/// The whole content of the file; empty when it cannot be opened. Any name works, also one
/// the ANSI code page cannot spell.
std::string readFile(const boost::filesystem::path& path);

/// Writes the file with the bytes, replacing any, after making its missing parent directories.
/// Any name works, as with readFile. Throws std::runtime_error when it cannot be written.
void writeFile(const boost::filesystem::path& path, const std::string& bytes);

/// The record the inner-setup fixture wrote to the file; none when there is none, or it cannot
/// be read as one.
std::optional<inner_setup::Record> readInnerSetupRecord(const boost::filesystem::path& file);

/// The variable that names the scratch directory in a run's environment: a package whose target
/// directory is configured as %SFX_E2E_DIR%\... has it expanded by the stub, and the test still
/// knows exactly where it lies.
inline constexpr const wchar_t* scratchVariable = L"SFX_E2E_DIR";

/// A run of the program from the scratch directory, with scratchVariable naming that directory in
/// its environment and, when a record file is given, inner_setup::recordVariable naming it, where
/// the inner-setup fixture leaves its record.
RunRequest requestFromScratch(const boost::filesystem::path& program,
                              const boost::filesystem::path& scratch,
                              const boost::filesystem::path& recordFile = {});

/// Runs requestFromScratch with the argument text to its end.
RunRecord runFromScratch(const boost::filesystem::path& package,
                         const boost::filesystem::path& scratch, const std::wstring& arguments,
                         const boost::filesystem::path& recordFile);

/// The Unix path Wine maps a Windows path to; empty when not running under Wine.
std::wstring unixPathOf(const boost::filesystem::path& path);

/// How a Linux command ended: its exit status (none when it did not end in time) and what it
/// wrote to its standard output and error.
struct LinuxCommandOutcome {
  std::optional<int> status;
  std::string output;
};

/// Runs the command line with the Linux shell (sh -c) in the directory, for the tools that build
/// real installers (wixl, makensis), and waits for it up to the patience. The command may not
/// contain a double quote; it leaves the files linux-command.log and linux-command.status in the
/// directory. Throws std::runtime_error when the shell cannot be started.
LinuxCommandOutcome runLinuxCommand(const boost::filesystem::path& directory,
                                    const std::string& command, std::chrono::seconds patience);

/// FormatMessageW's words for a system error code as a sentence holds them: without the line
/// end and the final full stop, %1 filled with the path.
std::wstring systemWords(std::uint32_t code, const std::wstring& path);

/// The stub's text for a launch of the file at the path that failed with the system error: the
/// path quoted as the stub starts it, the error's number and the system's words for it.
std::wstring launchFailedText(const std::wstring& path, std::uint32_t error);

/// One argument between double quotes, for paths that hold no quote and end in no backslash.
std::wstring quoted(const std::wstring& argument);

/// How a console program ended: its exit code and its standard output and error together.
struct ConsoleResult {
  unsigned long exitCode = 0;
  std::string output;
};

/// Runs a console program (sfxpack.exe) to its end, its output captured in outputFile.
ConsoleResult runConsole(const std::wstring& program, const std::wstring& arguments,
                         const boost::filesystem::path& outputFile);

/// Starts the program in the directory, waits up to a minute for the file to appear, then ends
/// the program with TerminateProcess through the handle of its start, as a user's task manager
/// would, and waits for its end. False when the file did not appear in time (the program is
/// ended all the same). Throws std::runtime_error when the program cannot be started.
bool endWhenFileAppears(const std::wstring& program, const boost::filesystem::path& directory,
                        const boost::filesystem::path& file);

/// Builds the package of first.txt, a 400 MiB large.bin and the inner-setup fixture as setup.exe,
/// extracted on one thread in that order into %SFX_E2E_DIR%\<targetName>, and starts it from the
/// scratch directory (SFX_E2E_DIR set to it in this process's environment, which the run inherits)
/// until large.bin appears, then ends it: a run killed while it writes, whose directory and run
/// record stay behind. False when large.bin did not appear in time.
bool killWhileExtracting(const boost::filesystem::path& package,
                         const boost::filesystem::path& scratch, const std::wstring& targetName);

/// The record's account in narrow text, for a test's failure message.
std::string describeNarrow(const RunRecord& record);

/// A new, empty directory under %TEMP%, removed with everything in it when this goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const boost::filesystem::path& path() const { return path_; }

 private:
  boost::filesystem::path path_;
};

/// A new, empty directory in the machine's memory (/dev/shm, which Wine maps below Z:), or below
/// the fallback when there is none, removed with everything in it when this goes. For a run that
/// writes gigabytes: a disk that holds up a write for its cache to drain stalls the writer in the
/// system, which no measurement of the stub wants.
class MemoryDirectory {
 public:
  explicit MemoryDirectory(const boost::filesystem::path& fallback);
  ~MemoryDirectory();
  MemoryDirectory(const MemoryDirectory&) = delete;
  MemoryDirectory& operator=(const MemoryDirectory&) = delete;
  const boost::filesystem::path& path() const { return path_; }

 private:
  boost::filesystem::path path_;
};

/// The Wine prefix the tests run in (WINEPREFIX); empty when not known, as on Windows.
std::wstring winePrefix();

/// A tmpfs of a few mebibytes mounted as drive Q: of the Wine prefix for as long as this lives,
/// for runs that meet a full or too small volume. Mounting takes root, as the tests run; the
/// Linux commands leave their logs in the scratch directory, which must outlive this. Throws
/// std::runtime_error when there is no winePrefix().
class SmallDrive {
 public:
  SmallDrive(const boost::filesystem::path& scratch, unsigned mebibytes);
  ~SmallDrive();
  SmallDrive(const SmallDrive&) = delete;
  SmallDrive& operator=(const SmallDrive&) = delete;
  /// How the mount went: status 0 when the drive is there.
  const LinuxCommandOutcome& mounting() const { return mounting_; }
  /// The drive's root, Q:\.
  static boost::filesystem::path root();

 private:
  boost::filesystem::path scratch_;
  std::string unmountCommand_;
  LinuxCommandOutcome mounting_;
};
