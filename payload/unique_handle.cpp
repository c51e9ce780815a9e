#include "payload/unique_handle.h"

#include <unistd.h>

void SystemFileTraits::close(Handle handle) noexcept { ::close(handle); }
