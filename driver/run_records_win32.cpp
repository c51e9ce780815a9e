#include "driver/run_records_win32.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "payload/unique_handle_win32.h"

namespace {

constexpr const wchar_t* recordsKey = L"Software\\sfx-stub\\Runs";

// More text than a record of a run holds (its paths are each at most 32,767 units long, and a
// run makes a few parents): a value past this is no record.
constexpr std::size_t longestRecord = 1 << 20;

// The key, opened for the access asked; none when it cannot be opened (or created).
UniqueRegistryKey openRecords(bool elevated, REGSAM access, bool create) {
  HKEY root = elevated ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  const LSTATUS status =
      create ? RegCreateKeyExW(root, recordsKey, /*Reserved=*/0, /*lpClass=*/nullptr,
                               REG_OPTION_NON_VOLATILE, access, /*lpSecurityAttributes=*/nullptr,
                               &key, /*lpdwDisposition=*/nullptr)
             : RegOpenKeyExW(root, recordsKey, /*ulOptions=*/0, access, &key);
  return UniqueRegistryKey(status == ERROR_SUCCESS ? key : nullptr);
}

std::optional<std::uint64_t> startOf(HANDLE process) {
  FILETIME start{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(process, &start, &exit, &kernel, &user)) return std::nullopt;
  return static_cast<std::uint64_t>(start.dwHighDateTime) << 32 | start.dwLowDateTime;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> Win32RunRecords::list() {
  std::vector<std::pair<std::wstring, std::wstring>> records;
  const UniqueRegistryKey key = openRecords(elevated_, KEY_QUERY_VALUE, /*create=*/false);
  if (!key) return records;
  // One buffer of the longest name and the longest text, asked once: each value then costs
  // one call. A value that is no text is no record of a run: it comes back empty, which does
  // not parse, and is dropped.
  DWORD longestName = 0, longestData = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
    return records;
  }
  std::wstring name(longestName + 1, L'\0');
  std::wstring data(std::min<std::size_t>(longestData / sizeof(wchar_t) + 1, longestRecord), L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &nameSize, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA && data.size() < longestRecord) {
      // A value written since the key was measured: asked again with room for the longest name
      // and more of the text.
      name.resize(16384);
      data.resize(std::min(longestRecord, std::max<std::size_t>(data.size() * 2,
                                                                dataSize / sizeof(wchar_t) + 1)));
      --index;
      continue;
    }
    if (status == ERROR_MORE_DATA) {
      // Longer than any record a run writes: none, and dropped as one that does not parse.
      records.emplace_back(std::wstring(name.data(), wcsnlen(name.data(), name.size())),
                           std::wstring());
      continue;
    }
    if (status != ERROR_SUCCESS) continue;
    std::wstring text;
    if (type == REG_SZ) {
      text.assign(data.data(), wcsnlen(data.data(), dataSize / sizeof(wchar_t)));
    }
    records.emplace_back(std::wstring(name.data(), nameSize), std::move(text));
  }
  return records;
}

bool Win32RunRecords::add(const std::wstring& directory, const std::wstring& text) {
  const UniqueRegistryKey key = openRecords(elevated_, KEY_SET_VALUE, /*create=*/true);
  if (!key) return false;
  return RegSetValueExW(key.get(), directory.c_str(), /*Reserved=*/0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void Win32RunRecords::remove(const std::wstring& directory) {
  const UniqueRegistryKey key = openRecords(elevated_, KEY_SET_VALUE, /*create=*/false);
  if (key) RegDeleteValueW(key.get(), directory.c_str());
}

std::optional<ProcessStamp> Win32RunRecords::currentProcess() {
  const std::optional<std::uint64_t> start = startOf(GetCurrentProcess());
  if (!start) return std::nullopt;
  return ProcessStamp{GetCurrentProcessId(), *start};
}

bool Win32RunRecords::processRuns(const ProcessStamp& process) {
  const UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                        /*bInheritHandle=*/FALSE, process.id));
  // Only "no such process" says it has ended; a process this one may not open is someone's.
  if (!handle) return GetLastError() != ERROR_INVALID_PARAMETER;
  // Ended, though somebody still holds its handle. Its exit code says nothing: a process may
  // end with 259 (STILL_ACTIVE) itself.
  if (WaitForSingleObject(handle.get(), 0) == WAIT_OBJECT_0) return false;
  // The ID taken by a process that started at another time: the recorded one has ended.
  const std::optional<std::uint64_t> start = startOf(handle.get());
  return !start || *start == process.startTime;
}
