// Environment expansion with ExpandEnvironmentStringsW.
#pragma once

#include "driver/environment.h"

class Win32Environment final : public EnvironmentExpander {
 public:
  bool expand(const std::wstring& value, std::wstring& expanded,
              std::uint32_t& errorCode) override;
};
