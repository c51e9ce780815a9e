#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "payload/unique_handle_win32.h"
#include "tests/e2e/e2e_support.h"

namespace fs = boost::filesystem;

namespace {

// CMake gives the build tree's Unix paths; Wine maps the Unix root to drive Z:.
std::wstring windowsPathOf(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (const char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

}  // namespace

std::wstring stubPath() { return windowsPathOf(SFXSTUB_PATH); }

std::wstring harnessFixturePath() { return windowsPathOf(HARNESS_FIXTURE_PATH); }

std::wstring innerSetupPath() { return windowsPathOf(INNER_SETUP_PATH); }

std::wstring sfxpackPath() { return windowsPathOf(SFXPACK_EXE_PATH); }

std::wstring sampleSetupPath() { return windowsPathOf(SAMPLE_SETUP_PATH); }

// Read with the wide name: the library's file streams under mingw open a narrow one, which loses
// a character the ANSI code page has not. Shared as those streams share, for reading and writing.
std::string readFile(const fs::path& path) {
  std::string bytes;
  const UniqueFileHandle in(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(in.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  const UniqueFileHandle out(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!out ||
      !WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::optional<inner_setup::Record> readInnerSetupRecord(const fs::path& file) {
  const std::string bytes = readFile(file);
  std::wstring content(bytes.size() / sizeof(wchar_t), L'\0');
  bytes.copy(reinterpret_cast<char*>(content.data()), content.size() * sizeof(wchar_t));
  inner_setup::Record record;
  if (bytes.empty() || !inner_setup::decode(content, record)) return std::nullopt;
  return record;
}

std::wstring unixPathOf(const fs::path& path) {
  using WineUnixFileName = char*(CDECL*)(LPCWSTR);
  const auto unixFileName = reinterpret_cast<WineUnixFileName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return {};
  char* name = unixFileName(path.c_str());
  if (name == nullptr) return {};
  std::wstring text(name, name + std::strlen(name));
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

std::wstring systemWords(std::uint32_t code, const std::wstring& path) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = text != nullptr ? text : L"";
  if (text != nullptr) LocalFree(text);
  for (std::size_t at = words.find(L"%1"); at != std::wstring::npos; at = words.find(L"%1"))
    words.replace(at, 2, path);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
    words.pop_back();
  if (!words.empty() && words.back() == L'.') words.pop_back();
  return words;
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
  if (command.find('"') != std::string::npos) {
    throw std::runtime_error("a Linux command may not contain a double quote: " + command);
  }
  const fs::path log = directory / L"linux-command.log";
  const fs::path status = directory / L"linux-command.status";
  boost::system::error_code ignored;
  fs::remove(status, ignored);
  // Wine starts a Linux program but hands back no process to wait for: the shell writes the
  // status under another name and renames it into place, so the file appears complete.
  const std::wstring script = L"cd '" + unixDirectory + L"' || exit; (" +
                              std::wstring(command.begin(), command.end()) +
                              L") >linux-command.log 2>&1; echo $? >linux-command.status.tmp; "
                              L"mv linux-command.status.tmp linux-command.status";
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
  if (!statusText.empty()) outcome.status = std::atoi(statusText.c_str());
  outcome.output = readFile(log);
  return outcome;
}

std::string describeNarrow(const RunRecord& record) { return utf8(describe(record)); }

ScratchDirectory::ScratchDirectory()
    : path_(fs::temp_directory_path() / fs::unique_path(L"sfx-e2e-%%%%-%%%%-%%%%")) {
  fs::create_directory(path_);
}

ScratchDirectory::~ScratchDirectory() {
  boost::system::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

ConsoleResult runConsole(const std::wstring& program, const std::wstring& arguments,
                         const fs::path& outputFile) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ConsoleResult result;
  {
    const UniqueFileHandle output(CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
    if (!output) throw std::runtime_error("cannot create " + outputFile.string());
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
      if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
        throw std::runtime_error("cannot start " + utf8(program) + " (error " +
                                 std::to_string(error) + ")");
      }
      Sleep(1000);
    }
    const UniqueHandle process(created.hProcess);
    const UniqueHandle thread(created.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &result.exitCode);
  }
  result.output = readFile(outputFile);
  return result;
}

MemoryDirectory::MemoryDirectory(const fs::path& fallback) {
  const fs::path memory(L"Z:\\dev\\shm");
  path_ = (fs::is_directory(memory) ? memory : fallback) /
          fs::unique_path(L"sfx-e2e-memory-%%%%-%%%%-%%%%");
  fs::create_directories(path_);
}

MemoryDirectory::~MemoryDirectory() {
  boost::system::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::wstring winePrefix() {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

SmallDrive::SmallDrive(const fs::path& scratch, unsigned mebibytes) : scratch_(scratch) {
  const std::wstring prefix = winePrefix();
  if (prefix.empty()) throw std::runtime_error("no Wine prefix for a drive");
  const std::string mount = "/tmp/sfx-small-drive-" + std::to_string(GetCurrentProcessId());
  const std::string link = utf8(prefix) + "/dosdevices/q:";
  unmountCommand_ = "rm -f '" + link + "'; umount " + mount + "; rmdir " + mount;
  mounting_ = runLinuxCommand(scratch_,
                              "mkdir -p " + mount +
                                  " && mount -t tmpfs -o size=" + std::to_string(mebibytes) +
                                  "m tmpfs " + mount + " && ln -sfn " + mount + " '" + link + "'",
                              std::chrono::seconds(20));
}

SmallDrive::~SmallDrive() { runLinuxCommand(scratch_, unmountCommand_, std::chrono::seconds(20)); }

fs::path SmallDrive::root() { return fs::path(L"Q:\\"); }
