// Feeds arbitrary bytes to the stub's SFXALIASES reader: every input must end in aliases or the
// reader's refusal, never a crash, another exception or a read outside the bytes; aliases come
// only for bytes that are exactly their records, and write back as the bytes they came from.
// The names read are then judged with a small file table, which must not fail either.
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/seed_corpus.h"
#include "payload/configuration.h"
#include "payload/file_aliases.h"
#include "payload/file_names.h"
#include "payload/invalid_input.h"
#include "payload/little_endian.h"

namespace {

std::string alias(std::uint32_t id, const std::u16string& name) {
  std::string bytes;
  appendLittleEndian(bytes, id, 4);
  appendLittleEndian(bytes, name.size(), 4);
  for (const char16_t unit : name) appendLittleEndian(bytes, unit, 2);
  return bytes;
}

std::string count(std::uint32_t value) {
  std::string bytes;
  appendLittleEndian(bytes, value, 4);
  return bytes;
}

}  // namespace

// The input: the first byte picks the name units the table's files hold already (a multiple of
// 1 Mi, so that the bound on all names is reached), then the resource's bytes.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  const std::string two = count(2) + alias(1, u"copy\\a.txt") + alias(2, u"B.TXT");
  corpus.write("two", std::string(1, '\0') + two);
  corpus.write("two-cut", std::string(1, '\0') + two.substr(0, two.size() - 1));
  corpus.write("none", std::string(1, '\0') + count(0));
  corpus.write("unsafe", std::string(1, '\0') + count(1) + alias(1, u"..\\x"));
  corpus.write("bound", std::string(1, '\x40') + count(1) + alias(1, u"abc"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t before = std::size_t{data[0]} << 20;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FileAliases aliases;
  try {
    aliases = parseFileAliases(bytes, before);
  } catch (const InvalidConfiguration&) {
    return 0;
  }
  if (writeFileAliases(aliases) != bytes) std::abort();
  std::size_t units = before;
  for (const FileAlias& one : aliases) {
    if (one.name.size() > maxConfigurationString) std::abort();
    units += one.name.size();
  }
  // The files' own names are bounded by their reader; any alias past the bound is refused.
  if ((!aliases.empty() && units > maxConfigurationNameUnits) ||
      aliases.size() > maxConfigurationEntries)
    std::abort();
  const std::map<std::uint32_t, std::wstring> files = {{1, L"a.txt"}, {2, L"b.txt"}};
  for (const RefusedName& refused : refusedNames(files, aliases))
    if (refused.entry >= files.size() + aliases.size() || refused.earlierEntry > refused.entry)
      std::abort();
  return 0;
}
