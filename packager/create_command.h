// sfxpack create: judges the options and inputs as the stub would, then writes the package.
#pragma once

#include "packager/arguments.h"

/// Makes the package the options ask for and returns the tool's exit code. Throws
/// std::runtime_error with the one line that says what is refused or failed.
int create(const CreateOptions& options);
