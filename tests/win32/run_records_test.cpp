// The records of runs and the judgement of what a record may name, on the real system: its
// processes, its registry and its known folders.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, whose types they use.
#include <shlobj.h>

#include <boost/filesystem/operations.hpp>
#include <cwchar>
#include <string>

#include "driver/cleanup_win32.h"
#include "driver/run_directory_win32.h"
#include "driver/run_records_win32.h"
#include "payload/unique_handle_win32.h"

namespace {

// A program that ends at once: the system's own, started without a window.
PROCESS_INFORMATION startEndingProgram() {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring program = std::wstring(system) + L"\\cmd.exe";
  std::wstring commandLine = L"\"" + program + L"\" /c exit 259";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  EXPECT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
  return started;
}

std::uint64_t startOf(HANDLE process) {
  FILETIME start{}, exit{}, kernel{}, user{};
  GetProcessTimes(process, &start, &exit, &kernel, &user);
  return static_cast<std::uint64_t>(start.dwHighDateTime) << 32 | start.dwLowDateTime;
}

std::wstring knownFolder(const KNOWNFOLDERID& id) {
  PWSTR folder = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder))) path = folder;
  CoTaskMemFree(folder);
  return L"\\\\?\\" + path;
}

}  // namespace

// A process is taken to have ended only when the system says so: its ID names no process, it
// has exited (whatever its exit code, 259 included), or the ID names a later process.
TEST(Win32RunRecords, AProcessHasEndedOnlyWhenTheSystemSaysSo) {
  Win32RunRecords records(/*elevated=*/false);
  const std::optional<ProcessStamp> self = records.currentProcess();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->id, GetCurrentProcessId());
  EXPECT_TRUE(records.processRuns(*self));
  EXPECT_FALSE(records.processRuns({self->id, self->startTime + 1}));

  const PROCESS_INFORMATION started = startEndingProgram();
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  const ProcessStamp child{started.dwProcessId, startOf(process.get())};
  ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  EXPECT_EQ(exitCode, 259u);
  // Still held open here, so its ID is not taken by another process meanwhile.
  EXPECT_FALSE(records.processRuns(child));
  // IDs are multiples of four: this one names no process.
  EXPECT_FALSE(records.processRuns({0xFFFFFFF1u, 1}));
}

// A record written reads back as it was, under its directory's name.
TEST(Win32RunRecords, ARecordWrittenIsListedAndRemoved) {
  Win32RunRecords records(/*elevated=*/false);
  const std::wstring directory =
      L"\\\\?\\C:\\sfx-stub test record " + std::to_wstring(GetCurrentProcessId());
  const std::wstring text = L"1 2:3\n00000001:0000000000000002";
  ASSERT_TRUE(records.add(directory, text));
  bool found = false;
  for (const auto& [path, recorded] : records.list()) {
    if (path == directory) {
      found = true;
      EXPECT_EQ(recorded, text);
    }
  }
  EXPECT_TRUE(found);
  records.remove(directory);
  for (const auto& entry : records.list()) EXPECT_NE(entry.first, directory);

  // A value that is no text comes back empty, a record that does not parse.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\sfx-stub\\Runs", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(key, directory.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof(number));
  RegCloseKey(key);
  bool listedEmpty = false;
  for (const auto& [path, recorded] : records.list())
    if (path == directory) listedEmpty = recorded.empty();
  EXPECT_TRUE(listedEmpty);
  records.remove(directory);
}

