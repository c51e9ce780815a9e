/*
 * Converts the alias list between its byte form and a vector, and adds the aliases to the size
 * total. Loading finds the resource, counts the code units the table's own names already use and
 * hands both to the parser, which reads front to back with one offset and throws
 * InvalidConfiguration at the first fault, so no partial list gets out.
 */
#include "payload/file_aliases.h"

#include <limits>

#include "payload/configuration.h"
#include "payload/invalid_input.h"
#include "payload/little_endian.h"

namespace {

[[noreturn]] void refuse(const std::string& text, std::size_t offset) {
  throw InvalidConfiguration(text, {"SFXALIASES", offset});
}

// Reads four bytes at offset; when they are not all there, the refusal gives the end of the bytes
// as the place of the fault.
std::uint32_t field(std::string_view bytes, std::size_t offset, const char* what) {
  const std::optional<std::uint64_t> value = littleEndianAt(bytes, offset, 4);
  if (!value) refuse(std::string("cut off in ") + what, bytes.size());
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

FileAliases parseFileAliases(std::string_view bytes, std::size_t nameUnitsBefore) {
  const std::uint32_t count = field(bytes, 0, "the count");
  if (count > maxConfigurationEntries)
    refuse("more than " + std::to_string(maxConfigurationEntries) + " aliases", 0);
  FileAliases aliases;
  // Every alias takes at least 8 bytes, so a count the bytes cannot back reserves nothing.
  aliases.reserve(std::min<std::size_t>(count, bytes.size() / 8));
  std::size_t units = nameUnitsBefore;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = field(bytes, at, "an ID");
    const std::uint32_t length = field(bytes, at + 4, "a name's length");
    if (length > maxConfigurationString)
      refuse("a name longer than " + std::to_string(maxConfigurationString) + " code units",
             at + 4);
    // Starts from the stored files' units, so files and aliases share one limit.
    units += length;
    if (units > maxConfigurationNameUnits)
      refuse(
          "names longer than " + std::to_string(maxConfigurationNameUnits) + " code units in all",
          at + 4);
    at += 8;
    // Both fields before the name were read, so at is no greater than bytes.size() and the
    // subtraction cannot wrap.
    if (bytes.size() - at < std::size_t{length} * 2) refuse("cut off in a name", bytes.size());
    std::wstring name;
    name.reserve(length);
    for (std::uint32_t unit = 0; unit < length; ++unit, at += 2)
      name.push_back(static_cast<wchar_t>(readLittleEndian(bytes.data() + at, 2)));
    aliases.push_back({id, std::move(name)});
  }
  // One alias with a three-unit name ends at 4 + 8 + 6 = 18; a 19th byte is refused here.
  if (at != bytes.size()) refuse("bytes after the last alias", at);
  return aliases;
}

FileAliases loadFileAliases(const ResourceFinder& resources,
                            const std::map<std::uint32_t, std::wstring>& files) {
  const std::optional<ResourceBytes> bytes =
      resources.find(aliasesResourceType, aliasesResourceName);
  // A missing resource means no aliases, but one that is present and empty is refused for lacking
  // its count.
  if (!bytes) return {};
  std::size_t units = 0;
  for (const auto& entry : files) units += entry.second.size();
  return parseFileAliases(std::string_view(bytes->data, bytes->size), units);
}

std::string writeFileAliases(const FileAliases& aliases) {
  std::string bytes;
  appendLittleEndian(bytes, aliases.size(), 4);
  for (const FileAlias& alias : aliases) {
    appendLittleEndian(bytes, alias.id, 4);
    appendLittleEndian(bytes, alias.name.size(), 4);
    for (const wchar_t unit : alias.name) appendLittleEndian(bytes, unit & 0xFFFF, 2);
  }
  return bytes;
}

std::uint64_t totalSize(const FileSizes& sizes, const FileAliases& aliases) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = totalSize(sizes);
  for (const FileAlias& alias : aliases) {
    const auto size = sizes.find(alias.id);
    if (size == sizes.end()) continue;
    // Compares against the room left, because the sum itself could wrap: with total at most - 5, a
    // size of 10 exceeds 5 and gives most.
    total = size->second > most - total ? most : total + size->second;
  }
  return total;
}
