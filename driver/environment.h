// The stub's own environment: expansion of %NAME% references (in the target directory, the log
// path and the setup's arguments), the variables it sets for the setup, and where the package is
// and which product it names.
#pragma once

#include <cstdint>
#include <string>

/// The product a package names in its version information: each part empty when absent.
struct PackageProduct {
  std::wstring name;
  std::wstring version;
};

class EnvironmentExpander {
 public:
  virtual ~EnvironmentExpander() = default;
  /// Replaces every %NAME% reference by the variable's value; a reference to a variable that is
  /// not set stays as written. False, with the system error code, when the system reports a
  /// length of 0.
  virtual bool expand(const std::wstring& value, std::wstring& expanded,
                      std::uint32_t& errorCode) = 0;
  /// Sets the variable in the stub's own environment, which the programs it starts inherit.
  virtual void define(const std::wstring& name, const std::wstring& value) = 0;
  /// The full path of the package, the stub's own program file; empty when the system does not
  /// tell it.
  virtual std::wstring packagePath() = 0;
  /// The product name and version of the package's own version information (ProductName and
  /// ProductVersion of its first translation); what it lacks, or all of it, empty.
  virtual PackageProduct packageProduct() = 0;
};

/// The variable the setup finds the package's full path in.
inline constexpr const wchar_t* packageVariable = L"SFX_PACKAGE";
/// The variable the setup finds the package's folder in, without a trailing separator.
inline constexpr const wchar_t* packageDirectoryVariable = L"SFX_PACKAGE_DIR";

/// The folder of a package's full path, without a trailing separator (`C:\pkgs` of
/// `C:\pkgs\setup.exe`, `C:` of `C:\setup.exe`, `\\server\share` of
/// `\\server\share\setup.exe`); empty for a path without a backslash.
std::wstring packageDirectoryOf(const std::wstring& packagePath);

/// Sets packageVariable and packageDirectoryVariable from the environment's packagePath; nothing
/// when it has none.
void definePackageVariables(EnvironmentExpander& environment);
