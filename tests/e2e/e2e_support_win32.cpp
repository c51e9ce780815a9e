/*
 * Gives end-to-end tests the Win32 and Wine plumbing for running real programs and looking at what
 * they leave behind. Programs named by Unix build paths become Windows paths, are started directly
 * or through the watched runner, and are judged by exit codes, files and registry values. Linux
 * commands go through /bin/sh under Wine, and their results come back as files in the caller's
 * directory. Scratch, memory and small-drive objects make their storage in the constructor and
 * remove it in the destructor, so they must outlive the runs that use it. Setup failures mostly
 * surface as exceptions, while a file that cannot be read counts as empty.
 */
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "payload/unique_handle_win32.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

// The value of the environment variable; empty when it is not set.
std::wstring environmentValue(const wchar_t* name) {
  // The sizing call counts the terminating null and the filling call does not: for "abc" they
  // return 4 and 3, so the resize drops the null. If the value grew between the calls, the second
  // result is not below size and the value is given up as empty. A variable set to an empty string
  // looks the same as one not set.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

// CMake gives the build tree's Unix paths; Wine maps the Unix root to drive Z:. A prefix without
// Z: gets copies of the programs in one folder, which SFX_E2E_BINARIES names.
std::wstring windowsPathOf(const std::string& unixPath) {
  const std::wstring copies = environmentValue(L"SFX_E2E_BINARIES");
  if (!copies.empty()) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    // With copies in C:\bin, "/build/x/stub.exe" becomes C:\bin\stub.exe.
    const std::string name = unixPath.substr(unixPath.rfind('/') + 1);
    return copies + L"\\" + std::wstring(name.begin(), name.end());
  }
  std::wstring path = L"Z:";
  // Each byte becomes one wide character, which suits ASCII paths: "/build/stub.exe" becomes
  // Z:\build\stub.exe.
  for (const char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

}  // namespace

std::wstring stubPath() { return windowsPathOf(SFXSTUB_PATH); }

std::wstring harnessFixturePath() { return windowsPathOf(HARNESS_FIXTURE_PATH); }

std::wstring innerSetupPath() { return windowsPathOf(INNER_SETUP_PATH); }

std::wstring sfxpackPath() { return windowsPathOf(SFXPACK_EXE_PATH); }

std::wstring sampleSetupPath() { return windowsPathOf(SAMPLE_SETUP_PATH); }

// A variable that is empty counts as not set, so a path that is returned is never empty.
std::optional<fs::path> linkFixture(const wchar_t* variable) {
  const std::wstring value = environmentValue(variable);
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

// Read with the wide name: the library's file streams under mingw open a narrow one, which loses
// a character the ANSI code page has not. Shared as those streams share, for reading and writing.
std::string readFile(const fs::path& path) {
  // A file that cannot be opened gives an empty string, the same as a file without bytes.
  // readInnerSetupRecord and runLinuxCommand build on that: to them empty means that no result was
  // left.
  std::string bytes;
  const UniqueFileHandle in(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) return bytes;
  char buffer[65536];
  DWORD read = 0;
  // At the end of the file ReadFile succeeds with zero bytes, so the count has to be tested as
  // well as the result. A read that fails also ends the loop, and the bytes read so far are
  // returned.
  while (ReadFile(in.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS cuts an
  // existing file to nothing first.
  const UniqueFileHandle out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  // The length passed is a DWORD, so a size past 4 GiB is cut by the cast; the comparison with the
  // full size then turns that into the exception too.
  if (!out ||
      !WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::optional<inner_setup::Record> readInnerSetupRecord(const fs::path& file) {
  const std::string bytes = readFile(file);
  // The file holds raw wide characters. Division rounds down, so an odd last byte is dropped: 7
  // bytes give 3 characters, and the copy below is limited to the same 6 bytes.
  std::wstring content(bytes.size() / sizeof(wchar_t), L'\0');
  bytes.copy(reinterpret_cast<char*>(content.data()), content.size() * sizeof(wchar_t));
  inner_setup::Record record;
  // Missing, empty and undecodable files all give nullopt, so a caller cannot tell from the result
  // which one it met.
  if (bytes.empty() || !inner_setup::decode(content, record)) return std::nullopt;
  return record;
}

RunRequest requestFromScratch(const fs::path& program, const fs::path& scratch,
                              const fs::path& recordFile) {
  RunRequest request;
  request.program = program.wstring();
  request.currentDirectory = scratch.wstring();
  request.environment = {{scratchVariable, scratch.wstring()}};
  // With an empty recordFile the request does not name the record variable at all, rather than
  // giving it an empty value.
  if (!recordFile.empty())
    request.environment.push_back({inner_setup::recordVariable, recordFile.wstring()});
  return request;
}

RunRecord runFromScratch(const fs::path& package, const fs::path& scratch,
                         const std::wstring& arguments, const fs::path& recordFile) {
  RunRequest request = requestFromScratch(package, scratch, recordFile);
  request.arguments = arguments;
  return runWatched(request);
}

std::wstring unixPathOf(const fs::path& path) {
  using WineUnixFileName = char*(CDECL*)(LPCWSTR);
  // Wine's kernel32 exports this function and Windows' own does not, so a null pointer means that
  // the run is not under Wine. Callers use the empty result as that test.
  const auto unixFileName = reinterpret_cast<WineUnixFileName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return {};
  char* name = unixFileName(path.c_str());
  if (name == nullptr) return {};
  // The Unix name is widened byte by byte, not decoded. A byte outside ASCII therefore ends up at
  // 0x80 or above, which is what runLinuxCommand looks for when it refuses a directory.
  std::wstring text(name, name + std::strlen(name));
  // Wine allocates the name on the process heap and leaves freeing it to the caller.
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

std::wstring systemWords(std::uint32_t code, const std::wstring& path) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the address of
  // text cast to a string pointer, and LocalFree below. IGNORE_INSERTS leaves %1 in the message,
  // because no arguments are passed; the path is put in afterwards. For an unknown code text stays
  // null and the words are empty.
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = text != nullptr ? text : L"";
  if (text != nullptr) LocalFree(text);
  for (std::size_t at = words.find(L"%1"); at != std::wstring::npos; at = words.find(L"%1"))
    words.replace(at, 2, path);
  // System messages end in a full stop and a line break. The line break has to go first to bring
  // the full stop to the end: "Access is denied.\r\n" becomes "Access is denied".
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
    words.pop_back();
  if (!words.empty() && words.back() == L'.') words.pop_back();
  return words;
}

std::wstring launchFailedText(const std::wstring& path, std::uint32_t error) {
  return L"Failed to launch '\"" + path + L"\"' (error " + std::to_wstring(error) + L" - " +
         systemWords(error, path) + L").";
}

LinuxCommandOutcome runLinuxCommand(const fs::path& directory, const std::string& command,
                                    std::chrono::seconds patience) {
  const std::wstring unixDirectory = unixPathOf(directory);
  if (unixDirectory.empty()) throw std::runtime_error("not under Wine: no Linux command");
  // The path comes byte by byte, and goes into single quotes of the shell's command line.
  for (const wchar_t c : unixDirectory) {
    if (c >= 0x80 || c == L'\'') {
      throw std::runtime_error("directory not fit for a Linux command: " + utf8(unixDirectory));
    }
  }
  // The whole script stands between double quotes on the command line built below, so a double
  // quote in the command would end it early.
  if (command.find('"') != std::string::npos) {
    throw std::runtime_error("a Linux command may not contain a double quote: " + command);
  }
  // These two names are repeated in the script, which writes them relative to the directory it has
  // changed to; both places must agree.
  const fs::path log = directory / L"linux-command.log";
  const fs::path status = directory / L"linux-command.status";
  boost::system::error_code ignored;
  // Several commands may run in one directory, as SmallDrive does. A status left by an earlier one
  // would end the wait at once with the wrong result.
  fs::remove(status, ignored);
  // Wine starts a Linux program but hands back no process to wait for: the shell writes the
  // status under another name and renames it into place, so the file appears complete.
  const std::wstring script = L"cd '" + unixDirectory + L"' || exit; (" +
                              std::wstring(command.begin(), command.end()) +
                              L") >linux-command.log 2>&1; echo $? >linux-command.status.tmp; "
                              L"mv linux-command.status.tmp linux-command.status";
  // The command sits in parentheses, a subshell, so an "exit" inside it ends the subshell and the
  // status is still written. If the cd fails, the shell leaves without a status file and the wait
  // below lasts until the deadline.
  std::wstring commandLine = L"\"Z:\\bin\\sh\" -c \"" + script + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, 0, nullptr, nullptr, &startup, &created)) {
    throw std::runtime_error("cannot start /bin/sh (error " + std::to_string(GetLastError()) + ")");
  }
  const UniqueHandle thread(created.hThread);
  const UniqueHandle process(created.hProcess);

  LinuxCommandOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!fs::exists(status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string statusText = readFile(status);
  // When patience runs out there is no status text, and outcome.status keeps the value it was
  // constructed with. The log is read either way, so it may hold the output of a command still
  // running.
  if (!statusText.empty()) outcome.status = std::atoi(statusText.c_str());
  outcome.output = readFile(log);
  return outcome;
}

std::vector<std::wstring> entriesUnder(const fs::path& directory) {
  std::vector<std::wstring> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    std::wstring name = entry.path().lexically_relative(directory).wstring();
    // symlink_status looks at the entry itself, so a link to a directory gets no trailing
    // backslash. A real directory "sub" is listed as "sub\".
    if (fs::is_directory(entry.symlink_status())) name += L"\\";
    entries.push_back(name);
  }
  // Directory iteration has no promised order; sorting lets tests compare whole lists.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::wstring> recordsBelow(const fs::path& path) {
  std::vector<std::wstring> found;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY key = nullptr;
    // A hive without the key, or one that may not be read, adds nothing and is no error.
    if (RegOpenKeyExW(root, runRecordsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
    for (DWORD index = 0;; ++index) {
      wchar_t name[16384];
      // The call overwrites size with the length of the name it found, so it is set anew for each
      // value. A registry value name has at most 16383 characters, which leaves room for the null.
      DWORD size = 16384;
      if (RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      // The path is looked for anywhere in the value's name, and case matters.
      if (std::wstring(name).find(path.wstring()) != std::wstring::npos) found.push_back(name);
    }
    RegCloseKey(key);
  }
  return found;
}

bool endWhenFileAppears(const std::wstring& program, const fs::path& directory,
                        const fs::path& file) {
  std::wstring commandLine = quoted(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, 0, nullptr, directory.c_str(), &startup,
                      &started)) {
    throw std::runtime_error("cannot start " + utf8(program) + " (error " +
                             std::to_string(GetLastError()) + ")");
  }
  const UniqueHandle thread(started.hThread);
  const UniqueHandle process(started.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Three things end the wait: the file appears, 60 seconds pass, or the process ends by itself. A
  // wait of zero milliseconds returns WAIT_TIMEOUT while the process still runs. The file must not
  // exist before the call, or the program is ended at once.
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline &&
         WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked again after the loop, since the file may have appeared just before the process ended or
  // the time ran out.
  const bool appeared = fs::exists(file);
  TerminateProcess(process.get(), 9);
  // TerminateProcess returns before the process is gone; waiting lets its file handles close
  // before the caller looks at the directory.
  WaitForSingleObject(process.get(), 20000);
  return appeared;
}

bool killWhileExtracting(const fs::path& package, const fs::path& scratch,
                         const std::wstring& targetName) {
  SfxConfiguration configuration;
  // The variable is written into the package by name, and expanded when the package runs: with
  // targetName "pkg" the files go to pkg below the scratch directory.
  configuration.targetDirectory = std::wstring(L"%") + scratchVariable + L"%\\" + targetName;
  configuration.launchFile = L"setup.exe";
  configuration.files = {{1, L"first.txt"}, {2, L"large.bin"}, {3, L"setup.exe"}};
  // On one thread, so that the run is killed while the large file is written and the last one
  // not yet begun.
  PackageOptions oneThread;
  oneThread.threads = 1;
  // The 400 MiB of zeros take long enough to write that the kill, which follows the first sight of
  // large.bin within milliseconds, is meant to land in the middle of them.
  buildPackage(stubPath(), package,
               PackageContents{configuration,
                               {{1, "first"},
                                {2, std::string(400u * 1024 * 1024, '\0')},
                                {3, readFile(innerSetupPath())}},
                               std::nullopt,
                               oneThread});
  // endWhenFileAppears passes no environment of its own, so the package inherits this process's.
  // The variable stays set after the return.
  SetEnvironmentVariableW(scratchVariable, scratch.c_str());
  return endWhenFileAppears(package.wstring(), scratch, scratch / targetName / L"large.bin");
}

std::string describeNarrow(const RunRecord& record) { return utf8(describe(record)); }

ScratchDirectory::ScratchDirectory()
    : path_(fs::temp_directory_path() / fs::unique_path(L"sfx-e2e-%%%%-%%%%-%%%%")) {
  fs::create_directory(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // The error code overload is used because an exception must not leave a destructor; files still
  // held open are left behind.
  boost::system::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Nothing is escaped, so the argument must hold no double quote and should not end in a backslash,
// which would escape the closing one.
std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

ConsoleResult runConsole(const std::wstring& program, const std::wstring& arguments,
                         const fs::path& outputFile) {
  // The TRUE makes the output handle inheritable. Together with bInheritHandles in the start
  // below, it lets the child write straight into the file.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ConsoleResult result;
  {
    // A test that runs one program after another into one output file reopens it as soon as the
    // last one is signalled; Wine closes that process's inherited copy of the handle a moment
    // later, so the file is shared for writing too, or the next open meets a sharing violation.
    const UniqueFileHandle output(CreateFileW(
        outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) {
      throw std::runtime_error("cannot create " + outputFile.string() + " (error " +
                               std::to_string(GetLastError()) + ")");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    std::wstring commandLine = quoted(program) + L" " + arguments;
    PROCESS_INFORMATION created{};
    // Wine on a loaded machine now and then fails a start with ERROR_INTERNAL_ERROR before
    // anything of the program ran, as the harness knows: such a start is tried again.
    for (int attempt = 1;; ++attempt) {
      if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                         /*bInheritHandles=*/TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                         &created)) {
        break;
      }
      const DWORD error = GetLastError();
      // Any other error is thrown at once, and this one after the third attempt, so at most two
      // pauses of a second are spent.
      if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
        throw std::runtime_error("cannot start " + utf8(program) + " (error " +
                                 std::to_string(error) + ")");
      }
      Sleep(1000);
    }
    const UniqueHandle process(created.hProcess);
    const UniqueHandle thread(created.hThread);
    // There is no time limit here: a program that hangs holds up the test.
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &result.exitCode);
  }
  result.output = readFile(outputFile);
  return result;
}

MemoryDirectory::MemoryDirectory(const fs::path& fallback) {
  const fs::path memory(L"Z:\\dev\\shm");
  // Under Wine, Z:\dev\shm is the Linux shared memory file system. Where it is not found, the
  // directory is made below the fallback, whose missing parents are created too.
  path_ = (fs::is_directory(memory) ? memory : fallback) /
          fs::unique_path(L"sfx-e2e-memory-%%%%-%%%%-%%%%");
  fs::create_directories(path_);
}

MemoryDirectory::~MemoryDirectory() {
  boost::system::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::wstring winePrefix() { return environmentValue(L"WINEPREFIX"); }

SmallDrive::SmallDrive(const fs::path& scratch, unsigned mebibytes) : scratch_(scratch) {
  const std::wstring prefix = winePrefix();
  if (prefix.empty()) throw std::runtime_error("no Wine prefix for a drive");
  // A mount point of its own, which no other test run can share; the shell hands its name back
  // in a file, since Wine gives no output of a Linux program.
  const LinuxCommandOutcome made =
      runLinuxCommand(scratch_, "mktemp -d /tmp/sfx-small-drive-XXXXXXXX >mount-point.txt",
                      std::chrono::seconds(20));
  std::string mount = readFile(scratch_ / L"mount-point.txt");
  while (!mount.empty() && (mount.back() == '\n' || mount.back() == '\r')) mount.pop_back();
  // The name goes unquoted into the shell commands below, so it may hold no character with a
  // meaning to the shell.
  if (made.status != 0 || mount.empty() ||
      mount.find_first_not_of(
          "/-_.abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
          std::string::npos) {
    // The failure is kept for the caller to read, not thrown. When mktemp itself reported 0 but
    // the name is unusable, the status becomes 1, so that 0 still means a usable drive.
    // unmountCommand_ stays empty, and the destructor has nothing to undo.
    mounting_ = made;
    if (mounting_.status == 0) mounting_.status = 1;
    mounting_.output += "no mount point made: '" + mount + "'";
    return;
  }
  const std::string link = utf8(prefix) + "/dosdevices/q:";
  // Set before the mount is tried, so that a mount whose link then failed is undone as well.
  // Semicolons let each step run even when the one before it fails: without a mount, rmdir still
  // removes the directory.
  unmountCommand_ = "rm -f '" + link + "'; umount " + mount + "; rmdir " + mount;
  // Wine finds its drives as links in dosdevices, so the link is what makes the mount appear as
  // Q:. The -n option replaces an old link instead of making a new one inside the directory it
  // leads to. With 8 mebibytes the mount option reads size=8m.
  mounting_ = runLinuxCommand(scratch_,
                              "mount -t tmpfs -o size=" + std::to_string(mebibytes) + "m tmpfs " +
                                  mount + " && ln -sfn " + mount + " '" + link + "'",
                              std::chrono::seconds(20));
}

SmallDrive::~SmallDrive() {
  if (!unmountCommand_.empty()) {
    // The command writes its log and status into the scratch directory, which must still exist:
    // declare the ScratchDirectory before the SmallDrive.
    runLinuxCommand(scratch_, unmountCommand_, std::chrono::seconds(20));
  }
}

// The letter is fixed, so one prefix can hold one such drive at a time, and the path is of use
// once mounting_ has status 0.
fs::path SmallDrive::root() { return fs::path(L"Q:\\"); }
