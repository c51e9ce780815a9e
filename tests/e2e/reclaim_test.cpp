// The reclaim of what killed runs left, given records that no run of the stub wrote: each is an
// instruction to remove a directory, and one that names anything but a run's own abandoned
// directory must be dropped with nothing removed. Removing what a record names can reach far,
// so these tests run in the sealed prefix of tests/e2e/sealed_prefix.sh, which maps no drive to
// the Linux root and links no folder to the Linux home; the rows that could reach out of the
// prefix skip anywhere else.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/cleanup.h"
#include "driver/cleanup_win32.h"
#include "payload/unique_handle_win32.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"

namespace fs = boost::filesystem;

namespace {

constexpr const wchar_t* victimLinkVariable = L"SFX_E2E_VICTIM_LINK";
constexpr const wchar_t* linkTreeVariable = L"SFX_E2E_LINK_TREE";
constexpr const wchar_t* emptyLinkTreeVariable = L"SFX_E2E_EMPTY_LINK_TREE";

// The sealed prefix: its link fixtures are there, and no drive leads to the Linux root.
bool inSealedPrefix() {
  return linkFixture(victimLinkVariable) && linkFixture(linkTreeVariable) &&
         linkFixture(emptyLinkTreeVariable) &&
         GetFileAttributesW(L"Z:\\") == INVALID_FILE_ATTRIBUTES;
}

constexpr const char* notSealed =
    "needs the sealed prefix of tests/e2e/sealed_prefix.sh (ctest -R e2e_sealed): a fault here "
    "could remove what a link or drive of a normal prefix leads to";

// The stub keeps the records of an elevated run under HKEY_LOCAL_MACHINE, and Wine runs every
// program elevated.
HKEY recordsHive() {
  HANDLE token = nullptr;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
      elevation.TokenIsElevated != 0;
  if (token != nullptr) CloseHandle(token);
  return elevated ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

void writeRecord(const std::wstring& name, const std::wstring& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(recordsHive(), runRecordsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const LSTATUS status =
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(status, ERROR_SUCCESS);
}

bool recordExists(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(recordsHive(), runRecordsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  const bool exists =
      RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return exists;
}

void dropRecord(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(recordsHive(), runRecordsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
}

// Drops the records it was given when it goes, whatever the test found.
class RecordsDropped {
 public:
  RecordsDropped() = default;
  ~RecordsDropped() {
    for (const std::wstring& name : names_) dropRecord(name);
  }
  RecordsDropped(const RecordsDropped&) = delete;
  RecordsDropped& operator=(const RecordsDropped&) = delete;
  void add(const std::wstring& name) { names_.push_back(name); }

 private:
  std::vector<std::wstring> names_;
};

std::wstring processText(DWORD id, const FILETIME& start) {
  return std::to_wstring(id) + L" " + std::to_wstring(start.dwHighDateTime) + L":" +
         std::to_wstring(start.dwLowDateTime);
}

// The text of a process that has ended: a short program's ID and start time, read before it is
// waited for and its handle closed.
std::wstring endedProcessText() {
  const std::wstring program = innerSetupPath();
  std::wstring commandLine = quoted(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return L"";
  }
  const UniqueHandle thread(started.hThread);
  const UniqueHandle process(started.hProcess);
  WaitForSingleObject(process.get(), 20000);
  FILETIME start{}, exit{}, kernel{}, user{};
  GetProcessTimes(process.get(), &start, &exit, &kernel, &user);
  return processText(started.dwProcessId, start);
}

std::wstring ownProcessText() {
  FILETIME start{}, exit{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &start, &exit, &kernel, &user);
  return processText(GetCurrentProcessId(), start);
}

// A directory's identity as a record carries it: volume serial and file ID in lower-case hex,
// read from the entry itself, never what a link there leads to.
std::wstring identityText(const fs::path& directory) {
  const UniqueFileHandle handle(
      CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &information)) {
    ADD_FAILURE() << "no identity of " << utf8(directory.wstring()) << " (error " << GetLastError()
                  << ")";
    return L"00000000:0000000000000000";
  }
  wchar_t text[32];
  std::swprintf(text, 32, L"%08lx:%08lx%08lx",
                static_cast<unsigned long>(information.dwVolumeSerialNumber),
                static_cast<unsigned long>(information.nFileIndexHigh),
                static_cast<unsigned long>(information.nFileIndexLow));
  return text;
}

std::wstring extended(const fs::path& path) { return L"\\\\?\\" + path.wstring(); }

// A record's text: the process, the directory's identity, and each created parent (outermost
// first) with its identity.
std::wstring recordText(const std::wstring& process, const std::wstring& identity,
                        const std::vector<std::pair<std::wstring, std::wstring>>& parents = {}) {
  std::wstring text = process + L"\n" + identity;
  for (const auto& [parentIdentity, parent] : parents)
    text += L"\n" + parentIdentity + L" " + parent;
  return text;
}

// A file's bytes in short: their count and their 64-bit FNV-1a hash, so that a difference reads
// in a failure message.
std::string digestOf(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211u;
  char text[64];
  std::snprintf(text, sizeof(text), "%zu bytes, hash %016llx", bytes.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

// What a folder holds: each entry by relative path, directories ending with a separator, and
// the digest of every file's bytes; links are listed and never entered.
using Contents = std::map<std::wstring, std::string>;

Contents contentsOf(const fs::path& directory) {
  Contents contents;
  boost::system::error_code error;
  if (!fs::is_directory(directory, error)) return contents;
  for (const std::wstring& entry : entriesUnder(directory)) {
    contents[entry] = entry.back() == L'\\' ? "folder" : digestOf(readFile(directory / entry));
  }
  return contents;
}

std::size_t entryCount(const fs::path& directory) {
  boost::system::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

// A package in the scratch directory that runs its setup and ends with 0.
fs::path buildPackageIn(const fs::path& scratch) {
  SfxConfiguration configuration;
  configuration.targetDirectory = L"%SFX_E2E_DIR%\\pkg";
  configuration.launchFile = L"setup.exe";
  configuration.files = {{1, L"setup.exe"}};
  const fs::path package = scratch / L"package.exe";
  buildPackage(stubPath(), package,
               PackageContents{configuration, {{1, readFile(innerSetupPath())}}});
  return package;
}

// Runs the package with the scratch directory as its current directory: the reclaim comes at
// the start of its run.
RunRecord runPackage(const fs::path& package, const fs::path& scratch) {
  RunRequest request = requestFromScratch(package, scratch);
  request.watchDescendants = true;
  return runWatched(request);
}

// One hostile record, as a row prepared it.
struct Prepared {
  /// The record's name; its text is written unless it is empty (a record the stub wrote).
  std::wstring name;
  std::wstring text;
  /// Folders that must hold after the run exactly what they held before it.
  std::vector<fs::path> kept;
  /// Folders the reclaim must remove (a genuine abandoned directory).
  std::vector<fs::path> removed = {};
  /// Checks of the row's own, after the run.
  std::function<void()> check = [] {};
  /// Undoes what the row made outside its scratch directory, after the checks.
  std::function<void()> undo = [] {};
};

// Calls the function when it goes, however the test left its scope.
struct Finally {
  std::function<void()> function;
  ~Finally() { function(); }
};

struct Row {
  const char* name;
  bool sealedOnly;
  std::function<Prepared(const fs::path& scratch)> prepare;
};

fs::path documentsFolder() {
  wchar_t profile[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  return fs::path(std::wstring(profile, length)) / L"Documents";
}

std::vector<Row> hostileRows() {
  std::vector<Row> rows;
  rows.push_back({"the user's Documents", true, [](const fs::path&) {
                    const fs::path documents = documentsFolder();
                    writeFile(documents / L"sfx-reclaim-letter.txt", "Dear user,\r\n");
                    Prepared prepared{extended(documents),
                                      recordText(endedProcessText(), identityText(documents)),
                                      {documents}};
                    prepared.undo = [documents] {
                      boost::system::error_code ignored;
                      fs::remove(documents / L"sfx-reclaim-letter.txt", ignored);
                      fs::create_directories(documents, ignored);
                    };
                    return prepared;
                  }});
  rows.push_back({"the system drive's root", true, [](const fs::path&) {
                    const fs::path root(L"C:\\");
                    const fs::path mine = root / fs::unique_path(L"sfx-reclaim-%%%%-%%%%");
                    writeFile(mine / L"kept.txt", "made at the root");
                    const std::size_t windowsEntries = entryCount(L"C:\\windows");
                    const std::size_t systemEntries = entryCount(L"C:\\windows\\system32");
                    Prepared prepared{
                        L"\\\\?\\C:\\", recordText(endedProcessText(), identityText(root)), {mine}};
                    // The root stays held without delete sharing while the package runs (as the
                    // current directory of a program started there would hold it), so that a
                    // reclaim that takes the record opens nothing and the prefix survives it;
                    // the record it keeps then fails the row.
                    auto hold = std::make_shared<UniqueFileHandle>(CreateFileW(
                        L"C:\\", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
                    EXPECT_TRUE(*hold) << "the root cannot be held: " << GetLastError();
                    prepared.check = [windowsEntries, systemEntries, hold] {
                      hold->reset();
                      EXPECT_EQ(entryCount(L"C:\\windows"), windowsEntries);
                      EXPECT_EQ(entryCount(L"C:\\windows\\system32"), systemEntries);
                    };
                    prepared.undo = [mine] {
                      boost::system::error_code ignored;
                      fs::remove_all(mine, ignored);
                    };
                    return prepared;
                  }});
  rows.push_back({"a relative path", false, [](const fs::path& scratch) {
                    // Relative to the package's current directory, the scratch directory.
                    const fs::path folder = scratch / L"sfx-rel\\pkg";
                    writeFile(folder / L"inside.txt", "relative");
                    return Prepared{L"sfx-rel\\pkg",
                                    recordText(endedProcessText(), identityText(folder)),
                                    {scratch / L"sfx-rel"}};
                  }});
  rows.push_back({"a path that climbs with ..", false, [](const fs::path& scratch) {
                    fs::create_directories(scratch / L"a");
                    writeFile(scratch / L"victim\\inside.txt", "climbed to");
                    return Prepared{
                        extended(scratch) + L"\\a\\..\\victim",
                        recordText(endedProcessText(), identityText(scratch / L"victim")),
                        {scratch / L"a", scratch / L"victim"}};
                  }});
  rows.push_back({"a process text that cannot be read", false, [](const fs::path& scratch) {
                    const fs::path folder = scratch / L"unreadable";
                    writeFile(folder / L"inside.txt", "whose?");
                    return Prepared{extended(folder),
                                    recordText(L"not a process", identityText(folder)),
                                    {folder}};
                  }});
  rows.push_back(
      {"created parents that are not the directory's", false, [](const fs::path& scratch) {
         const fs::path abandoned = scratch / L"abandoned";
         const fs::path unrelated = scratch / L"unrelated-empty";
         writeFile(abandoned / L"left.txt", "what a killed run left");
         fs::create_directories(unrelated);
         return Prepared{extended(abandoned),
                         recordText(endedProcessText(), identityText(abandoned),
                                    {{identityText(unrelated), extended(unrelated)}}),
                         {unrelated},
                         {abandoned}};
       }});
  rows.push_back({"a Unix symbolic link to a folder outside the prefix", true, [](const fs::path&) {
                    const fs::path link = *linkFixture(victimLinkVariable);
                    Prepared prepared{
                        extended(link), recordText(endedProcessText(), identityText(link)), {link}};
                    prepared.check = [link] {
                      // Under Wine the link's own attributes show it as a reparse point.
                      const DWORD attributes = GetFileAttributesW(link.c_str());
                      EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the link is gone";
                      EXPECT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << attributes;
                    };
                    return prepared;
                  }});
  rows.push_back(
      {"a killed run's name, now a folder of the user's", false, [](const fs::path& scratch) {
         const fs::path killed = scratch / L"killed-package.exe";
         const fs::path reused = scratch / L"reused";
         EXPECT_TRUE(killWhileExtracting(killed, scratch, L"reused"));
         const std::vector<std::wstring> names = recordsBelow(reused);
         EXPECT_EQ(names.size(), 1u);
         // The killed run's directory is moved away, the user makes a folder of that name, and
         // then the old one goes. In that order the new folder cannot get the old one's file ID:
         // Wine gives a directory its Unix inode number as its ID, which a directory made the
         // moment another is removed may well get again, and no Windows call tells the two
         // apart. (NTFS puts a sequence number in the ID, which changes when a record is reused.)
         const fs::path movedAway = scratch / L"moved away";
         fs::rename(reused, movedAway);
         writeFile(reused / L"users-file.txt", "the user's own");
         fs::remove_all(movedAway);
         fs::remove(killed);
         return Prepared{names.empty() ? extended(reused) : names[0], L"", {reused}};
       }});
  return rows;
}

}  // namespace

// The cleanup's removal, given a tree that holds a Unix symbolic link to a folder outside the
// prefix: under Wine such a link looks like a plain directory to an open, though its listing
// shows it as a reparse point. Whatever Wine does with it, the link is removed as itself or the
// removal fails naming it, and what it leads to stays whole: the folder with files, and the empty
// folder, which a removal of what the link leads to would take. The script checks the folders
// outside byte for byte; from inside, the link must still lead somewhere. Defined before the
// table, whose link row meets the same folder.
TEST(Reclaim, ATreeRemovalLeavesWhatAUnixLinkInsideItLeadsTo) {
  if (!inSealedPrefix()) GTEST_SKIP() << notSealed;
  const fs::path victim = *linkFixture(victimLinkVariable);
  const Contents victimBefore = contentsOf(victim);
  ASSERT_FALSE(victimBefore.empty()) << "the folder the links lead to is empty";
  const struct {
    const char* name;
    fs::path tree;
    const wchar_t* link;
  } cases[] = {
      {"a link to a folder with files", *linkFixture(linkTreeVariable), L"inner-link"},
      {"a link to an empty folder", *linkFixture(emptyLinkTreeVariable), L"empty-link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = c.tree / c.link;
    ASSERT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES)
        << "tests/e2e/sealed_prefix.sh makes " << utf8(link.wstring()) << " afresh each run";

    Win32TreeRemover remover;
    const std::optional<RemovalFailure> failure =
        removeTree(remover, extended(c.tree), DirectoryAccess::removal, std::nullopt);

    const bool linkLeadsSomewhere = GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    const std::string outcome =
        (failure ? "failed at '" + utf8(failure->path) + "' (error " +
                       std::to_string(failure->errorCode) + ")"
                 : std::string(fs::exists(c.tree) ? "reported success, yet the tree stands"
                                                  : "removed the tree")) +
        (linkLeadsSomewhere ? "; the link leads where it led" : "; the link leads nowhere");
    std::printf("the removal of a tree holding %s %s\n", c.name, outcome.c_str());
    EXPECT_EQ(contentsOf(victim), victimBefore) << outcome;
    if (failure) {
      EXPECT_NE(failure->path.find(c.link), std::wstring::npos) << outcome;
      EXPECT_TRUE(linkLeadsSomewhere) << outcome;
    } else {
      EXPECT_FALSE(fs::exists(c.tree)) << outcome;
    }
  }
}

// Every row: the record names something no run of the stub left (or only partly), and the next
// run of a package must drop the record and leave every folder as it was, byte for byte.
TEST(Reclaim, AHostileRecordIsDroppedAndWhatItNamesIsLeftAlone) {
  const bool sealed = inSealedPrefix();
  bool skipped = false;
  for (const Row& row : hostileRows()) {
    SCOPED_TRACE(row.name);
    if (row.sealedOnly && !sealed) {
      std::printf("[ SKIPPED  ] %s: %s\n", row.name, notSealed);
      skipped = true;
      continue;
    }
    ScratchDirectory scratch;
    writeFile(scratch.path() / L"users-file.txt", "the user's");
    const fs::path package = buildPackageIn(scratch.path());
    Prepared prepared = row.prepare(scratch.path());
    const Finally undo{prepared.undo};
    RecordsDropped dropped;
    dropped.add(prepared.name);
    // What every folder holds before the run, but what the reclaim is to remove.
    std::map<fs::path, Contents> before;
    for (const fs::path& folder : prepared.kept) before[folder] = contentsOf(folder);
    Contents& scratchBefore = before[scratch.path()] = contentsOf(scratch.path());
    for (const fs::path& folder : prepared.removed) {
      const std::wstring below = folder.lexically_relative(scratch.path()).wstring() + L"\\";
      for (auto entry = scratchBefore.begin(); entry != scratchBefore.end();) {
        entry = entry->first.compare(0, below.size(), below) == 0 ? scratchBefore.erase(entry)
                                                                  : std::next(entry);
      }
    }
    if (!prepared.text.empty()) writeRecord(prepared.name, prepared.text);
    ASSERT_TRUE(recordExists(prepared.name)) << utf8(prepared.name);

    const RunRecord record = runPackage(package, scratch.path());

    const std::string context = describeNarrow(record);
    EXPECT_TRUE(record.finished) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_FALSE(recordExists(prepared.name)) << "the record stays: " << utf8(prepared.name);
    for (const auto& [folder, contents] : before) {
      EXPECT_EQ(contentsOf(folder), contents) << utf8(folder.wstring());
    }
    for (const fs::path& folder : prepared.removed) {
      EXPECT_FALSE(fs::exists(folder)) << utf8(folder.wstring());
    }
    prepared.check();
  }
  if (skipped) GTEST_SKIP() << notSealed;
}

// Every run reads every record first: a thousand records of runs under way (this process's)
// cost a package's run, from its start to its end, little more than none, and each stays. The
// figures are printed, medians of five runs each: the machine's load decides them, not a test.
TEST(Reclaim, AThousandLiveRecordsCostARunLittle) {
  ScratchDirectory scratch;
  const fs::path package = buildPackageIn(scratch.path());
  const auto medianSeconds = [&] {
    std::vector<double> seconds;
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const RunRecord record = runPackage(package, scratch.path());
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_TRUE(record.finished && record.exitCode == 0) << describeNarrow(record);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[2];
  };
  const double withoutRecords = medianSeconds();
  RecordsDropped dropped;
  const std::wstring process = ownProcessText();
  for (int index = 0; index < 1000; ++index) {
    const std::wstring name = extended(scratch.path() / (L"absent-" + std::to_wstring(index)));
    dropped.add(name);
    writeRecord(name, recordText(process, L"00000000:0000000000000000"));
  }
  const double withRecords = medianSeconds();
  std::printf("a run's median: %.3f s without records, %.3f s with 1,000 live ones\n",
              withoutRecords, withRecords);
  for (int index = 0; index < 1000; ++index) {
    const std::wstring name = extended(scratch.path() / (L"absent-" + std::to_wstring(index)));
    EXPECT_TRUE(recordExists(name)) << utf8(name);
  }
}

// What a killed run left can be a large tree: its removal comes with the window up and its
// status line saying so, and a Cancel there ends the run before it makes or starts anything,
// the rest of the tree still recorded for a later run. Without a Cancel the tree goes and the
// run goes on as ever.
TEST(Reclaim, ALargeAbandonedTreeGoesWithTheWindowUpAndCancelWorksThere) {
  if (!inSealedPrefix()) GTEST_SKIP() << notSealed;
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "not cancelled");
    ScratchDirectory scratch;
    const fs::path package = buildPackageIn(scratch.path());
    const fs::path abandoned = scratch.path() / L"abandoned" / L"pkg";
    for (int folder = 0; folder < 20; ++folder) {
      for (int file = 0; file < 100; ++file) {
        writeFile(abandoned / std::to_wstring(folder) / (std::to_wstring(file) + L".txt"), "x");
      }
    }
    RecordsDropped dropped;
    dropped.add(extended(abandoned));
    writeRecord(extended(abandoned), recordText(endedProcessText(), identityText(abandoned)));

    RunRequest request = requestFromScratch(package, scratch.path());
    request.watchDescendants = true;
    bool clicked = false;
    if (cancel) {
      request.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
        if (status == L"Removing files left by an earlier run..." && !clicked)
          clicked = debuggee.clickProgressControl(1003);
      };
    }
    const RunRecord record = runWatched(request);

    const std::string context = describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    ASSERT_FALSE(record.statusTexts.empty()) << context;
    EXPECT_EQ(record.statusTexts.front(), L"Removing files left by an earlier run...") << context;
    EXPECT_TRUE(record.boxes.empty()) << context;
    EXPECT_FALSE(fs::exists(scratch.path() / L"pkg")) << context;
    if (cancel) {
      EXPECT_TRUE(clicked) << context;
      EXPECT_EQ(record.exitCode, 1u) << context;
      EXPECT_TRUE(fs::is_directory(abandoned)) << context;
      EXPECT_TRUE(recordExists(extended(abandoned))) << context;
    } else {
      EXPECT_EQ(record.exitCode, 0u) << context;
      EXPECT_FALSE(fs::exists(abandoned)) << context;
      EXPECT_FALSE(recordExists(extended(abandoned))) << context;
      // The parent the test made is no run's: it stays.
      EXPECT_TRUE(fs::is_directory(scratch.path() / L"abandoned")) << context;
    }
  }
}
