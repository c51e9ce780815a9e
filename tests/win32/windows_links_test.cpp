// The run's protections against links, on real Windows links (symbolic links, or junctions where
// those cannot be made): a link in place of the target directory, of a directory inside it or
// of a file to extract must not let the run write outside the target. Each test first proves
// that its link exists: under Wine 8 CreateSymbolicLinkW can return success without making
// anything, and junctions cannot be made at all; the test then skips and says so.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "payload/unique_handle_win32.h"
#include "payload/configuration.h"
#include "tests/unit/fakes.h"

namespace fs = boost::filesystem;

namespace {

bool isReparsePoint(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Turns the empty directory at link into a junction to target; the Windows error when it fails.
DWORD makeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return GetLastError();
  const UniqueFileHandle directory(
      CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!directory) return GetLastError();
  // A mount-point reparse buffer: tag, data length, reserved; then the substitute name's and
  // the print name's offset and length in bytes, and both names, each followed by a NUL.
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  const auto bytes = [](const std::wstring& text) {
    return static_cast<WORD>(text.size() * sizeof(wchar_t));
  };
  const WORD pathBytes = bytes(substitute) + sizeof(wchar_t) + bytes(print) + sizeof(wchar_t);
  const WORD dataBytes = 4 * sizeof(WORD) + pathBytes;
  std::vector<char> buffer(8 + dataBytes, '\0');
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD header[] = {
      dataBytes,   0, 0, bytes(substitute), static_cast<WORD>(bytes(substitute) + sizeof(wchar_t)),
      bytes(print)};
  std::memcpy(buffer.data(), &tag, sizeof tag);
  std::memcpy(buffer.data() + 4, header, sizeof header);
  std::memcpy(buffer.data() + 16, substitute.data(), bytes(substitute));
  std::memcpy(buffer.data() + 16 + bytes(substitute) + sizeof(wchar_t), print.data(), bytes(print));
  DWORD returned = 0;
  if (!DeviceIoControl(directory.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    const DWORD error = GetLastError();
    RemoveDirectoryW(link.c_str());
    return error;
  }
  return ERROR_SUCCESS;
}

// Makes a Windows link at link to target: a symbolic link, else, for a directory, a junction
// (which needs no privilege). Empty when the link is there afterwards, whatever the calls
// returned; else why not, for the skip.
std::string makeWindowsLink(const fs::path& link, const fs::path& target, bool directory) {
  const BOOL symbolic = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                            (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                                SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD symbolicError = symbolic ? ERROR_SUCCESS : GetLastError();
  if (isReparsePoint(link)) return {};
  std::string why = "no Windows link could be made: CreateSymbolicLinkW " +
                    (symbolic ? std::string("returned success but made nothing")
                              : "failed with error " + std::to_string(symbolicError));
  if (!directory) return why;
  const DWORD junctionError = makeJunction(link, target);
  if (junctionError == ERROR_SUCCESS && isReparsePoint(link)) return {};
  return why + ", a junction " +
         (junctionError == ERROR_SUCCESS ? std::string("was reported made but is not there")
                                         : "failed with error " + std::to_string(junctionError));
}

// A package whose files are extracted (--extract, so the target stays to be looked at) into a
// target directory beside a directory outside it, which the links point to.
class WindowsLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(outside);
    writeFile(outside / "tool.dll", "outside, must stay");
  }

  int extract(const std::map<std::uint32_t, std::wstring>& files) {
    fake.resources.addConfiguration(SfxConfiguration{files, L"C:\\unused", L"setup.exe"});
    for (const auto& file : files) {
      fake.resources.addPayload(static_cast<std::uint16_t>(file.first),
                                "new " + std::to_string(file.first));
    }
    const std::wstring argument = L"--extract=\"" + target.wstring() + L"\"";
    return fake.run(argument);
  }

  TemporaryDirectory temporary;
  const fs::path target = temporary.path() / "target";
  const fs::path outside = temporary.path() / "outside";
  FakePlatform fake;
};

}  // namespace

TEST_F(WindowsLinks, LinkInPlaceOfTheTargetIsRefusedAndLeftAsItIs) {
  const std::string missing = makeWindowsLink(target, outside, /*directory=*/true);
  if (!missing.empty()) GTEST_SKIP() << missing;

  EXPECT_EQ(extract({{1, L"tool.dll"}}), exitReportedFailure);

  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  EXPECT_EQ(fake.channels.boxes[0].text,
            L"The target directory '" + target.wstring() + L"' exists, but is not a directory.");
  EXPECT_TRUE(isReparsePoint(target));
  EXPECT_EQ(readFile(outside / "tool.dll"), "outside, must stay");
}

TEST_F(WindowsLinks, LinkInPlaceOfAParentDirectoryIsReplacedByADirectory) {
  fs::create_directory(target);
  const std::string missing = makeWindowsLink(target / "bin", outside, /*directory=*/true);
  if (!missing.empty()) GTEST_SKIP() << missing;

  EXPECT_EQ(extract({{1, L"bin\\tool.dll"}}), exitCompleted);

  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  EXPECT_EQ(fake.channels.boxes[0].text, L"All files extracted to '" + target.wstring() + L"'.");
  EXPECT_FALSE(isReparsePoint(target / "bin"));
  EXPECT_EQ(readFile(target / "bin" / "tool.dll"), "new 1");
  EXPECT_EQ(readFile(outside / "tool.dll"), "outside, must stay");
}

TEST_F(WindowsLinks, LinkInPlaceOfAFileIsReplacedByTheFile) {
  fs::create_directory(target);
  const std::string missing =
      makeWindowsLink(target / "tool.dll", outside / "tool.dll", /*directory=*/false);
  if (!missing.empty()) GTEST_SKIP() << missing;

  EXPECT_EQ(extract({{1, L"tool.dll"}}), exitCompleted);

  ASSERT_EQ(fake.channels.boxes.size(), 1u);
  EXPECT_EQ(fake.channels.boxes[0].text, L"All files extracted to '" + target.wstring() + L"'.");
  EXPECT_FALSE(isReparsePoint(target / "tool.dll"));
  EXPECT_EQ(readFile(target / "tool.dll"), "new 1");
  EXPECT_EQ(readFile(outside / "tool.dll"), "outside, must stay");
}
