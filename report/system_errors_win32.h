// The system's messages for its error numbers, from FormatMessageW.
#pragma once

#include "report/system_errors.h"

class Win32SystemErrors final : public SystemErrors {
 public:
  std::wstring describe(std::uint32_t code, const std::wstring& path) const override;
};
