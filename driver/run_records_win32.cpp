#include "driver/run_records_win32.h"

#include <windows.h>

#include <cwchar>

#include "payload/unique_handle_win32.h"

namespace {

constexpr const wchar_t* recordsKey = L"Software\\sfx-stub\\Runs";

// The key, opened for the access asked; null when it cannot be opened (or created).
HKEY openRecords(bool elevated, REGSAM access, bool create) {
  HKEY root = elevated ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  const LSTATUS status =
      create ? RegCreateKeyExW(root, recordsKey, /*Reserved=*/0, /*lpClass=*/nullptr,
                               REG_OPTION_NON_VOLATILE, access, /*lpSecurityAttributes=*/nullptr,
                               &key, /*lpdwDisposition=*/nullptr)
             : RegOpenKeyExW(root, recordsKey, /*ulOptions=*/0, access, &key);
  return status == ERROR_SUCCESS ? key : nullptr;
}

struct KeyCloser {
  HKEY key;
  ~KeyCloser() {
    if (key != nullptr) RegCloseKey(key);
  }
};

// A process's ID and the moment it started, which together name it: an ID alone is reused.
std::wstring processText(DWORD id, const FILETIME& start) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%lu %lu:%lu", static_cast<unsigned long>(id),
                static_cast<unsigned long>(start.dwHighDateTime),
                static_cast<unsigned long>(start.dwLowDateTime));
  return text;
}

bool startOf(HANDLE process, FILETIME& start) {
  FILETIME exit{}, kernel{}, user{};
  return GetProcessTimes(process, &start, &exit, &kernel, &user) != 0;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> Win32RunRecords::list() {
  std::vector<std::pair<std::wstring, std::wstring>> records;
  const KeyCloser key{openRecords(elevated_, KEY_QUERY_VALUE, /*create=*/false)};
  if (key.key == nullptr) return records;
  for (DWORD index = 0;; ++index) {
    // Value names hold at most 16,383 characters; a record's text is a few parents long.
    std::wstring name(16384, L'\0');
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD type = 0, dataSize = 0;
    LSTATUS status = RegEnumValueW(key.key, index, name.data(), &nameSize, nullptr, &type,
                                   nullptr, &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    name.resize(nameSize);
    std::wstring data(dataSize / sizeof(wchar_t) + 1, L'\0');
    DWORD readSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key.key, name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &readSize);
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    data.resize(wcsnlen(data.c_str(), readSize / sizeof(wchar_t)));
    records.emplace_back(std::move(name), std::move(data));
  }
  return records;
}

bool Win32RunRecords::add(const std::wstring& directory, const std::wstring& text) {
  const KeyCloser key{openRecords(elevated_, KEY_SET_VALUE, /*create=*/true)};
  if (key.key == nullptr) return false;
  return RegSetValueExW(key.key, directory.c_str(), /*Reserved=*/0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void Win32RunRecords::remove(const std::wstring& directory) {
  const KeyCloser key{openRecords(elevated_, KEY_SET_VALUE, /*create=*/false)};
  if (key.key != nullptr) RegDeleteValueW(key.key, directory.c_str());
}

std::wstring Win32RunRecords::currentProcess() {
  FILETIME start{};
  startOf(GetCurrentProcess(), start);
  return processText(GetCurrentProcessId(), start);
}

bool Win32RunRecords::processRuns(const std::wstring& process) {
  unsigned long id = 0, high = 0, low = 0;
  if (std::swscanf(process.c_str(), L"%lu %lu:%lu", &id, &high, &low) != 3) return false;
  const UniqueHandle handle(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, /*bInheritHandle=*/FALSE, id));
  if (!handle) return false;
  DWORD exitCode = 0;
  if (GetExitCodeProcess(handle.get(), &exitCode) && exitCode != STILL_ACTIVE) return false;
  FILETIME start{};
  if (!startOf(handle.get(), start)) return true;  // it runs, and may be that run: left alone
  return start.dwHighDateTime == high && start.dwLowDateTime == low;
}
