#include "driver/deployment_log_win32.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "payload/entry_itself_win32.h"
#include "payload/unique_handle_win32.h"

namespace {

// The lock every run takes around its write: one byte far beyond any size a file reaches,
// locked by nobody for its data, so it only serialises the writers. The file system's last
// byte (offset 2^64 - 1) cannot be locked where the end of the range must not wrap to 0, as
// under Wine; the one before it can everywhere.
constexpr std::uint64_t lockOffset = std::numeric_limits<std::uint64_t>::max() - 1;

OVERLAPPED lockRange() {
  OVERLAPPED range{};
  range.Offset = static_cast<DWORD>(lockOffset & 0xFFFFFFFF);
  range.OffsetHigh = static_cast<DWORD>(lockOffset >> 32);
  return range;
}

// How long a writer sleeps between two tries at a lock another program holds.
constexpr ULONGLONG lockRetryMilliseconds = 10;

class Win32LogFile final : public LogFile {
 public:
  Win32LogFile(UniqueFileHandle file, bool created) : file_(std::move(file)), created_(created) {}

  LogAppend append(const std::string& bytes, std::chrono::milliseconds patience,
                   std::chrono::milliseconds& waited, std::uint32_t& errorCode) override {
    // Tried without waiting in the system, again and again until the patience is spent: a lock
    // another program never lets go must not hold the writer, and with it the run's end, for
    // ever.
    const ULONGLONG start = GetTickCount64();
    const auto allowed = static_cast<ULONGLONG>(std::max<std::int64_t>(patience.count(), 0));
    for (;;) {
      const LogAppend outcome = appendOnce(bytes, errorCode);
      const ULONGLONG spent = GetTickCount64() - start;
      if (outcome != LogAppend::locked || spent >= allowed) {
        waited = std::chrono::milliseconds(outcome == LogAppend::written && spent == 0 ? 0 : spent);
        return outcome;
      }
      Sleep(static_cast<DWORD>(std::min(lockRetryMilliseconds, allowed - spent)));
    }
  }

  bool finalPath(std::wstring& path, std::uint32_t& errorCode) override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetFinalPathNameByHandleW(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) {
        errorCode = GetLastError();
        return false;
      }
      // Too small, the length asked for counts the terminating null.
      if (length < buffer.size()) {
        buffer.resize(length);
        path = std::move(buffer);
        return true;
      }
      buffer.resize(length);
    }
  }

  void removeIfCreated() override {
    if (!created_) return;
    // The file itself, through a handle of its own that may delete, never by its name, which
    // could meanwhile name another file.
    const UniqueFileHandle file(ReOpenFile(file_.get(), DELETE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           FILE_FLAG_OPEN_REPARSE_POINT));
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (file) {
      SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
    }
  }

 private:
  // One try: locked when the lock, or the bytes at the end, are another program's now.
  LogAppend appendOnce(const std::string& bytes, std::uint32_t& errorCode) {
    OVERLAPPED range = lockRange();
    if (!LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    /*dwReserved=*/0, /*nNumberOfBytesToLockLow=*/1,
                    /*nNumberOfBytesToLockHigh=*/0, &range)) {
      errorCode = GetLastError();
      return errorCode == ERROR_LOCK_VIOLATION || errorCode == ERROR_IO_PENDING ? LogAppend::locked
                                                                                : LogAppend::failed;
    }
    // The handle may write only at the end, but that alone does not keep two writers apart
    // everywhere: Wine finds the end and writes in two steps, and lines of two runs were lost
    // that way. Under the lock the end read is the end written at.
    // On this append-only handle (FILE_APPEND_DATA without FILE_WRITE_DATA) the system writes at
    // the end whatever offset is given, so an offset of 0 would append as well, on Windows and
    // under Wine; the end read is given all the same, so that the bytes still go at the end
    // should the handle ever be opened with write access too.
    LogAppend outcome = LogAppend::failed;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_.get(), &size)) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
      DWORD count = 0;
      if (WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, &at) &&
          count == bytes.size()) {
        outcome = LogAppend::written;
      } else {
        errorCode = count != 0 ? ERROR_WRITE_FAULT : GetLastError();
        // Another program locked bytes there (the whole file, say): nothing was written.
        outcome =
            count == 0 && errorCode == ERROR_LOCK_VIOLATION ? LogAppend::locked : LogAppend::failed;
      }
    } else {
      errorCode = GetLastError();
    }
    range = lockRange();
    UnlockFileEx(file_.get(), /*dwReserved=*/0, /*nNumberOfBytesToUnlockLow=*/1,
                 /*nNumberOfBytesToUnlockHigh=*/0, &range);
    return outcome;
  }

  UniqueFileHandle file_;
  bool created_;
};