// What a record may name, by the system's own folders: a folder of its own below them, never
// one of them or anything above one. A run records its directory by the temporary folder and
// the path's form alone (`recorded`); the reclaim acts on a record only when the known folders,
// which only the shell names, allow it too (`fit`).
TEST(Win32DirectoryCreator, ARecordMayNameNoSystemFolderNorAParentOfOne) {
  Win32DirectoryCreator directories(/*administratorsOnly=*/false);
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  ASSERT_GT(length, 0u);
  std::wstring temp = L"\\\\?\\" + std::wstring(temporary, length);
  while (temp.back() == L'\\') temp.pop_back();
  const std::wstring documents = knownFolder(FOLDERID_Documents);
  const std::wstring profile = knownFolder(FOLDERID_Profile);
  const std::wstring programFiles = knownFolder(FOLDERID_ProgramFiles);
  const struct {
    std::wstring path;
    bool fit;
    bool recorded;
  } cases[] = {
      {temp + L"\\pkg", true, true},
      {temp + L"\\Vendor\\pkg", true, true},
      {programFiles + L"\\Vendor\\App", true, true},
      {temp, false, false},
      {temp + L"\\", false, false},
      {documents, false, true},
      {profile, false, false},                                  // holds the temporary folder
      {profile.substr(0, profile.rfind(L'\\')), false, false},  // C:\users
      {programFiles, false, false},
      {knownFolder(FOLDERID_Windows), false, false},  // one folder below a root
      {knownFolder(FOLDERID_ProgramData), false, false},
      {knownFolder(FOLDERID_System), false, true},
      {L"\\\\?\\C:\\", false, false},
      {L"\\\\?\\C:\\Vendor", false, false},
      {L"C:\\Vendor\\App", false, false},
      {temp + L"\\..\\pkg", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(directories.mayBeRunsOwn(c.path, runDirectoryMinimumDepth), c.fit);
    EXPECT_EQ(directories.mayBeRecorded(c.path, runDirectoryMinimumDepth), c.recorded);
  }
  // A parent the run made may lie one level below a root.
  EXPECT_TRUE(directories.mayBeRunsOwn(L"\\\\?\\C:\\Vendor", createdParentMinimumDepth));
}

// The identity a hold takes is the volume's serial number as the system gives it, and the
// directory's file ID: two directories on one volume differ in the second alone.
TEST(Win32TreeRemover, AHoldsIdentityIsTheVolumesSerialAndTheFilesID) {
  const boost::filesystem::path base =
      boost::filesystem::temp_directory_path() /
      boost::filesystem::unique_path(L"sfx identity %%%%-%%%%-%%%%");
  boost::filesystem::create_directories(base / L"other");
  DWORD serial = 0;
  const std::wstring root = base.wstring().substr(0, 3);  // C:\ .
  ASSERT_TRUE(
      GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
  {
    Win32TreeRemover remover;
    std::uint32_t error = 0;
    const auto held = remover.openDirectory(base.wstring(), DirectoryAccess::hold, error);
    ASSERT_TRUE(held) << error;
    const auto other =
        remover.openDirectory((base / L"other").wstring(), DirectoryAccess::hold, error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(held->identity().volume, serial);
    EXPECT_EQ(other->identity().volume, serial);
    EXPECT_NE(held->identity().file, other->identity().file);
    EXPECT_NE(held->identity(), other->identity());
  }
  boost::system::error_code ignored;
  boost::filesystem::remove_all(base, ignored);
}

// Every file call takes the long form of the full path; one given in it already stays as it is.
TEST(Win32DirectoryCreator, TheExtendedPathIsTheLongFormOfTheFullPath) {
  Win32DirectoryCreator directories(/*administratorsOnly=*/false);
  const struct {
    const wchar_t* path;
    const wchar_t* extended;
  } cases[] = {
      {L"C:\\x", L"\\\\?\\C:\\x"},        {L"C:\\x\\..\\y\\.\\z", L"\\\\?\\C:\\y\\z"},
      {L"C:/x/y", L"\\\\?\\C:\\x\\y"},    {L"\\\\srv\\s\\x", L"\\\\?\\UNC\\srv\\s\\x"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"}, {L"\\\\?\\UNC\\srv\\s\\x", L"\\\\?\\UNC\\srv\\s\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directories.extendedPath(c.path), c.extended)
        << std::string(c.path, c.path + wcslen(c.path));
  }
}
