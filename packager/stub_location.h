// Where sfxpack finds the stub when create is given no --stub: the one installed with it, or,
// in a build tree, the one built beside it.
#pragma once

#include <boost/filesystem/path.hpp>
#include <vector>

/// The running program's own file, with links resolved. Throws std::runtime_error when the
/// system does not tell.
boost::filesystem::path ownExecutable();

/// Where an install puts the stub for the sfxpack at executable: sfxstub.exe beside sfxpack.exe
/// on Windows, ../share/sfx-stub/sfxstub.exe from sfxpack's directory elsewhere.
boost::filesystem::path installedStubPlace(const boost::filesystem::path& executable);

/// The places sfxpack at executable looks at, in order: the installed place, then the stub that a
/// build tree names in a file beside the sfxpack it built (a path relative to that file's
/// directory, or absolute, in UTF-8 on one line), when that file is there.
std::vector<boost::filesystem::path> stubPlaces(const boost::filesystem::path& executable);

/// The first of stubPlaces that is a file. Throws std::runtime_error naming every place looked
/// at when none is.
boost::filesystem::path findStub(const boost::filesystem::path& executable);
