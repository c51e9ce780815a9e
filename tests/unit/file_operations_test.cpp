#include "payload/file_operations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "payload/file_error.h"
#include "tests/support/make_directory_check.h"

namespace fs = boost::filesystem;

namespace {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "sfx-file-operations-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    boost::system::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path) { std::ofstream(path.string()) << "kept"; }

}  // namespace

TEST(JoinedPath, JoinsAsPathsOperatorSlashDoes) {
  const struct {
    const char* base;
    const char* name;
    const char* joined;
  } cases[] = {
      {"", "", ""},
      {"", "a", "a"},
      {"a", "", "a"},
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"a", "/b", "a/b"},
      {"/t", "b/c", "/t/b/c"},
      {"/", "b", "/b"},
      {"a/b", "c.txt", "a/b/c.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.name);
    EXPECT_EQ(joinedPath(c.base, c.name).native(), (fs::path(c.base) / c.name).native());
    EXPECT_EQ(joinedPath(c.base, c.name).native(), fs::path(c.joined).native());
  }
}

// What stands at a path is told, made and removed on the entry itself: a link is a link, its
// removal leaves what it leads to, and making a directory in its place is refused.
TEST(FileOperations, JudgeMakeAndRemoveTheEntryItselfNeverWhatALinkLeadsTo) {
  const struct {
    const char* title;
    std::function<void(const fs::path& entry, const fs::path& outside)> make;
    EntryKind kind;
    bool makeDirectoryRefused;  // a directory cannot be made in its place
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, EntryKind::none, false},
      {"file", [](const fs::path& e, const fs::path&) { writeFile(e); }, EntryKind::other, true},
      {"directory", [](const fs::path& e, const fs::path&) { fs::create_directory(e); },
       EntryKind::directory, false},
      {"link to a directory",
       [](const fs::path& e, const fs::path& o) {
         fs::create_directory(o);
         fs::create_directory_symlink(o, e);
       },
       EntryKind::link, true},
      {"link to a file",
       [](const fs::path& e, const fs::path& o) {
         writeFile(o);
         fs::create_symlink(o, e);
       },
       EntryKind::link, true},
      {"dangling link", [](const fs::path& e, const fs::path& o) { fs::create_symlink(o, e); },
       EntryKind::link, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const ScratchDirectory scratch;
    const fs::path entry = scratch.path() / "entry";
    const fs::path outside = scratch.path() / "outside";
    c.make(entry, outside);
    const bool outsideThere = fs::exists(fs::symlink_status(outside));

    EXPECT_EQ(entryKindOf(entry), c.kind);
    expectMakeDirectory(entry, c.kind, c.makeDirectoryRefused, EEXIST);
    EXPECT_TRUE(removeEntry(entry));
    EXPECT_EQ(entryKindOf(entry), EntryKind::none);
    EXPECT_FALSE(removeEntry(entry));
    EXPECT_EQ(fs::exists(fs::symlink_status(outside)), outsideThere);
  }
}

TEST(FileOperations, ADirectoryThatHoldsSomethingStaysAndTheFailureNamesIt) {
  const ScratchDirectory scratch;
  const fs::path full = scratch.path() / "full";
  fs::create_directory(full);
  writeFile(full / "kept.txt");
  boost::system::error_code error;
  EXPECT_FALSE(removeEntry(full, error));
  EXPECT_TRUE(error);
  try {
    removeEntry(full);
    ADD_FAILURE() << "no exception";
  } catch (const FileError& failure) {
    EXPECT_EQ(failure.path1(), full);
    EXPECT_EQ(failure.code(), error);
    EXPECT_NE(std::string(failure.what()).find(full.string()), std::string::npos) << failure.what();
  }
  EXPECT_TRUE(fs::exists(full / "kept.txt"));
}
