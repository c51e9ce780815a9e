#include "driver/deployment_log_win32.h"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <utility>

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

class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(UniqueFileHandle file) : file_(std::move(file)) {}

  bool append(const std::string& bytes, std::uint32_t& errorCode) override {
    OVERLAPPED range = lockRange();
    // Waits while another run writes its line.
    if (!LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK, /*dwReserved=*/0,
                    /*nNumberOfBytesToLockLow=*/1, /*nNumberOfBytesToLockHigh=*/0, &range)) {
      errorCode = GetLastError();
      return false;
    }
    // The handle may write only at the end, but that alone does not keep two writers apart
    // everywhere: Wine finds the end and writes in two steps, and lines of two runs were lost
    // that way. Under the lock the end read is the end written at.
    bool written = false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_.get(), &size)) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
      DWORD count = 0;
      written =
          WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, &at) &&
          count == bytes.size();
      if (!written && count != 0) SetLastError(ERROR_WRITE_FAULT);
    }
    if (!written) errorCode = GetLastError();
    range = lockRange();
    UnlockFileEx(file_.get(), /*dwReserved=*/0, /*nNumberOfBytesToUnlockLow=*/1,
                 /*nNumberOfBytesToUnlockHigh=*/0, &range);
    return written;
  }

 private:
  UniqueFileHandle file_;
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
  // opened, never what it points to; another run may have the log open as well.
  UniqueFileHandle file(CreateFileW(
      path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr));
  if (!file) {
    refusal = {LogRefusal::Reason::openFailed, GetLastError(), 0};
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) {
    refusal = {LogRefusal::Reason::openFailed, GetLastError(), 0};
    return nullptr;
  }
  // A link planted at the path would have an elevated run write where its planter cannot.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    refusal = {LogRefusal::Reason::reparsePoint, 0, 0};
    return nullptr;
  }
  if (information.nNumberOfLinks > 1) {
    refusal = {LogRefusal::Reason::hardLinked, 0, information.nNumberOfLinks};
    return nullptr;
  }
  return std::make_unique<Win32LogFile>(std::move(file));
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
