// A package made by the resource writer from the real stub, read back by Windows' own resource
// lookup.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "packager/pe_resources.h"

namespace {

struct ModuleDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

const wchar_t* identifier(const ResourceKey& key) {
  if (const auto* id = std::get_if<std::uint16_t>(&key)) return MAKEINTRESOURCEW(*id);
  return std::get<std::wstring>(key).c_str();
}

}  // namespace

TEST(PackagerResourcesOnWindows, EveryResourceIsFoundByFindResource) {
  std::ifstream in(SFXSTUB_PATH, std::ios::binary);
  ASSERT_TRUE(in) << SFXSTUB_PATH;
  const std::string stub((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<NewResource> added = {
      {configurationResourceType, configurationResourceName, "configuration", 0},
      {payloadResourceType, std::uint16_t{1}, "first file", 0},
      {payloadResourceType, std::uint16_t{2}, std::string(100000, 'z'), 0},
      {payloadResourceType, std::uint16_t{65535}, "", 0},
      {std::wstring(L"CUSTOM"), std::wstring(L"NAMED"), "named", 0x0409},
  };
  const std::string package = addResources(stub, added);

  wchar_t directory[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, directory), 0u);
  const std::wstring path = std::wstring(directory) + L"packager_resources_test.exe";
  std::ofstream(path.c_str(), std::ios::binary) << package;

  const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter> module(LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module) << GetLastError();
  for (const NewResource& resource : added) {
    HRSRC found = FindResourceW(module.get(), identifier(resource.name), identifier(resource.type));
    ASSERT_NE(found, nullptr);
    const void* data = LockResource(LoadResource(module.get(), found));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(data), SizeofResource(module.get(), found)),
              resource.data);
  }
  // The stub's own manifest is still there.
  EXPECT_NE(FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr);
  DeleteFileW(path.c_str());
}
