#include <gtest/gtest.h>

#include "payload/resource_stream_win32.h"

TEST(ModuleResources, MissingResourceIsNone) {
  ModuleResources resources;
  EXPECT_FALSE(resources.find(payloadResourceType, std::uint16_t{4321}).has_value());
}
