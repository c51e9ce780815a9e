// Judges what sfxpack create is given before the long work starts: the target directory, the
// files it reads, the kind of program the stub is, and an output that would replace the stub or
// one of the inputs.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Throws std::runtime_error naming --target-dir and the reason when targetDirectoryFault finds
/// one.
void checkTargetDirectory(const std::wstring& targetDirectory);

/// Throws std::runtime_error naming --log, the reason and the target directory when
/// logPathFault finds a fault of the log beside them; nothing for an empty log path.
void checkLogPath(const std::wstring& logPath, const std::wstring& targetDirectory,
                  const std::map<std::uint32_t, std::wstring>& files);

/// The text of logPathFault's fault for the log and the target directory, or none.
std::optional<std::string> logPathFaultText(const std::wstring& logPath,
                                            const std::wstring& targetDirectory,
                                            const std::map<std::uint32_t, std::wstring>& files);

/// One warning for each reference in path to a variable Windows does not define on every machine
/// (referencesNotDefinedEverywhere), naming what path is (an option such as "--log") and path.
std::vector<std::string> undefinedReferenceWarnings(const std::string& what,
                                                    const std::wstring& path);

/// Why the image is no program the stub could be (a DLL, not a Windows GUI program, not a PE
/// image), or none when it is one.
std::optional<std::string> stubKindFault(std::string_view image);

/// Throws std::runtime_error naming the stub when stubKindFault finds a fault.
void checkStubKind(std::string_view stub, const boost::filesystem::path& stubPath);

/// A file an option reads, as messages name it ("the icon") beside its path.
struct OptionInput {
  std::string what;
  boost::filesystem::path path;
};

/// Throws std::runtime_error when output is a directory, or is the stub, one of the inputs or a
/// file another option reads by file identity (device and inode; on Windows volume and file
/// index), so another spelling, a link or a hard link of an input is refused too.
void checkOutputReplacesNoInput(const boost::filesystem::path& output,
                                const boost::filesystem::path& stub,
                                const std::vector<boost::filesystem::path>& inputs,
                                const std::vector<OptionInput>& optionInputs = {});

/// Largest stub create reads: a stub is a small program. A stub that is a package, made again
/// with --force, may be as large as a package.
inline constexpr std::uintmax_t maxStubSize = std::uintmax_t{64} << 20;

/// Throws std::runtime_error naming the file, judged before anything of it is read, unless it is
/// a regular file of at most maxSize bytes: a FIFO, a device or a directory is refused at once,
/// and so is a file that cannot be looked at, with the system's reason.
void checkFileToRead(const boost::filesystem::path& path, std::uintmax_t maxSize,
                     const std::string& what);

/// For a target directory that looks expanded on this machine (no %VAR% reference, and in a
/// user's profile or temporary folder, such as C:\Users\me\AppData\Local\Temp\x), the
/// warning that names the reference to write instead (%TEMP%\x); nothing for any other.
std::optional<std::string> expandedTargetWarning(const std::wstring& targetDirectory);
