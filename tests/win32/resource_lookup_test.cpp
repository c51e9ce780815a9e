#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem.hpp>
#include <string>

#include "driver/environment_win32.h"
#include "payload/resource_stream_win32.h"

namespace {

// The inflated content of a resource found through the real lookup.
std::string inflated(const ResourceKey& name) {
  ModuleResources resources;
  const auto stream = openCompressedResource(resources, payloadResourceType, name);
  if (!stream) return "<missing>";
  std::string out;
  char buffer[4096];
  while (stream->read(buffer, sizeof buffer) || stream->gcount() > 0) {
    out.append(buffer, static_cast<std::size_t>(stream->gcount()));
    if (!*stream) break;
  }
  return out;
}

struct LookupCase {
  const char* name;
  ResourceKey key;
  std::size_t size;
  std::string content;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ModuleResourceLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ModuleResourceLookup, FindsTheCompiledResource) {
  const LookupCase& c = GetParam();
  ModuleResources resources;
  const std::optional<ResourceBytes> bytes = resources.find(payloadResourceType, c.key);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size, c.size);
  EXPECT_EQ(inflated(c.key), c.content);
}

// Callers hand the lookup the low 16 bits of a 32-bit resource ID; 65536 + 902 is 902.
INSTANTIATE_TEST_SUITE_P(
    Resources, ModuleResourceLookup,
    testing::Values(
        LookupCase{"Integer901", std::uint16_t{901}, 30, "hello from a resource\n"},
        LookupCase{"Integer902", std::uint16_t{902}, 28, "the second payload!\n"},
        LookupCase{"HighBitsCutOff", static_cast<std::uint16_t>(65536u + 902u), 28,
                   "the second payload!\n"},
        LookupCase{"StringName", std::wstring(L"NAMED"), 32, "named resource, level 1\n"},
        LookupCase{"StringNameAnyCase", std::wstring(L"named"), 32, "named resource, level 1\n"}),
    [](const testing::TestParamInfo<LookupCase>& param) { return param.param.name; });

TEST(ModuleResources, MissingResourceIsNone) {
  ModuleResources resources;
  EXPECT_FALSE(resources.find(payloadResourceType, std::uint16_t{4321}).has_value());
  EXPECT_FALSE(resources.find(payloadResourceType, std::wstring(L"OTHER")).has_value());
  // An ID next to present ones, and a present ID under another type.
  EXPECT_FALSE(resources.find(payloadResourceType, std::uint16_t{903}).has_value());
  EXPECT_FALSE(resources.find(configurationResourceType, std::uint16_t{901}).has_value());
  EXPECT_EQ(openCompressedResource(resources, payloadResourceType, std::uint16_t{4321}), nullptr);
}

std::wstring environmentVariable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

TEST(Win32Environment, ExpandsTempAndTheDirectoryIsCreated) {
  const std::wstring temp = environmentVariable(L"TEMP");
  ASSERT_FALSE(temp.empty());
  const std::wstring leaf = L"sfx-config-test-" + std::to_wstring(GetCurrentProcessId());
  Win32Environment environment;
  std::wstring expanded;
  std::uint32_t errorCode = 0;
  ASSERT_TRUE(environment.expand(L"%TEMP%\\" + leaf, expanded, errorCode));
  EXPECT_EQ(expanded, temp + L"\\" + leaf);

  const boost::filesystem::path target(expanded);
  boost::filesystem::remove_all(target);
  EXPECT_TRUE(boost::filesystem::create_directory(target));
  EXPECT_TRUE(boost::filesystem::is_directory(target));
  const DWORD attributes = GetFileAttributesW(expanded.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  boost::filesystem::remove(target);
}

TEST(Win32Environment, UnknownReferenceStaysAsWritten) {
  Win32Environment environment;
  std::wstring expanded;
  std::uint32_t errorCode = 0;
  ASSERT_TRUE(environment.expand(L"%SFX_NO_SUCH_VARIABLE%\\x", expanded, errorCode));
  EXPECT_EQ(expanded, L"%SFX_NO_SUCH_VARIABLE%\\x");
  ASSERT_TRUE(environment.expand(L"", expanded, errorCode));
  EXPECT_EQ(expanded, L"");
}

}  // namespace
