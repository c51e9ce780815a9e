#include "payload/resource_stream_win32.h"

#include <windows.h>

namespace {

// A string key as its text, an integer key as MAKEINTRESOURCE of its 16 bits.
const wchar_t* resourceIdentifier(const ResourceKey& key) {
  if (const auto* id = std::get_if<std::uint16_t>(&key)) return MAKEINTRESOURCEW(*id);
  return std::get<std::wstring>(key).c_str();
}

}  // namespace

std::optional<ResourceBytes> ModuleResources::find(const ResourceKey& type,
                                                   const ResourceKey& name) const {
  HRSRC resource = FindResourceW(/*hModule=*/nullptr, resourceIdentifier(name),
                                 resourceIdentifier(type));
  if (resource == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(/*hModule=*/nullptr, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  // A resource that is listed but whose bytes cannot be had is as good as missing.
  if (data == nullptr) return std::nullopt;
  return ResourceBytes{static_cast<const char*>(data),
                       static_cast<std::size_t>(SizeofResource(/*hModule=*/nullptr, resource))};
}
