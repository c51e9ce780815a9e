// Feeds arbitrary UTF-16 text to the reader of a run's record, and records made from the input to
// its writer: every text must end in a record or none, never a crash; a text that reads as a
// record is the text the writer makes of it, and a record written reads back as itself.
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/run_directory.h"
#include "fuzz/seed_corpus.h"

namespace {

bool operator==(const RunRecordText& a, const RunRecordText& b) {
  if (!(a.process == b.process) || a.identity != b.identity ||
      a.createdParents.size() != b.createdParents.size())
    return false;
  for (std::size_t i = 0; i < a.createdParents.size(); ++i)
    if (a.createdParents[i].path != b.createdParents[i].path ||
        a.createdParents[i].identity != b.createdParents[i].identity)
      return false;
  return true;
}

// Little-endian UTF-16 code units, a last odd byte dropped, as the registry holds the text.
std::wstring unitsOf(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t at = 0; at + 1 < size; at += 2)
    text.push_back(static_cast<wchar_t>(data[at] | data[at + 1] << 8));
  return text;
}

// A record from the input: each part takes bytes from the front while they last.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t number(std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes && at_ < size_; ++i)
      value |= std::uint64_t{data_[at_++]} << (8 * i);
    return value;
  }
  // A path of 1 to 16 units, none a line feed (no Windows name holds one).
  std::wstring path() {
    std::wstring path(1 + number(1) % 16, L'\\');
    for (wchar_t& unit : path) {
      unit = static_cast<wchar_t>(number(2));
      if (unit == L'\n') unit = L'\\';
    }
    return path;
  }
  bool more() const { return at_ < size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

RunRecordText recordOf(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  RunRecordText record;
  record.process.id = static_cast<std::uint32_t>(in.number(4));
  record.process.startTime = in.number(8);
  record.identity = {in.number(8), in.number(8)};
  while (in.more() && record.createdParents.size() < 8) {
    RecordedDirectory parent;
    parent.identity = {in.number(8), in.number(8)};
    parent.path = in.path();
    record.createdParents.push_back(std::move(parent));
  }
  return record;
}

std::string utf16(const std::wstring& text) {
  std::string bytes;
  for (const wchar_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const SeedCorpus corpus;
  if (!corpus.wanted()) return 0;
  const RunRecordText record{{1234, (std::uint64_t{5} << 32) | 6},
                             {0x1234abcd, 0xfedcba9876543210},
                             {{L"\\\\?\\C:\\a", {1, 2}}, {L"\\\\?\\C:\\a\\b c", {3, 4}}}};
  corpus.write("record", utf16(formatRunRecord(record)));
  corpus.write("no-parents", utf16(formatRunRecord({{1, 2}, {3, 4}, {}})));
  corpus.write(
      "largest",
      utf16(formatRunRecord({{0xFFFFFFFFu, ~std::uint64_t{0}}, {~std::uint64_t{0}, 0}, {}})));
  corpus.write("earlier-format", utf16(L"1234 5:6\n\\\\?\\C:\\a"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = unitsOf(data, size);
  if (const std::optional<RunRecordText> read = parseRunRecord(text)) {
    const std::wstring written = formatRunRecord(*read);
    if (written != text) std::abort();
    const std::optional<RunRecordText> again = parseRunRecord(written);
    if (!again || !(*again == *read)) std::abort();
  }
  const RunRecordText record = recordOf(data, size);
  const std::optional<RunRecordText> back = parseRunRecord(formatRunRecord(record));
  if (!back || !(*back == record)) std::abort();
  return 0;
}
