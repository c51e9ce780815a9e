// The removal of a tree on Windows: directories held through handles that share no delete
// access, listed through those handles and removed through them.
#pragma once

#include "driver/cleanup.h"

class Win32TreeRemover final : public TreeRemover {
 public:
  std::unique_ptr<OpenDirectory> openDirectory(const std::wstring& path, DirectoryAccess access,
                                               std::uint32_t& errorCode) override;
  std::uint32_t removeEntry(const std::wstring& path, const ListedEntry& entry) override;
};
