#include <gtest/gtest.h>
#include <windows.h>

#include "driver/run_directory_win32.h"
// After <windows.h>, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// A fresh directory under %TEMP%, removed with everything in it.
class Scratch {
 public:
  Scratch() : path_(fs::temp_directory_path() / fs::unique_path(L"run directory %%%%-%%%%")) {
    fs::create_directory(path_);
  }
  ~Scratch() {
    boost::system::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct LocalFreeDeleter {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// The access list of a file or directory as the system reads it back, in its text form.
std::wstring accessListOf(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
          &text, nullptr)) {
    return L"(not convertible)";
  }
  const std::unique_ptr<void, LocalFreeDeleter> ownedText(text);
  return text;
}

}  // namespace

TEST(Win32DirectoryCreator, CreatesOneLevelAndSaysWhenSomethingStandsThere) {
  for (const bool administratorsOnly : {false, true}) {
    SCOPED_TRACE(administratorsOnly);
    Scratch scratch;
    Win32DirectoryCreator directories(administratorsOnly);
    const fs::path made = scratch.path() / L"made";
    const fs::path file = scratch.path() / L"file";
    fs::ofstream(file) << "not a directory";

    const DirectoryCreation first = directories.createDirectory(made.wstring(), /*runsOwn=*/true);
    const DirectoryCreation again = directories.createDirectory(made.wstring(), /*runsOwn=*/true);
    const DirectoryCreation onAFile = directories.createDirectory(file.wstring(), /*runsOwn=*/true);
    const DirectoryCreation noParent =
        directories.createDirectory((scratch.path() / L"missing" / L"made").wstring(),
                                    /*runsOwn=*/true);

    EXPECT_TRUE(first.created);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.errorCode, errorAlreadyExists);
    EXPECT_FALSE(onAFile.created);
    EXPECT_EQ(onAFile.errorCode, errorAlreadyExists);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_FALSE(noParent.created);
    EXPECT_EQ(noParent.errorCode, static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
  }
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Each SID the directory's access list grants anything to, in text form ("S-1-5-18").
std::vector<std::wstring> grantedSids(const fs::path& path, std::wstring& owner) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID ownerSid = nullptr;
  PACL list = nullptr;
  std::vector<std::wstring> sids;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &ownerSid,
                            nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return sids;
  }
  const std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
  const auto text = [](PSID sid) {
    wchar_t* string = nullptr;
    if (!ConvertSidToStringSidW(sid, &string)) return std::wstring(L"?");
    const std::unique_ptr<void, LocalFreeDeleter> ownedString(string);
    return std::wstring(string);
  };
  owner = text(ownerSid);
  for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(list, index, &entry)) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    sids.push_back(text(const_cast<DWORD*>(&allowed->SidStart)));
  }
  return sids;
}

// The list read back lets in SYSTEM and the Administrators group and nobody else. Wine keeps no
// access list of its own: it reads one back from the Unix permissions, with the Unix owner (the
// user) in place of the Administrators group; what it can show is that nobody else, Everyone
// included, is let in any longer.
TEST(Win32DirectoryCreator, AdministratorsOnlyLetsInSystemAndAdministratorsAlone) {
  Scratch scratch;
  const fs::path restricted = scratch.path() / L"restricted";
  const fs::path plain = scratch.path() / L"plain";
  ASSERT_TRUE(Win32DirectoryCreator(/*administratorsOnly=*/true)
                  .createDirectory(restricted.wstring(), /*runsOwn=*/true)
                  .created);
  ASSERT_TRUE(
      Win32DirectoryCreator(/*administratorsOnly=*/false).createDirectory(plain.wstring(), /*runsOwn=*/true).created);

  std::wstring owner;
  const std::vector<std::wstring> granted = grantedSids(restricted, owner);
  const std::wstring system = L"S-1-5-18";
  const std::wstring administrators = L"S-1-5-32-544";
  if (!underWine()) {
    EXPECT_EQ(owner, administrators);
  }
  EXPECT_FALSE(granted.empty());
  for (const std::wstring& sid : granted) {
    EXPECT_TRUE(sid == system || sid == administrators || (underWine() && sid == owner))
        << fs::path(sid).string() << " in " << fs::path(accessListOf(restricted)).string();
  }
  std::wstring plainOwner;
  EXPECT_NE(grantedSids(plain, plainOwner), granted) << fs::path(accessListOf(plain)).string();
}
