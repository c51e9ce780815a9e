// The SFXALIASES resource: further names of stored payload files, so that equal files are
// stored once and written under each of their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "payload/file_sizes.h"
#include "payload/resource_stream.h"

inline const ResourceKey aliasesResourceType{std::wstring(L"SFXALIASES")};
inline const ResourceKey aliasesResourceName{std::wstring(L"SFXALIASES")};

/// One more name of a stored file: written with the content of the SFXFILE resource of id.
struct FileAlias {
  std::uint32_t id;
  std::wstring name;
  bool operator==(const FileAlias& other) const { return id == other.id && name == other.name; }
};

/// The names of a table's aliases, in resource order. In table order they follow every stored
/// file, in this order.
using FileAliases = std::vector<FileAlias>;

/// The aliases in a resource's bytes: a 32-bit count, then per alias the 32-bit ID of the stored
/// file it shares, the 32-bit count of UTF-16 code units of its name and those units, all
/// little-endian, ending where the last name ends. Throws InvalidConfiguration, with the offset
/// of the fault, for bytes cut off or left over, a count past maxConfigurationEntries, a name
/// past maxConfigurationString, or names past maxConfigurationNameUnits together with the
/// nameUnitsBefore the table's own names hold. The names and IDs are judged with the table's
/// (refusedNames), not here.
FileAliases parseFileAliases(std::string_view bytes, std::size_t nameUnitsBefore = 0);

/// The package's aliases from its SFXALIASES resource, none without one; throws as
/// parseFileAliases for a resource that does not parse.
FileAliases loadFileAliases(const ResourceFinder& resources,
                            const std::map<std::uint32_t, std::wstring>& files);

/// The resource's bytes for aliases, as parseFileAliases reads them.
std::string writeFileAliases(const FileAliases& aliases);

/// The bytes the whole table writes: the sum of the sizes, each alias counted with its ID's
/// size, saturating rather than wrapping.
std::uint64_t totalSize(const FileSizes& sizes, const FileAliases& aliases);
