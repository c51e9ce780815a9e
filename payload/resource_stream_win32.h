// Resources of the running executable, found with FindResourceW and friends.
#pragma once

#include "payload/resource_stream.h"

class ModuleResources final : public ResourceFinder {
 public:
  std::optional<ResourceBytes> find(const ResourceKey& type,
                                    const ResourceKey& name) const override;
};
