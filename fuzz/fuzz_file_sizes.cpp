// Feeds arbitrary bytes to the stub's SFXSIZES reader, against a small file table taken from the
// input and against the table of the records' own IDs: every input must end in sizes or none,
// never a crash or a read outside the bytes; sizes come only for whole records whose IDs are
// the table's, in order, and write back as the bytes they came from.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/seed_corpus.h"
#include "packager/file_sizes_writer.h"
#include "payload/file_sizes.h"
#include "payload/little_endian.h"

namespace {

using FileTable = std::map<std::uint32_t, std::wstring>;

void check(const std::string& bytes, const FileTable& files) {
  const std::optional<FileSizes> sizes = parseFileSizes(bytes, files);
  if (!sizes) return;
  if (sizes->size() != files.size() || writeFileSizes(*sizes) != bytes) std::abort();
  auto file = files.begin();
  std::uint64_t sum = 0;
  bool saturated = false;
  for (const auto& [id, size] : *sizes) {
    if (id != (file++)->first) std::abort();
    saturated = saturated || __builtin_add_overflow(sum, size, &sum);
  }
  if (totalSize(*sizes) != (saturated ? ~std::uint64_t{0} : sum)) std::abort();
}

std::string records(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& sizes) {
  std::string bytes;
  for (const auto& [id, size] : sizes) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(id >> (8 * i)));
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(size >> (8 * i)));
  }
  return bytes;
}

}  // namespace

// The input: a count (0 to 15, low bits of the first byte), that many 4-byte IDs of the table,
// then the resource's bytes.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  const std::string three = records({{1, 10}, {2, 0}, {900, ~std::uint64_t{0}}});
  const std::string table =
      std::string(1, '\3') + three.substr(0, 4) + three.substr(12, 4) + three.substr(24, 4);
  corpus.write("three", table + three);
  corpus.write("three-cut", table + three.substr(0, 30));
  corpus.write("descending", std::string(1, '\0') + records({{2, 1}, {1, 1}}));
  corpus.write("repeated", std::string(1, '\0') + records({{1, 1}, {1, 1}}));
  corpus.write("empty", std::string(1, '\0'));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] & 0x0F, (size - 1) / 4);
  FileTable files;
  for (std::size_t i = 0; i < count; ++i)
    files.emplace(static_cast<std::uint32_t>(
                      readLittleEndian(reinterpret_cast<const char*>(data) + 1 + 4 * i, 4)),
                  L"f");
  const std::string bytes(reinterpret_cast<const char*>(data) + 1 + 4 * count,
                          size - 1 - 4 * count);
  check(bytes, files);

  // The table of the records' own IDs: the sizes come exactly when the bytes are whole records
  // and the IDs ascend.
  FileTable own;
  bool ascending = true;
  for (std::size_t at = 0; at + fileSizeRecordBytes <= bytes.size(); at += fileSizeRecordBytes) {
    const auto id = static_cast<std::uint32_t>(readLittleEndian(bytes.data() + at, 4));
    ascending = ascending && (own.empty() || id > own.rbegin()->first);
    own.emplace(id, L"f");
  }
  const bool whole = bytes.size() % fileSizeRecordBytes == 0;
  if (parseFileSizes(bytes, own).has_value() != (whole && ascending)) std::abort();
  check(bytes, own);
  return 0;
}
