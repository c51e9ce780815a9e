// sfxpack list, verify and extract: read a package back without running it.
#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <vector>

#include "packager/arguments.h"

/// Prints each package's product information, configuration and files with their sizes, or with
/// json one JSON document of them all (the README's schema). Returns 1 when a package is damaged
/// and 3 when one cannot be read as a package, after printing the others.
int list(const std::vector<NativeString>& paths, bool json);

/// Prints each fault of each package on stderr, or OK for a package without one, or with json
/// one JSON document of them all with their verdicts; with against, each difference between
/// a package's files and that directory's is a fault too. Returns 1 when any package has a
/// fault, 3 when one cannot be read as a package.
int verify(const std::vector<NativeString>& paths, bool json,
           const std::optional<boost::filesystem::path>& against = std::nullopt);

/// Extracts the package's files into directory as the stub's extract mode does.
int extract(const NativeString& path, const NativeString& directory);
