// sfxpack list, verify and extract: read a package back without running it.
#pragma once

#include "packager/arguments.h"

/// Prints the package's product information, configuration and files with their sizes.
int list(const NativeString& path);

/// Prints each fault of the package on stderr and returns 1, or prints OK and returns 0.
int verify(const NativeString& path);

/// Extracts the package's files into directory as the stub's extract mode does.
int extract(const NativeString& path, const NativeString& directory);
