// The extraction's file operations on real Windows entries: what stands at a path, making a
// directory and removing an entry, read-only files included.
#include "payload/file_operations.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <functional>
#include <string>

#include "payload/file_error.h"
#include "tests/support/make_directory_check.h"

namespace fs = boost::filesystem;

namespace {

class WindowsFileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = fs::temp_directory_path() / fs::unique_path(L"sfx-operations-%%%%-%%%%");
    fs::create_directory(directory);
  }
  // A failed removal is ignored here, so a leftover directory does not fail the test.
  void TearDown() override {
    boost::system::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  void writeFile(const fs::path& path) {
    std::ofstream(path.c_str(), std::ios_base::binary) << "kept";
  }
  fs::path directory;
};

}  // namespace

TEST_F(WindowsFileOperations, EachKindOfEntryIsToldMadeInAndRemoved) {
  // Each row makes one entry and gives the kind it must be seen as, and whether making a directory
  // at its name is refused. A directory that already stands there is no refusal, a file is.
  const struct {
    const char* title;
    std::function<void(const fs::path&)> make;
    EntryKind kind;
    bool makeDirectoryRefused;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, EntryKind::none, false},
      {"file", [this](const fs::path& e) { writeFile(e); }, EntryKind::other, true},
      {"read-only file",
       [this](const fs::path& e) {
         writeFile(e);
         // DeleteFileW refuses a file with this attribute, so a removal that did no more than call
         // it would fail on this row.
         SetFileAttributesW(e.c_str(), FILE_ATTRIBUTE_READONLY);
       },
       EntryKind::other, true},
      {"directory", [](const fs::path& e) { CreateDirectoryW(e.c_str(), nullptr); },
       EntryKind::directory, false},
      {"read-only directory",
       [](const fs::path& e) {
         CreateDirectoryW(e.c_str(), nullptr);
         SetFileAttributesW(e.c_str(), FILE_ATTRIBUTE_READONLY);
       },
       EntryKind::directory, false},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A name of its own for each case, so that one case's leftover is no other's fault.
    const fs::path entry = directory / (L"entry \u0416 " + std::to_wstring(++number));
    c.make(entry);
    EXPECT_EQ(entryKindOf(entry), c.kind);
    // In the "nothing" row this has to leave a directory behind, since the removal below expects
    // an entry to remove.
    expectMakeDirectory(entry, c.kind, c.makeDirectoryRefused, ERROR_ALREADY_EXISTS);
    boost::system::error_code error;
    EXPECT_TRUE(removeEntry(entry, error)) << error.value();
    EXPECT_EQ(GetFileAttributesW(entry.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(entryKindOf(entry), EntryKind::none);
    // Removing what is already gone returns false with the error code clear, which keeps "nothing
    // there" apart from a failure.
    EXPECT_FALSE(removeEntry(entry, error));
    EXPECT_FALSE(error) << error.value();
  }
}

TEST_F(WindowsFileOperations, WhatCannotBeMadeOrRemovedIsAnErrorNamingItAndStays) {
  const fs::path missingParent = directory / L"missing" / L"sub";
  EXPECT_EQ(entryKindOf(missingParent), EntryKind::none);
  // The parent does not exist either, and it must not be created along the way: the refusal is
  // ERROR_PATH_NOT_FOUND.
  expectMakeDirectoryRefused(missingParent, ERROR_PATH_NOT_FOUND);

  const fs::path full = directory / L"full";
  CreateDirectoryW(full.c_str(), nullptr);
  // One file inside is enough to make the directory's removal fail, as removeEntry does not empty
  // it first.
  writeFile(full / L"kept.txt");
  const fs::path open = directory / L"open.txt";
  writeFile(open);
  // Share mode 0 denies every other open, one for deletion included, until the handle is closed.
  const HANDLE held = CreateFileW(open.c_str(), GENERIC_READ, /*dwShareMode=*/0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  for (const fs::path& kept : {full, open}) {
    SCOPED_TRACE(kept.string());
    try {
      removeEntry(kept);
      ADD_FAILURE() << "no exception";
    } catch (const FileError& error) {
      EXPECT_EQ(error.path1(), kept);
      // The two entries fail for different reasons, so any code but zero will do.
      EXPECT_NE(error.code().value(), 0);
    }
  }
  // Closed before the test ends, or TearDown could not remove the file.
  CloseHandle(held);
  EXPECT_EQ(entryKindOf(full / L"kept.txt"), EntryKind::other);
  EXPECT_EQ(entryKindOf(open), EntryKind::other);
}
