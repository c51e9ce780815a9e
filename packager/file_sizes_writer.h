// Writes the SFXSIZES resource of a package: each file's original size by its resource ID.
#pragma once

#include <string>

#include "payload/file_sizes.h"

/// The resource's bytes: one record of fileSizeRecordBytes per file in ascending ID order.
std::string writeFileSizes(const FileSizes& sizes);
