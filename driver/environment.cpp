#include "driver/environment.h"

std::wstring packageDirectoryOf(const std::wstring& packagePath) {
  const std::size_t separator = packagePath.find_last_of(L'\\');
  if (separator == std::wstring::npos) return {};
  return packagePath.substr(0, separator);
}

void definePackageVariables(EnvironmentExpander& environment) {
  const std::wstring path = environment.packagePath();
  if (path.empty()) return;
  environment.define(packageVariable, path);
  environment.define(packageDirectoryVariable, packageDirectoryOf(path));
}
