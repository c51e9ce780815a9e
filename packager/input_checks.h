// Judges what sfxpack create is given before the long work starts: the target directory, the
// kind of program the stub is, and an output that would replace the stub or one of the inputs.
#pragma once

#include <boost/filesystem/path.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Throws std::runtime_error naming --target-dir and the reason when targetDirectoryFault finds
/// one.
void checkTargetDirectory(const std::wstring& targetDirectory);

/// Why the image is no program the stub could be (a DLL, not a Windows GUI program, not a PE
/// image), or none when it is one.
std::optional<std::string> stubKindFault(std::string_view image);

/// Throws std::runtime_error naming the stub when stubKindFault finds a fault.
void checkStubKind(std::string_view stub, const boost::filesystem::path& stubPath);

/// Throws std::runtime_error when output is a directory, or is the stub or one of the inputs by
/// file identity (device and inode; on Windows volume and file index), so another spelling, a
/// link or a hard link of an input is refused too.
void checkOutputReplacesNoInput(const boost::filesystem::path& output,
                                const boost::filesystem::path& stub,
                                const std::vector<boost::filesystem::path>& inputs);
