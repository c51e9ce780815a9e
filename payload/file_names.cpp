#include "payload/file_names.h"

bool isSafeFileName(const std::wstring& name) { return !name.empty(); }

boost::filesystem::path relativePathOf(const std::wstring& name) {
  return boost::filesystem::path(name);
}