std::uint64_t ticksOf(const SYSTEMTIME& time) {
  FILETIME file{};
  SystemTimeToFileTime(&time, &file);
  return static_cast<std::uint64_t>(file.dwHighDateTime) << 32 | file.dwLowDateTime;
}

}  // namespace

std::unique_ptr<LogFile> Win32LogFiles::open(const std::wstring& path, LogRefusal& refusal) {
  // Append data only (every write goes to the end), read data for the lock, which takes read or
  // write access to data, and read attributes for the checks. The reparse point itself is
  // opened, never what it points to; another run may have the log open as well, and the log
  // never stands in the way of a file's removal or replacement.
  EntryOpened opened = openEntryItself(path, FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  // A link planted at the path would have an elevated run write where its planter cannot.
  if (opened.errorCode == errorLinkRefused) {
    refusal = {LogRefusal::Reason::reparsePoint, 0, 0};
    return nullptr;
  }
  if (!opened.handle) {
    refusal = {LogRefusal::Reason::openFailed, opened.errorCode, 0};
    return nullptr;
  }
  UniqueFileHandle file = std::move(opened.handle);
  const bool created = opened.created;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) {
    refusal = {LogRefusal::Reason::openFailed, GetLastError(), 0};
    return nullptr;
  }
  if (information.nNumberOfLinks > 1) {
    refusal = {LogRefusal::Reason::hardLinked, 0, information.nNumberOfLinks};
    return nullptr;
  }
  return std::make_unique<Win32LogFile>(std::move(file), created);
}

std::wstring Win32LogFiles::fullPath(const std::wstring& path) {
  const auto call = [](auto function, const std::wstring& in) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = function(in, out);
      if (length == 0) return std::wstring();
      if (length < out.size()) {
        out.resize(length);
        return out;
      }
      out.resize(length);
    }
  };
  const std::wstring full = call(
      [](const std::wstring& in, std::wstring& out) {
        return GetFullPathNameW(in.c_str(), static_cast<DWORD>(out.size()), out.data(),
                                /*lpFilePart=*/nullptr);
      },
      path);
  if (full.empty()) return path;
  // %TEMP% may name a folder by its short name, which the final path never shows; a name that
  // does not exist yet is left as it is.
  const std::wstring longForm = call(
      [](const std::wstring& in, std::wstring& out) {
        return GetLongPathNameW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
      },
      full);
  return longForm.empty() ? full : longForm;
}

LocalTime Win32Clock::now() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local = utc;
  // The zone's rule for that very moment, daylight saving time included.
  SystemTimeToTzSpecificLocalTime(/*lpTimeZoneInformation=*/nullptr, &utc, &local);
  const auto difference =
      static_cast<std::int64_t>(ticksOf(local)) - static_cast<std::int64_t>(ticksOf(utc));
  constexpr std::int64_t ticksPerMinute = 600000000;
  return {local.wYear,         local.wMonth,
          local.wDay,          local.wHour,
          local.wMinute,       local.wSecond,
          local.wMilliseconds, static_cast<int>(difference / ticksPerMinute)};
}

std::uint32_t Win32Clock::processId() { return GetCurrentProcessId(); }
