#include "packager/file_sizes_writer.h"

#include "payload/little_endian.h"

std::string writeFileSizes(const FileSizes& sizes) {
  std::string out;
  out.reserve(sizes.size() * fileSizeRecordBytes);
  for (const auto& [id, size] : sizes) {
    appendLittleEndian(out, id, 4);
    appendLittleEndian(out, size, 8);
  }
  return out;
}
