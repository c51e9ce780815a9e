/*
 * Runs the extraction code against a real Windows file system. Each test gets a fresh temporary
 * directory, an in-memory finder in place of the program's resources, and a channel object that
 * records debug text. The extraction tests store deflated bytes under a number, or leave the
 * number out, call extractFile, and then check the written file, the thrown FileError or the
 * recorded text. The others use the directory alone, to check path joining, directory holds and
 * the creation of new files.
 */
#include "payload/extraction.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "payload/directory_hold.h"
#include "payload/file_error.h"
#include "payload/file_names.h"
#include "payload/new_file.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

namespace {

std::string deflated(const std::string& data) {
  // size goes in as the room in the buffer and comes back as the length written. compressBound
  // gives the worst case, so compress2 cannot run out of room even for data that does not shrink.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  // Without this cut, zero bytes left over from the worst-case buffer would follow the stream.
  out.resize(size);
  return out;
}

class MemoryResources final : public ResourceFinder {
 public:
  std::map<std::uint16_t, std::string> payloads;
  std::optional<ResourceBytes> find(const ResourceKey& type,
                                    const ResourceKey& name) const override {
    // Another resource type is answered like a missing number, so a lookup under the wrong type
    // fails the test.
    if (type != payloadResourceType) return std::nullopt;
    const auto found = payloads.find(std::get<std::uint16_t>(name));
    if (found == payloads.end()) return std::nullopt;
    // The pointer leads into the map's own string: the entry must stay unchanged while it is being
    // read.
    return ResourceBytes{found->second.data(), found->second.size()};
  }
};

class RecordingDebugOutput final : public MessageChannels {
 public:
  void showBox(const std::wstring&, const std::wstring&, BoxStyle) override {}
  void showNarrowBox(const std::string&, const std::string&, BoxStyle) override {}
  void debugOutput(const std::wstring& text) override { texts.push_back(text); }
  std::vector<std::wstring> texts;
};

class WindowsExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = fs::temp_directory_path() / fs::unique_path(L"sfx-win32-%%%%-%%%%");
    fs::create_directory(directory);
  }
  void TearDown() override {
    boost::system::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  fs::path directory;
  MemoryResources resources;
  RecordingDebugOutput channels;
};

}  // namespace

TEST_F(WindowsExtraction, NameOutsideTheAnsiCodePageIsWrittenUnderItsOwnName) {
  resources.payloads[901] = deflated("content");
  // Code page 1252, for one, holds é but neither Ж nor 中, so a narrow step on the way would change
  // the name.
  const fs::path destination = directory / L"\u0416\u4e2d\u00e9.bin";
  ASSERT_TRUE(extractFile(resources, channels, 901, destination));

  std::ifstream file(destination.c_str(), std::ios_base::binary);
  const std::string content{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(content, "content");
  // For a missing file the call returns INVALID_FILE_ATTRIBUTES, which has every bit set, the
  // directory bit too, so this fails for a missing file as well as for a directory.
  EXPECT_EQ(GetFileAttributesW(destination.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(WindowsExtraction, MissingResourceTellsTheDebuggerTheQuotedWindowsPath) {
  const fs::path destination = directory / L"R&D.bin";
  // 65536 + 3 does not fit in 16 bits: cut down it would be 3, but the message has to show 65539.
  EXPECT_FALSE(extractFile(resources, channels, 65536 + 3, destination));
  std::wstring quoted = destination.wstring();
  // The message doubles the ampersand: R&D.bin appears as R&&D.bin.
  quoted.replace(quoted.find(L'&'), 1, L"&&");
  ASSERT_EQ(channels.texts.size(), 1u);
  EXPECT_EQ(channels.texts[0], L"Cannot extract file with resource ID 65539 to '\"" + quoted +
                                   L"\"' (no resource exists with the specified ID)\n.");
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(WindowsExtraction, FileThatCannotBeCreatedIsAnErrorNamingIt) {
  resources.payloads[901] = deflated("content");
  const fs::path destination = directory / L"missing" / L"x.bin";
  try {
    extractFile(resources, channels, 901, destination);
    ADD_FAILURE() << "no exception";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path1(), destination);
    // The system's own reason, not a name taken for one that exists.
    EXPECT_EQ(error.code().value(), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(std::string(error.what()).find(message::cannotCreateFile), std::string::npos)
        << error.what();
  }
}

TEST_F(WindowsExtraction, NamesWithDirectoriesBecomeWindowsPaths) {
  EXPECT_EQ((directory / relativePathOf(L"bin/sub\\x.dll")).wstring(),
            directory.wstring() + L"\\bin\\sub\\x.dll");
}

TEST_F(WindowsExtraction, AHeldDirectoryCannotBeRenamedOrRemovedUntilReleased) {
  const fs::path held = directory / L"held";
  const fs::path moved = directory / L"moved";
  fs::create_directory(held);
  {
    const DirectoryHold hold(held);
    ASSERT_TRUE(hold.held());
    // Renaming it away is the first step of putting a link in its place.
    EXPECT_FALSE(MoveFileW(held.c_str(), moved.c_str()));
    EXPECT_FALSE(RemoveDirectoryW(held.c_str()));
    EXPECT_TRUE(fs::is_directory(held));
    // Files below it are written and removed as usual.
    std::ofstream((held / L"inside.txt").c_str(), std::ios_base::binary) << "x";
    EXPECT_TRUE(fs::remove(held / L"inside.txt"));
  }
  // The same rename that failed above now succeeds, so it was the hold that refused it.
  EXPECT_TRUE(MoveFileW(held.c_str(), moved.c_str()));

  // A plain file and a missing path are not held.
  std::ofstream((directory / L"file.txt").c_str(), std::ios_base::binary) << "x";
  EXPECT_FALSE(DirectoryHold(directory / L"file.txt").held());
  EXPECT_FALSE(DirectoryHold(directory / L"missing").held());
}

TEST_F(WindowsExtraction, ANewFileIsNeverOpenedThroughWhatStandsAtItsName) {
  const fs::path existing = directory / L"existing.txt";
  std::ofstream(existing.c_str(), std::ios_base::binary) << "kept";
  fs::create_directory(directory / L"folder");
  for (const fs::path& taken : {existing, directory / L"folder"}) {
    SCOPED_TRACE(taken.string());
    NewFile file;
    EXPECT_FALSE(file.create(taken));
  }
  // Still the 4 bytes of "kept": the refused creation neither emptied nor replaced the file.
  EXPECT_EQ(fs::file_size(existing), 4u);
  EXPECT_TRUE(fs::is_directory(directory / L"folder"));

  NewFile file;
  ASSERT_TRUE(file.create(directory / L"new.bin"));
  file.write("content", 7);
  file.close();
  EXPECT_EQ(fs::file_size(directory / L"new.bin"), 7u);
}
