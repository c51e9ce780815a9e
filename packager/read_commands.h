// sfxpack list, verify and extract: read a package back without running it.
#pragma once

#include <vector>

#include "packager/arguments.h"

/// Prints each package's product information, configuration and files with their sizes, or with
/// json one JSON document of them all (the README's schema). Returns 1 when a package cannot be
/// read, after printing the others.
int list(const std::vector<NativeString>& paths, bool json);

/// Prints each fault of each package on stderr, or OK for a package without one, or with json
/// one JSON document of them all with their verdicts. Returns 1 when any package has a fault.
int verify(const std::vector<NativeString>& paths, bool json);

/// Extracts the package's files into directory as the stub's extract mode does.
int extract(const NativeString& path, const NativeString& directory);
