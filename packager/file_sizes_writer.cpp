#include "packager/file_sizes_writer.h"

namespace {

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string writeFileSizes(const FileSizes& sizes) {
  std::string out;
  out.reserve(sizes.size() * fileSizeRecordBytes);
  for (const auto& [id, size] : sizes) {
    putLittleEndian(out, id, 4);
    putLittleEndian(out, size, 8);
  }
  return out;
}
