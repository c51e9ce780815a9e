// The configuration record a package carries, and its reader from the SFXCONFIGURATION archive.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>

#include "payload/file_aliases.h"
#include "payload/resource_stream.h"

class MessageChannels;

struct SfxConfiguration {
  /// Resource ID of each payload file, to the name it is extracted under (relative, `\`-separated).
  std::map<std::uint32_t, std::wstring> files;
  /// May hold environment references such as %Temp%.
  std::wstring targetDirectory;
  /// Absolute, or relative to the target directory.
  std::wstring launchFile;
  /// Further names of stored files, from SFXALIASES: written after the files, in this order.
  FileAliases aliases{};
};

/// Longest string the archive may carry: the longest Windows path, in UTF-16 code units.
inline constexpr std::uint32_t maxConfigurationString = 32767;
/// Most entries a file table may have: one per 16-bit resource ID.
inline constexpr std::uint32_t maxConfigurationEntries = 65535;
/// Most UTF-16 code units all names of a file table may hold together: 64 M, far beyond 65535
/// names of 260, so that a crafted table cannot hold the run for minutes and gigabytes.
inline constexpr std::uint32_t maxConfigurationNameUnits = 64u * 1024 * 1024;
/// Most bytes an archive may carry after its last field. They are read (so that the resource's
/// Adler-32 trailer is checked) but never used.
inline constexpr std::uint32_t maxConfigurationTrailingBytes = 64u * 1024;

/// Gives up to size inflated bytes of a configuration archive into data: fewer only at their
/// end.
using ConfigurationBytes = std::function<std::size_t(char* data, std::size_t size)>;

/// Reads a configuration archive from inflated bytes into the three fields, and the archive to
/// its end. Throws InvalidConfiguration (or the stream's InvalidStream) on anything malformed, a
/// tracked class, a string longer than maxConfigurationString, more than maxConfigurationEntries
/// entries, an ID stored twice, names longer than maxConfigurationNameUnits in all, or more than
/// maxConfigurationTrailingBytes after the last field.
void readConfiguration(const ConfigurationBytes& archive,
                       std::map<std::uint32_t, std::wstring>& files, std::wstring& targetDirectory,
                       std::wstring& launchFile);

/// The same over a stream. Inline, so that only its callers (sfxpack, the tests) link the
/// stream library's code; the stub reads through the Inflater.
inline void readConfiguration(std::istream& archive, std::map<std::uint32_t, std::wstring>& files,
                              std::wstring& targetDirectory, std::wstring& launchFile) {
  readConfiguration(
      [&archive](char* data, std::size_t size) {
        archive.read(data, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(archive.gcount());
      },
      files, targetDirectory, launchFile);
}

/// Loads the package's configuration with readConfiguration, which inflates the resource to its
/// end so that a damaged Adler-32 trailer throws InvalidStream. False, with a debugger text, when
/// the stub carries no configuration resource; the fields are then untouched.
bool loadConfiguration(const ResourceFinder& resources, MessageChannels& channels,
                       std::map<std::uint32_t, std::wstring>& files, std::wstring& targetDirectory,
                       std::wstring& launchFile);
