#include "payload/unique_handle_win32.h"

void SystemFileTraits::close(Handle handle) noexcept { CloseHandle(handle); }
