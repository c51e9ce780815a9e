// The Windows kernel handles beside files: processes, threads, events, snapshots, each with its
// invalid value (see payload/unique_handle.h for files and directories).
#pragma once

#include <windows.h>

#include "payload/unique_handle.h"

struct NullInvalidHandle {
  using Handle = HANDLE;
  static HANDLE invalid() noexcept { return nullptr; }
  static void close(HANDLE handle) noexcept { CloseHandle(handle); }
};
struct MinusOneInvalidHandle {
  using Handle = HANDLE;
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) noexcept { CloseHandle(handle); }
};

/// Processes, threads, events: null when there is none.
using UniqueHandle = UniqueHandleOf<NullInvalidHandle>;

struct RegistryKeyTraits {
  using Handle = HKEY;
  static HKEY invalid() noexcept { return nullptr; }
  static void close(HKEY key) noexcept { RegCloseKey(key); }
};

/// Registry keys opened or created: null when there is none.
using UniqueRegistryKey = UniqueHandleOf<RegistryKeyTraits>;
