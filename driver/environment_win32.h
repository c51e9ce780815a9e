// The stub's environment through ExpandEnvironmentStringsW, SetEnvironmentVariableW,
// GetModuleFileNameW and GetFileVersionInfoW.
#pragma once

#include "driver/environment.h"

class Win32Environment final : public EnvironmentExpander {
 public:
  bool expand(const std::wstring& value, std::wstring& expanded, std::uint32_t& errorCode) override;
  void define(const std::wstring& name, const std::wstring& value) override;
  std::wstring packagePath() override;
  PackageProduct packageProduct() override;
};
