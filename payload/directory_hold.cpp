#include "payload/directory_hold.h"

// POSIX lets a directory be renamed while it is open, so nothing can be held here: every
// directory is looked at again before each file written below it.
DirectoryHold::DirectoryHold(const boost::filesystem::path& /*path*/) {}

DirectoryHold::DirectoryHold(DirectoryHold&& other) noexcept = default;

DirectoryHold::~DirectoryHold() = default;
