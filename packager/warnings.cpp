#include "packager/warnings.h"

#include <cstdio>

#include "packager/text.h"

void Warnings::warn(const std::string& text) const {
  if (strict_) throw WarningAsError(text + " (a warning, an error with --strict)");
  std::fprintf(stderr, "sfxpack: warning: %s\n", visibleText(text).c_str());
}
