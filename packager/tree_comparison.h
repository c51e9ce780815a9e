// verify --against: a package's files compared with a directory's, the check a release pipeline
// runs before it signs.
#pragma once

#include <vector>

#include "packager/input_files.h"
#include "packager/package_reader.h"

/// Every difference between the package's file table and files, the files of a directory as
/// create names them: a name of files the table lacks ("against-missing"), a name of the table
/// that files lack ("against-extra") and a file whose bytes are not those its stream inflates to
/// ("against-changed"), in name order. Names compare exactly, as create writes them. A stream
/// that is missing or damaged is a fault of its own and is not compared.
std::vector<PackageFault> treeDifferences(const PackageResources& package,
                                          const SfxConfiguration& configuration,
                                          const std::vector<InputFile>& files);
