// The sfxpack program as a user runs it: packages made, listed and verified, and every kind of
// bad input refused with one line on stderr and no output file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "packager/compression.h"
#include "packager/configuration_writer.h"
#include "packager/file_sizes_writer.h"
#include "packager/package_options_writer.h"
#include "packager/package_reader.h"
#include "packager/pe_resources.h"
#include "packager/product_resources.h"
#include "packager/text.h"
#include "payload/file_aliases.h"
#include "payload/file_sizes.h"
#include "payload/package_option_names.h"
#include "payload/package_options.h"
#include "tests/fixtures/icon_fixture.h"
#include "tests/fixtures/pe_fixture.h"
#include "tests/fixtures/version_bound.h"
#include "tests/support/file_contents.h"

namespace fs = boost::filesystem;

namespace {

// Runs the sfxpack program through the shell on stubs and input trees made in a temporary
// directory, and checks its exit code, its output and the package it wrote. The Sfxpack fixture
// holds that directory, the base stub and the helpers that compose command lines. Packages are
// read back in this process through PackageResources and verifyPackage, and from outside by Python
// and jq. Packages that create would refuse to make are assembled with addResources, so that list,
// verify and extract meet their faults. Each run overwrites the two files that capture output, so
// a Result carries their text as copies.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Writes the file, making the directories it needs first.
void writeFileIn(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  writeFile(path, data);
}

class Sfxpack : public testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / fs::unique_path("sfxpack-test-%%%%%%%%");
    // Output goes to a directory of its own that starts empty. A test can then check that it is
    // still empty after a refusal, which also catches a temporary file left behind under another
    // name.
    fs::create_directories(dir_ / "out");
    stub_ = dir_ / "stub.exe";
    // The stub gets a small manifest so that a test can see whether the stub's own resources reach
    // the package.
    writeFileIn(stub_,
                addResources(peFixture(), {{std::uint16_t{24}, std::uint16_t{1}, "<m/>", 1033}}));
    // The sizes matter to later tests: 8 bytes here, 70000 and 5 below, 70013 together. Changing a
    // file's content means changing the expected sizes and totals.
    writeFileIn(dir_ / "app" / "setup.exe", "MZ setup");
    writeFileIn(dir_ / "app" / "data" / "b.bin", std::string(70000, 'b'));
    writeFileIn(dir_ / "app" / "data" / "a.txt", "alpha");
    writeFileIn(dir_ / "readme.txt", "read me");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result run(const std::string& args) { return runProgram(SFXPACK, args); }
  Result runProgram(const fs::path& program, const std::string& args) {
    // The line goes through the shell, so callers must quote whatever the shell would change,
    // above all backslashes, blanks and percent paths. Output goes to two files that the next call
    // overwrites.
    const std::string command = program.string() + " " + args + " >" + (dir_ / "stdout").string() +
                                " 2>" + (dir_ / "stderr").string();
    const int status = std::system(command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit. A program killed by a signal is reported
    // as -1, which no exit code a test expects can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir_ / "stdout"),
            readFile(dir_ / "stderr")};
  }
  std::string create(const std::string& extra) {
    return createWith("--stub " + stub_.string(), extra);
  }
  std::string createWith(const std::string& stubOption, const std::string& extra) {
    // Single quotes keep the backslash and the blank of the target directory from the shell. extra
    // comes last, so it can hold further options as well as the inputs.
    return "create " + stubOption + " --target-dir '%Temp%\\My App' -o " +
           (dir_ / "out" / "package.exe").string() + " " + extra;
  }
  fs::path package() const { return dir_ / "out" / "package.exe"; }
  /// A copy of the fixture stub, dir_/name, that lists these option names as the build's own stub
  /// lists its own; the fixture stub itself lists none and takes unattended alone.
  fs::path stubListing(const std::string& name, const std::string& optionNames) {
    const fs::path path = dir_ / name;
    writeFileIn(path, addResources(readFile(stub_), {{optionNamesResourceType,
                                                      optionNamesResourceName, optionNames}}));
    return path;
  }
  /// Packs app from stub with setup.exe to launch and these options, in place of any earlier
  /// package.
  Result packFrom(const fs::path& stub, const std::string& options) {
    // Removing the earlier package makes a later check for the file speak of this run alone; a
    // refused run would otherwise seem to have written one.
    fs::remove(package());
    return run("create --stub " + stub.string() + " --target-dir '%Temp%\\My App' -o " +
               package().string() + " --launch setup.exe " + options + " " +
               (dir_ / "app").string());
  }

  fs::path dir_;
  fs::path stub_;
};

}  // namespace

TEST_F(Sfxpack, CreatesAPackageThatListsAndVerifies) {
  const Result made = run(create("--launch setup.exe " + (dir_ / "readme.txt").string() + " " +
                                 (dir_ / "app").string()));
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");  // no progress line when stderr is not a terminal

  const PackageResources resources(readFile(package()));
  const SfxConfiguration configuration = packageConfiguration(resources);
  // IDs count from 1 in the order of the inputs, and within a directory by name. The directory
  // given is not part of the names: app/data/a.txt becomes data\a.txt.
  const std::map<std::uint32_t, std::wstring> files = {
      {1, L"readme.txt"}, {2, L"data\\a.txt"}, {3, L"data\\b.bin"}, {4, L"setup.exe"}};
  EXPECT_EQ(configuration.files, files);
  EXPECT_EQ(configuration.targetDirectory, L"%Temp%\\My App");
  EXPECT_EQ(configuration.launchFile, L"setup.exe");
  EXPECT_TRUE(verifyPackage(resources).empty());
  // ID 3 is data\b.bin in the table above.
  const std::optional<ResourceBytes> stream = resources.find(payloadResourceType, std::uint16_t{3});
  ASSERT_TRUE(stream);
  // These two bytes are the zlib header that announces the strongest class of compression.
  EXPECT_EQ(std::string(stream->data, 2), "\x78\xDA");
  // The manifest comes from the stub, so packing adds resources and keeps those already there.
  EXPECT_TRUE(resources.find(std::uint16_t{24}, std::uint16_t{1}));

  const Result listed = run("list " + package().string());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("target directory: %Temp%\\My App\n"), std::string::npos);
  EXPECT_NE(listed.out.find("data\\b.bin\n"), std::string::npos);
  const Result verified = run("verify " + package().string());
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// The resources found are views into the image the reader holds: a move hands them over still
// valid, and a copy, which would point into the original, is not possible.
TEST(PackageResources, AMoveKeepsEveryViewValidAndNoCopyIsMade) {
  static_assert(!std::is_copy_constructible_v<PackageResources>);
  static_assert(!std::is_copy_assignable_v<PackageResources>);
  static_assert(std::is_move_constructible_v<PackageResources>);
  static_assert(std::is_move_assignable_v<PackageResources>);
  // The second resource is 3000 bytes, which makes the image far too long for a string's inline
  // buffer. A move can then hand over the same memory, and the addresses compared below stay
  // equal.
  const std::string image = addResources(
      peFixture(), {{payloadResourceType, std::uint16_t{1}, "first", 0},
                    {payloadResourceType, std::uint16_t{2}, std::string(3000, 's'), 0}});
  // Reads every resource twice, by find and through the list, because both hand out views that a
  // move could leave dangling. Hence each text appears twice in the expected vector.
  const auto contents = [](const PackageResources& package) {
    std::vector<std::string> found;
    for (const std::uint16_t id : {1, 2}) {
      const std::optional<ResourceBytes> bytes = package.find(payloadResourceType, id);
      found.push_back(bytes ? std::string(bytes->data, bytes->size) : "missing");
    }
    for (const ImageResource& r : package.resources()) found.emplace_back(r.data);
    return found;
  };
  const std::vector<std::string> expected = {"first", std::string(3000, 's'), "first",
                                             std::string(3000, 's')};

  PackageResources original(image);
  const char* const first = original.find(payloadResourceType, std::uint16_t{1})->data;
  PackageResources moved(std::move(original));
  EXPECT_EQ(contents(moved), expected);
  // The same address as before the move, not just the same bytes: the image itself changed hands
  // and was not copied.
  EXPECT_EQ(moved.find(payloadResourceType, std::uint16_t{1})->data, first);

  // The target of the assignment already holds another image, so its old views have to be replaced
  // together with the bytes they pointed into.
  PackageResources assigned(addResources(peFixture(), {}));
  assigned = std::move(moved);
  EXPECT_EQ(contents(assigned), expected);
  EXPECT_EQ(assigned.resources().front().data.data(), first);
}

TEST_F(Sfxpack, SameInputsGiveTheSameBytesWhateverTheThreadCount) {
  // Forty files of different lengths, from 1000 to 39883 bytes, so the threads finish them at
  // different times.
  for (int i = 0; i < 40; ++i)
    writeFileIn(dir_ / "app" / "many" / ("f" + std::to_string(i)),
                std::string(1000 + 997 * i, char('a' + i % 26)));
  // A slow file early in the order: the threads finish the ones after it first.
  std::string slow;
  // A fixed generator gives the same 4 MiB in every run. The top four bits choose one of 16
  // letters, which leaves the compressor real work without making the data incompressible.
  for (std::uint32_t i = 0, x = 1; i < (4u << 20); ++i)
    slow.push_back(static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 28)));
  // The name sorts before f0, so this file's stream has to be placed ahead of many that are
  // finished earlier.
  writeFileIn(dir_ / "app" / "many" / "a-slow", slow);
  ASSERT_EQ(run(create("--launch setup.exe --jobs 1 " + (dir_ / "app").string())).status, 0);
  const std::string one = readFile(package());
  ASSERT_EQ(run(create("--launch setup.exe --jobs 7 " + (dir_ / "app").string())).status, 0);
  EXPECT_EQ(readFile(package()), one);
  ASSERT_EQ(run(create("--launch setup.exe --level 1 --jobs 3 " + (dir_ / "app").string())).status,
            0);
  // A different level must change the bytes. This shows that the equality above is not the result
  // of a comparison that would hold for anything.
  EXPECT_NE(readFile(package()), one);
  EXPECT_TRUE(verifyPackage(PackageResources(readFile(package()))).empty());
}

// A large file is cut into blocks that the threads compress in any order: its stream is the same
// whatever the thread count, and is the one stream compressZlib makes of its content. Part
// noise, so that stored and deflated blocks alternate.
TEST_F(Sfxpack, ALargeFilesBlocksJoinInOrderWhateverTheThreadCount) {
  std::string large;
  // Three full blocks and 5 bytes more, so that the last block is a short one.
  for (std::uint32_t i = 0, x = 1; large.size() < 3 * compressionBlockSize + 5; ++i) {
    x = x * 1103515245u + 12345u;
    const bool noise = (large.size() / compressionBlockSize) % 2 == 1;
    // Odd blocks get a full random byte and hardly shrink; even ones use 8 letters and compress
    // well.
    large.push_back(static_cast<char>(noise ? x >> 24 : 'a' + (x >> 29)));
  }
  writeFileIn(dir_ / "app" / "large.bin", large);
  std::string packages[3];
  const char* const jobs[] = {"1", "8", "3"};
  for (int i = 0; i < 3; ++i) {
    const Result made = run(create(std::string("--launch setup.exe --level 1 --jobs ") + jobs[i] +
                                   " " + (dir_ / "app").string()));
    ASSERT_EQ(made.status, 0) << made.err;
    packages[i] = readFile(package());
  }
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both packages in full when they
  // differ.
  EXPECT_TRUE(packages[1] == packages[0]);
  EXPECT_TRUE(packages[2] == packages[0]);
  const PackageResources resources(packages[0]);
  EXPECT_TRUE(verifyPackage(resources).empty());
  const SfxConfiguration configuration = packageConfiguration(resources);
  bool found = false;
  // The file's ID depends on its place among the sorted names, so it is looked up by name.
  for (const auto& [id, name] : configuration.files) {
    if (name != L"large.bin") continue;
    found = true;
    const std::optional<ResourceBytes> stream =
        resources.find(payloadResourceType, static_cast<std::uint16_t>(id));
    ASSERT_TRUE(stream);
    // The joined blocks must equal what compressZlib makes of the whole content at level 1, the
    // level given on the command line.
    EXPECT_TRUE(std::string(stream->data, stream->size) == compressZlib(large, 1));
  }
  // Without this the test would pass if large.bin were missing from the table, as every check
  // inside the loop would be skipped.
  EXPECT_TRUE(found);
}

// Without --level a package is made at level 9, not at the slowest level.
TEST_F(Sfxpack, TheDefaultLevelIsNine) {
  // Words in a random order: a text on which the levels' searches find different matches.
  static const char* const words[] = {"setup ", "install ", "resource ", "component ", "dir "};
  std::string text;
  for (std::uint32_t x = 1; text.size() < 200000;)
    text += words[(x = x * 1103515245u + 12345u) >> 29 & 3];
  writeFileIn(dir_ / "app" / "words.txt", text);
  std::string packages[3];
  const char* const levels[] = {"", "--level 9 ", "--level 12 "};
  for (int i = 0; i < 3; ++i) {
    fs::remove(package());
    const Result made =
        run(create(std::string("--launch setup.exe ") + levels[i] + (dir_ / "app").string()));
    ASSERT_EQ(made.status, 0) << made.err;
    packages[i] = readFile(package());
  }
  EXPECT_TRUE(packages[0] == packages[1]);
  // Levels 9 and 12 must differ on this text. If they did not, the equality above would not tell
  // which level is the default.
  EXPECT_FALSE(packages[0] == packages[2]);
}

TEST_F(Sfxpack, BadInputIsOneLineOfErrorAndNoOutputFile) {
  const std::string app = (dir_ / "app").string();
  // Differs from app's setup.exe in case alone, which is one name to Windows.
  writeFileIn(dir_ / "other" / "SETUP.EXE", "x");
  writeFileIn(dir_ / "notpe.exe", "not a PE image");
  // The stub's bytes before any refused run, compared again after the loop to show that sfxpack
  // leaves its stub alone.
  const std::string packaged = readFile(stub_);
  ASSERT_EQ(run(create("--launch setup.exe " + app)).status, 0);
  // A real package is kept to serve as a stub, and the original is removed so that the output
  // directory is empty again before the first case.
  writeFileIn(dir_ / "already.exe", readFile(package()));
  fs::remove(package());
  std::string dll = readFile(stub_);
  // The PE header is at 0x80; its Characteristics field lies 22 bytes in, after the 4-byte
  // signature and 18 bytes of file header.
  putLE(dll, 0x80 + 22, 0x2022, 2);  // IMAGE_FILE_DLL beside executable, large address aware
  writeFileIn(dir_ / "dll.exe", dll);
  std::string console = readFile(stub_);
  // The optional header starts 24 bytes into the PE header and has its Subsystem field at offset
  // 68.
  putLE(console, 0x80 + 24 + 68, 3, 2);  // IMAGE_SUBSYSTEM_WINDOWS_CUI
  writeFileIn(dir_ / "console.exe", console);
  // Sections up to 4 KiB below the size limit: the first stream of 4 KiB takes it past.
  std::string nearLimit = peFixture();
  // The section table begins after a 240-byte optional header. 40 bytes further is the second
  // section, whose address is at offset 12. The image size at offset 56 is raised along with it,
  // so that the headers still agree and the size limit is what the case meets.
  putLE(nearLimit, 0x80 + 24 + 240 + 40 + 12, maxImageSize - 0x2000, 4);
  putLE(nearLimit, 0x80 + 24 + 56, maxImageSize - 0x1000, 4);
  writeFileIn(dir_ / "near-limit.exe", nearLimit);
  std::string noise;
  // The top byte of the generator is close to random, so 8192 bytes of it stay above 4 KiB once
  // compressed, enough to pass the limit.
  for (std::uint32_t i = 0, x = 1; i < 8192; ++i)
    noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  writeFileIn(dir_ / "noise" / "setup.exe", noise);
  const auto withStub = [&](const std::string& stub, const std::string& input) {
    return "create --stub " + (dir_ / stub).string() +
           " --target-dir '%Temp%\\x' --launch setup.exe -o " + package().string() + " " + input;
  };
  const auto withTarget = [&](const std::string& target) {
    return "create --stub " + stub_.string() + " --target-dir '" + target +
           "' --launch setup.exe -o " + package().string() + " " + app;
  };
  // culprit is a piece of text that the error must contain, so that a refusal for some other
  // reason does not count. In the launch case relative to the root the shell turns the two
  // backslashes it sees into one.
  const struct {
    const char* what;
    std::string args;
    const char* culprit;
  } cases[] = {
      {"missing input", create("--launch setup.exe " + (dir_ / "nothing").string()), "nothing"},
      {"launch not packaged", create("--launch other.exe " + app), "other.exe"},
      {"launch relative to the root", create("--launch \\\\setup.exe " + app), "setup.exe"},
      {"duplicate name by case",
       create("--launch setup.exe " + app + " " + (dir_ / "other").string()), "SETUP.EXE"},
      {"empty target directory",
       "create --stub " + stub_.string() + " --target-dir '' --launch setup.exe -o " +
           package().string() + " " + app,
       "target"},
      {"stub not a PE image",
       "create --stub " + (dir_ / "notpe.exe").string() +
           " --target-dir '%Temp%\\x' --launch setup.exe -o " + package().string() + " " + app,
       "notpe.exe"},
      {"stub already a package",
       "create --stub " + (dir_ / "already.exe").string() +
           " --target-dir '%Temp%\\x' --launch setup.exe -o " + package().string() + " " + app,
       "already.exe"},
      {"level out of range", create("--launch setup.exe --level 13 " + app), "--level"},
      {"no inputs", create("--launch setup.exe"), "FILE"},
      {"stub a DLL", withStub("dll.exe", app), "dll.exe: a DLL"},
      {"stub a console program", withStub("console.exe", app), "not a Windows GUI program"},
      {"package past the size limit", withStub("near-limit.exe", (dir_ / "noise").string()),
       "size limit"},
      {"target a drive root", withTarget("C:\\"), "a drive root"},
      {"target the temporary folder", withTarget("%TEMP%\\"), "%TEMP% itself"},
      {"target relative", withTarget("."), "'.'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = run(c.args);
    EXPECT_NE(result.status, 0);
    // One line break means one message, even where an input could be blamed for several things.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.culprit), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
  EXPECT_EQ(readFile(stub_), packaged);

  // Forced, the package is made again from the package.
  const Result forced =
      run("create --force --stub " + (dir_ / "already.exe").string() +
          " --target-dir '%Temp%\\x' --launch setup.exe -o " + package().string() + " " + app);
  // With --force the old payload gives way to the new one; without it the same stub is refused in
  // the table above.
  EXPECT_EQ(forced.status, 0) << forced.err;
  // An absolute launch file need not be packaged.
  EXPECT_EQ(run(create("--launch 'C:\\Windows\\notepad.exe' " + app)).status, 0);
  EXPECT_EQ(run(create("--launch '\\\\server\\share\\setup.exe' " + app)).status, 0);
}

// The option is a resource of its own: present only when asked for, shown by list, and gone when
// a package made with it is made again without it.
TEST_F(Sfxpack, UnattendedAddsTheOptionsResourceThatListShowsAndForceReplaces) {
  const std::string app = (dir_ / "app").string();
  // Tells a missing resource from an empty one, which a plain string could not do.
  const auto options = [&] {
    const PackageResources resources(readFile(package()));
    const std::optional<ResourceBytes> bytes =
        resources.find(optionsResourceType, optionsResourceName);
    return bytes ? std::optional<std::string>(std::string(bytes->data, bytes->size)) : std::nullopt;
  };
  const auto listed = [&] { return run("list " + package().string()).out; };

  ASSERT_EQ(run(create("--launch setup.exe " + app)).status, 0);
  EXPECT_EQ(options(), std::nullopt);
  EXPECT_NE(listed().find("\nunattended: no\n"), std::string::npos) << listed();

  const Result made = run(create("--unattended --launch setup.exe " + app));
  ASSERT_EQ(made.status, 0) << made.err;
  // The resource is UTF-16 without a byte order mark: "unattended=1" and CR LF are 14 units, 28
  // bytes. The literal is split before the 1 because \01 would be read as one octal escape.
  EXPECT_EQ(options(), std::string("u\0n\0a\0t\0t\0e\0n\0d\0e\0d\0=\0"
                                   "1\0\r\0\n\0",
                                   28));
  EXPECT_NE(listed().find("\nunattended: yes\n"), std::string::npos) << listed();
  EXPECT_EQ(run("verify " + package().string()).status, 0);

  // The copy is taken because the package itself is the output of the next run, and an output may
  // not be the stub.
  fs::copy_file(package(), dir_ / "unattended.exe");
  const Result again =
      run("create --force --stub " + (dir_ / "unattended.exe").string() +
          " --target-dir '%Temp%\\x' --launch setup.exe -o " + package().string() + " " + app);
  ASSERT_EQ(again.status, 0) << again.err;
  // The stub carried the option, but this command line did not ask for it, so nothing of the old
  // setting may remain.
  EXPECT_EQ(options(), std::nullopt);
}

// An option reaches only a stub that lists it: the fixture stub has no list, as stubs made before
// it, and takes unattended alone. A value must read back as it was given.
TEST_F(Sfxpack, SetupArgumentsNeedAStubThatListsThemAndAValueThatReadsBack) {
  // The list also holds a name that this test does not use; it must not keep the other options
  // from being taken.
  const fs::path listing = stubListing("listing.exe", "unattended\nsetup-args\nlater-option\n");
  // This list ends its lines with CR LF and lacks setup-args, so the refusal below comes from the
  // missing name and not from a missing list.
  const fs::path partial = stubListing("partial.exe", "unattended\r\nother\r\n");

  const Result made = packFrom(listing, "--setup-args '/S /D=C:\\Мои Программы'");
  ASSERT_EQ(made.status, 0) << made.err;
  const PackageResources resources(readFile(package()));
  const std::optional<ResourceBytes> bytes =
      resources.find(optionsResourceType, optionsResourceName);
  ASSERT_TRUE(bytes);
  // The Cyrillic text enters as UTF-8 on the command line and is compared in its UTF-16 form,
  // which shows that the conversion on the way loses nothing.
  EXPECT_EQ(parsePackageOptions(std::string_view(bytes->data, bytes->size)).setupArguments,
            L"/S /D=C:\\\u041c\u043e\u0438 \u041f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u044b");
  const std::string listed = run("list " + package().string()).out;
  EXPECT_NE(listed.find("\nsetup arguments: /S /D=C:\\Мои Программы\n"), std::string::npos)
      << listed;

  // One stub without any list and one whose list lacks the name must give the same message, which
  // names both the stored option and the switch to look for.
  for (const fs::path& older : {stub_, partial}) {
    SCOPED_TRACE(older.string());
    fs::remove(package());
    const Result refused = packFrom(older, "--setup-args /qn");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "sfxpack: " + older.string() +
                               ": this stub does not take the option setup-args (--setup-args); "
                               "make the package from a stub that does\n");
    EXPECT_FALSE(fs::exists(package()));
    // What every stub takes is still taken.
    EXPECT_EQ(packFrom(older, "--unattended").status, 0);
  }

  // Values are written as shell words. printf inside a command substitution produces the CR and
  // LF, which could not be written plainly in the command.
  const struct {
    const char* value;
    const char* fault;
  } badValues[] = {
      {"' /qn'", "starts with a blank or a tab"},
      {"'/qn\t'", "ends with a blank or a tab"},
      {"\"$(printf '/qn\\r/x')\"", "holds a line break"},
      {"\"$(printf '/qn\\n/x')\"", "holds a line break"},
  };
  for (const auto& bad : badValues) {
    SCOPED_TRACE(bad.value);
    fs::remove(package());
    const Result refused = packFrom(listing, std::string("--setup-args=") + bad.value);
    EXPECT_EQ(refused.status, 1) << refused.err;
    // The closing quote and the line end around the fault tie it to the value as printed and leave
    // no room for further text.
    EXPECT_NE(refused.err.find(std::string("' ") + bad.fault + "\n"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.rfind("sfxpack: --setup-args: the value '", 0), 0u) << refused.err;
    EXPECT_FALSE(fs::exists(package()));
  }

  const Result empty = packFrom(listing, "--setup-args=");
  // Exit code 2 is a fault of the command line itself, whereas 1 above is a value that was
  // understood and then refused.
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "sfxpack: --setup-args wants a text, not an empty one\n");

  // The options must fit what the stub reads: 8,180 units of value and 13 of name, '=' and
  // CR LF make 16,386 bytes.
  for (const std::size_t length : {std::size_t{8179}, std::size_t{8180}}) {
    SCOPED_TRACE(length);
    fs::remove(package());
    const Result result = packFrom(listing, "--setup-args " + std::string(length, 'x'));
    if (length == 8179) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(loadPackageOptions(PackageResources(readFile(package()))).setupArguments.size(),
                length);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err,
                "sfxpack: the options take 16386 bytes; the stub reads at most 16384\n");
      EXPECT_FALSE(fs::exists(package()));
    }
  }
}

// Quiet switches: given once each, stored in order as one line, shown by list and list --json;
// a stub that does not list them refuses them, and a switch that could never be one argument is
// a usage error.
TEST_F(Sfxpack, QuietSwitchesAreGivenOneAtATimeAndNeedAStubThatListsThem) {
  const fs::path listing = stubListing("listing.exe", "unattended\nquiet-switches\n");
  // The separate form and the form with an equals sign are mixed, and both must add to the same
  // list in the order given.
  const Result made =
      packFrom(listing, "--quiet-switch /S --quiet-switch=/quiet --quiet-switch /qn");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(loadPackageOptions(PackageResources(readFile(package()))).quietSwitches,
            (std::vector<std::wstring>{L"/S", L"/quiet", L"/qn"}));
  const std::string listed = run("list " + package().string()).out;
  EXPECT_NE(listed.find("\nquiet switches: /S /quiet /qn\n"), std::string::npos) << listed;
  // The listing is saved to a file of its own before Python starts, because the next runProgram
  // call overwrites the captured stdout.
  const auto jsonSwitches = [&] {
    writeFileIn(dir_ / "listed.json", run("list --json " + package().string()).out);
    return runProgram(SFX_PYTHON3,
                      "-c 'import json, sys\n"
                      "print(json.load(open(sys.argv[1]))[\"packages\"][0][\"options\"]"
                      "[\"quietSwitches\"])' " +
                          (dir_ / "listed.json").string())
        .out;
  };
  EXPECT_EQ(jsonSwitches(), "['/S', '/quiet', '/qn']\n");

  ASSERT_EQ(packFrom(listing, "").status, 0);
  EXPECT_NE(run("list " + package().string()).out.find("\nquiet switches: none\n"),
            std::string::npos);
  // No switches are an empty list in JSON, not null, so a reader can loop over it without a check;
  // in text they are shown as "none".
  EXPECT_EQ(jsonSwitches(), "[]\n");

  // The fixture stub has no list. The refusal is exit code 1, unlike the malformed switches below,
  // which are usage errors with 2 and do not depend on the stub.
  const Result refused = packFrom(stub_, "--quiet-switch /S");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "sfxpack: " + stub_.string() +
                             ": this stub does not take the option quiet-switches "
                             "(--quiet-switch); make the package from a stub that does\n");
  // Each value would reach the setup as something other than one plain argument: as two, with
  // quotes that change its splitting, or as nothing.
  const struct {
    const char* value;
    const char* fault;
  } badValues[] = {
      {"'/S /quiet'", "holds a blank or a tab"},
      {"'\"/S\"'", "holds a double quote"},
      {"''", "is empty"},
  };
  for (const auto& bad : badValues) {
    SCOPED_TRACE(bad.value);
    const Result usage = packFrom(listing, std::string("--quiet-switch ") + bad.value);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("sfxpack: --quiet-switch '", 0), 0u) << usage.err;
    EXPECT_NE(usage.err.find(std::string("' ") + bad.fault + "; give one switch a time"),
              std::string::npos)
        << usage.err;
    EXPECT_FALSE(fs::exists(package()));
  }
}

// Waiting for the setup's children is a switch of its own, shown by list and list --json; a stub
// that does not list it refuses it.
TEST_F(Sfxpack, WaitForChildrenNeedsAStubThatListsIt) {
  const fs::path listing = stubListing("listing.exe", "unattended\nwait\n");
  const auto jsonWait = [&] {
    writeFileIn(dir_ / "listed.json", run("list --json " + package().string()).out);
    return runProgram(SFX_PYTHON3,
                      "-c 'import json, sys\n"
                      "print(json.load(open(sys.argv[1]))[\"packages\"][0][\"options\"]"
                      "[\"waitForChildren\"])' " +
                          (dir_ / "listed.json").string())
        .out;
  };
  // The second round packs without the switch, so the value read back must be false rather than
  // left over from the first package.
  for (const bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    const Result made = packFrom(listing, wait ? "--wait-for-children" : "");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(loadPackageOptions(PackageResources(readFile(package()))).waitForChildren, wait);
    const std::string listed = run("list " + package().string()).out;
    EXPECT_NE(listed.find(std::string("\nwait for children: ") + (wait ? "yes" : "no") + "\n"),
              std::string::npos)
        << listed;
    // Python prints JSON's true and false as True and False, so a value stored as a string or a
    // number would not match.
    EXPECT_EQ(jsonWait(), wait ? "True\n" : "False\n");
  }
  const Result refused = packFrom(stub_, "--wait-for-children");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "sfxpack: " + stub_.string() +
                             ": this stub does not take the option wait (--wait-for-children); "
                             "make the package from a stub that does\n");
  EXPECT_FALSE(fs::exists(package()));
}

// A log's path must be absolute once its references are expanded: a relative one would be written
// wherever the package's caller runs. create refuses it, naming the rule.
TEST_F(Sfxpack, ALogPathMustBeAbsoluteOnceExpanded) {
  const fs::path listing = stubListing("listing.exe", "unattended\nlog\n");
  const struct {
    const char* path;
    bool taken;
  } cases[] = {
      {"%Temp%\\x.log", true},
      {"%SFX_PACKAGE_DIR%\\setup.log", true},
      {"C:\\logs\\x.log", true},
      {"\\\\server\\share\\x.log", true},
      {"\\\\?\\C:\\logs\\x.log", true},
      {"setup.log", false},
      {"logs\\x.log", false},
      {"\\logs\\x.log", false},
      {"C:x.log", false},
      {"%%\\x.log", false},
      {"x%Temp%\\x.log", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result made = packFrom(listing, std::string("--log '") + c.path + "'");
    if (c.taken) {
      EXPECT_EQ(made.status, 0) << made.err;
      // verify applies the same rule, so a path that create takes may not be reported as a fault
      // afterwards.
      EXPECT_EQ(run("verify " + package().string()).status, 0);
      continue;
    }
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, std::string("sfxpack: --log: '") + c.path +
                            "' is not absolute: a log's path starts with a drive and its root "
                            "(C:\\logs\\setup.log), a share (\\\\server\\share\\setup.log) or a "
                            "%VAR% reference (%Temp%\\setup.log), since a relative one is written "
                            "below whatever directory the package is started from\n");
    EXPECT_FALSE(fs::exists(package()));
  }
}

// Each file's original size goes into the package by its ID, and a package given as the stub
// with --force gets its sizes replaced by those of the new payload.
TEST_F(Sfxpack, RecordsEachFilesSizeByItsId) {
  const std::string app = (dir_ / "app").string();
  ASSERT_EQ(run(create("--launch setup.exe " + app)).status, 0);
  // Sizes are read against the package's own file table, which decides how many records are
  // expected and in which order.
  const auto sizes = [&](const fs::path& path) {
    const PackageResources resources(readFile(path));
    return loadFileSizes(resources, packageConfiguration(resources).files);
  };
  // Sorted by name: data\a.txt, data\b.bin, setup.exe.
  EXPECT_EQ(sizes(package()), (FileSizes{{1, 5}, {2, 70000}, {3, 8}}));

  fs::copy_file(package(), dir_ / "old.exe");
  // The old package has three files and the new one has one. A record of the old payload that
  // stayed behind would show up as an ID beyond 1.
  const Result again = run("create --force --stub " + (dir_ / "old.exe").string() +
                           " --target-dir '%Temp%\\x' --launch readme.txt -o " +
                           package().string() + " " + (dir_ / "readme.txt").string());
  ASSERT_EQ(again.status, 0) << again.err;
  // "read me" is 7 bytes.
  EXPECT_EQ(sizes(package()), (FileSizes{{1, 7}}));
}

// The window's title: --title, or without it the product's name, on a stub that lists title; on
// one that does not, --title is refused and the product's name goes into the version alone.
TEST_F(Sfxpack, TheTitleIsTheGivenOneOrTheProductsNameWhereTheStubTakesIt) {
  const fs::path listing = stubListing("listing.exe", "unattended\nsetup-args\ntitle\n");
  // The longest name that fits as the only line of the 16 KiB of options: "title=NAME" and CR LF
  // in UTF-16.
  const std::string longest((16 * 1024) / 2 - std::string("title=\r\n").size(), 'n');
  // A title that is given explicitly wins over the product name. A product name that cannot be a
  // title is passed over in silence, because the user did not ask for a title, and the package is
  // still made.
  const struct {
    std::string options;
    bool stubListsTitle;
    std::string title;  // what the package carries, or "" for none
  } cases[] = {
      {"--title 'Ωmega Suite – Setup'", true, "Ωmega Suite – Setup"},
      {"--product-name 'Ωmega Suite'", true, "Ωmega Suite"},
      {"--product-name 'Ωmega Suite' --title 'Ωmega 3'", true, "Ωmega 3"},
      {"--company ACME", true, ""},
      // A name the options cannot carry as it is stays in the version information alone.
      {"--product-name ' Ωmega'", true, ""},
      {"--product-name 'Ωmega Suite'", false, ""},
      // A name too long for the options names the version information alone.
      {"--product-name " + longest, true, longest},
      {"--product-name " + longest + "n", true, ""},
  };
  for (const auto& c : cases) {
    // The trace is cut to 60 bytes because two rows hold a name of more than 8000 characters.
    SCOPED_TRACE(c.options.substr(0, 60) + (c.stubListsTitle ? "" : ", older stub"));
    const Result made = packFrom(c.stubListsTitle ? listing : stub_, c.options);
    ASSERT_EQ(made.status, 0) << made.err;
    const PackageOptions options = loadPackageOptions(PackageResources(readFile(package())));
    EXPECT_EQ(utf8FromUtf16(options.title), c.title);
    const std::string listed = run("list " + package().string()).out;
    EXPECT_NE(listed.find("\ntitle: " + (c.title.empty() ? std::string("none") : c.title) + "\n"),
              std::string::npos)
        << listed;
  }

  const Result refused = packFrom(stub_, "--title Setup");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "sfxpack: " + stub_.string() +
                             ": this stub does not take the option title (--title); make the "
                             "package from a stub that does\n");
  EXPECT_FALSE(fs::exists(package()));
  // The same kind of blank that a product name may carry is an error here, since this title was
  // asked for and would not read back as given.
  const Result blank = packFrom(listing, "--title 'Setup '");
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "sfxpack: --title: the value 'Setup ' ends with a blank or a tab\n");
  EXPECT_FALSE(fs::exists(package()));
}

// The deployment log's path travels unexpanded, list and list --json show it; a stub that does
// not list log refuses it, and a value that would not read back as given is refused.
TEST_F(Sfxpack, TheLogPathIsStoredAsGivenAndRefusedWhereItCannotBe) {
  const fs::path listing = stubListing("listing.exe", "unattended\nsetup-args\ntitle\nlog\n");
  const fs::path older = stubListing("older.exe", "unattended\nsetup-args\ntitle\n");

  const Result made = packFrom(listing, "--log '%Temp%\\Ωmega logs\\setup.log'");
  ASSERT_EQ(made.status, 0) << made.err;
  const PackageOptions options = loadPackageOptions(PackageResources(readFile(package())));
  // The references stay as text. They are for the machine where the package runs, not for the one
  // that builds it.
  EXPECT_EQ(utf8FromUtf16(options.logPath), "%Temp%\\Ωmega logs\\setup.log");
  const std::string listed = run("list " + package().string()).out;
  EXPECT_NE(listed.find("\nlog: %Temp%\\Ωmega logs\\setup.log\n"), std::string::npos) << listed;
  // The options' log as Python's own JSON reader reads it, None for null.
  const auto jsonLog = [&] {
    writeFileIn(dir_ / "listed.json", run("list --json " + package().string()).out);
    return runProgram(
               SFX_PYTHON3,
               "-c 'import json, sys\n"
               "print(json.load(open(sys.argv[1]))[\"packages\"][0][\"options\"][\"log\"])' " +
                   (dir_ / "listed.json").string())
        .out;
  };
  EXPECT_EQ(jsonLog(), "%Temp%\\Ωmega logs\\setup.log\n");

  ASSERT_EQ(packFrom(listing, "").status, 0);
  EXPECT_NE(run("list " + package().string()).out.find("\nlog: none\n"), std::string::npos);
  EXPECT_EQ(jsonLog(), "None\n");

  // The order of checks shows here. setup.log is relative, yet an older stub's refusal comes
  // first, and a leading blank is reported before the path is judged. A line break in the value is
  // printed as \x0A, so the message stays on one line.
  const struct {
    fs::path stub;
    const char* log;
    std::string error;
  } refusals[] = {
      {older, "setup.log",
       older.string() + ": this stub does not take the option log (--log); make the package from "
                        "a stub that does"},
      {stub_, "setup.log",
       stub_.string() + ": this stub does not take the option log (--log); make the package from "
                        "a stub that does"},
      {listing, "' setup.log'", "--log: the value ' setup.log' starts with a blank or a tab"},
      {listing, "\"$(printf 'a\\nb.log')\"", "--log: the value 'a\\x0Ab.log' holds a line break"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.log);
    const Result refused = packFrom(c.stub, std::string("--log ") + c.log);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "sfxpack: " + c.error + "\n");
    EXPECT_FALSE(fs::exists(package()));
  }
}

// A thread count needs a stub that lists threads (the build's own does); it reads back, list
// shows it, and a count outside 1 to 64 is refused before anything is written.
TEST_F(Sfxpack, ThreadsNeedAStubThatListsThemAndANumberFromOneToSixtyFour) {
  const fs::path older = stubListing("older.exe", "unattended\nsetup-args\ntitle\n");
  const fs::path listing = stubListing("listing.exe", "unattended\nthreads\n");

  // The two ends of the range and one value between them.
  for (const char* count : {"1", "4", "64"}) {
    SCOPED_TRACE(count);
    const Result made = packFrom(listing, std::string("--threads ") + count);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(loadPackageOptions(PackageResources(readFile(package()))).threads,
              static_cast<unsigned>(std::stoul(count)));
    const std::string listed = run("list " + package().string()).out;
    EXPECT_NE(listed.find(std::string("\nthreads: ") + count + "\n"), std::string::npos) << listed;
  }
  ASSERT_EQ(packFrom(listing, "").status, 0);
  // 0 stands for no thread count in the package, which is why it cannot be given on the command
  // line below.
  EXPECT_EQ(loadPackageOptions(PackageResources(readFile(package()))).threads, 0u);
  EXPECT_NE(run("list " + package().string()).out.find("\nthreads: the stub's default\n"),
            std::string::npos);

  // Besides the two neighbours of the range these are a sign, a number with text after it and an
  // empty word. All must be usage errors, so 4x may not be read as 4.
  for (const char* count : {"0", "65", "-1", "4x", "''"}) {
    SCOPED_TRACE(count);
    fs::remove(package());
    const Result refused = packFrom(listing, std::string("--threads ") + count);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("--threads wants a number from 1 to 64"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(package()));
  }

  fs::remove(package());
  const Result refused = packFrom(older, "--threads 2");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "sfxpack: " + older.string() +
                             ": this stub does not take the option threads (--threads); make "
                             "the package from a stub that does\n");
  EXPECT_FALSE(fs::exists(package()));
}

TEST_F(Sfxpack, VerifyFindsOptionsTooLargeForTheStubToRead) {
  // The package is assembled by hand because create refuses options of this size itself.
  SfxConfiguration configuration;
  configuration.files = {{1, L"a.txt"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"a.txt";
  // The bound itself must pass and one byte more must fail. Everything else in the two images is
  // the same, so the one fault can only come from the size.
  for (const std::size_t size : {maxOptionsResourceSize, maxOptionsResourceSize + 1}) {
    SCOPED_TRACE(size);
    const std::string image = addResources(
        readFile(stub_), {{configurationResourceType, configurationResourceName,
                           compressZlib(writeConfiguration(configuration))},
                          {payloadResourceType, std::uint16_t{1}, compressZlib("a")},
                          {optionsResourceType, optionsResourceName, std::string(size, '\0')}});
    const std::vector<std::string> faults = verifyPackage(PackageResources(image));
    if (size == maxOptionsResourceSize) {
      EXPECT_TRUE(faults.empty());
    } else {
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_NE(faults[0].find("options: larger than 16384 bytes"), std::string::npos) << faults[0];
    }
  }
}

// A package whose sections do not lie where its file alignment says is faulty, by its code; the
// one create made from the same stub is not.
TEST_F(Sfxpack, VerifyFindsSectionsOffTheirFileAlignment) {
  ASSERT_EQ(run(create("--launch setup.exe " + (dir_ / "app").string())).status, 0);
  EXPECT_EQ(run("verify " + package().string()).status, 0);
  std::string image = readFile(package());
  // The headers claim 4 KiB while every section lies at a 512-byte boundary.
  putLE(image, peFixtureOptionalHeader + 36, 0x1000, 4);
  writeFile(package(), image);
  const Result verified = run("verify " + package().string());
  EXPECT_EQ(verified.status, 1);
  EXPECT_EQ(verified.err, "sfxpack: " + package().string() +
                              ": image: its headers' size 0x00000400 is not a multiple of its "
                              "file alignment 0x00001000\n");
  const std::vector<PackageFault> faults = packageFaults(PackageResources(image));
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].code, "unaligned-image");
  // The fault concerns the image as a whole, so it is tied to no file.
  EXPECT_TRUE(faults[0].files.empty());
}

TEST_F(Sfxpack, MoreFilesThanSixteenBitIdsIsRefused) {
  const fs::path many = dir_ / "many";
  fs::create_directories(many);
  // The loop includes 65535 and so makes 65536 files. IDs start at 1 and have 16 bits, so one file
  // is too many.
  for (int i = 0; i <= 65535; ++i) std::ofstream((many / std::to_string(i)).string());
  // The file to launch is the one named 0, which exists, so the count is the only thing to refuse.
  const Result result = run(create("--launch 0 " + many.string()));
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("65536 files"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(Sfxpack, VerifyFindsDamagedStreamsAndMissingResources) {
  SfxConfiguration configuration;
  configuration.files = {{1, L"a.txt"}, {2, L"b.txt"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"a.txt";
  std::string good = compressZlib("content of a");
  std::string badTrailer = good;
  // A zlib stream ends in a checksum of its content. One flipped bit there leaves data that still
  // inflate but no longer match it, which a check of the structure alone would miss.
  badTrailer.back() ^= 1;
  const std::string image =
      addResources(readFile(stub_), {{configurationResourceType, configurationResourceName,
                                      compressZlib(writeConfiguration(configuration))},
                                     {payloadResourceType, std::uint16_t{1}, badTrailer}});
  const std::vector<std::string> faults = verifyPackage(PackageResources(image));
  // Files without a resource are reported before streams that do not inflate, so the missing file
  // 2 comes ahead of the damaged file 1.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_NE(faults[0].find("file 2 'b.txt': no SFXFILE resource"), std::string::npos) << faults[0];
  EXPECT_NE(faults[1].find("resource SFXFILE/1: the compressed data is not valid"),
            std::string::npos)
      << faults[1];
  writeFileIn(package(), image);
  const Result verified = run("verify " + package().string());
  EXPECT_EQ(verified.status, 1);
}

namespace {

// A word for the shell, whatever characters it holds.
std::string quoted(const std::string& word) {
  // Inside single quotes the shell changes nothing, but a single quote cannot appear there. Each
  // one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  std::string text = "'";
  for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The files below root by their path relative to it, with their bytes.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  // A map makes two trees comparable whatever order the directories are read in. Empty directories
  // leave no trace in it, which suits packages, as these hold files only.
  std::map<std::string, std::string> files;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (fs::is_regular_file(it->status()))
      files[it->path().lexically_relative(root).generic_string()] = readFile(it->path());
  }
  return files;
}

}  // namespace

// A Linux file name is one component whatever it holds, but the package records it for Windows,
// where `\` separates and devices, drives and streams hide behind names: each such name is
// refused, whether it comes as a FILE, from a DIR, or as a directory below a DIR.
TEST_F(Sfxpack, RefusesEveryNameTheStubRefuses) {
  // The path is what Linux sees, with / as its separator; the name is what Windows would see. The
  // control character's literal is split because \x01b would be read as a single longer
  // hexadecimal escape.
  const struct {
    const char* what;
    std::string path;  // below the input directory; '/' makes a directory
    std::string name;  // as the package would record it, control characters shown as escapes
  } cases[] = {
      {"climbs out", "..\\escape.txt", "..\\escape.txt"},
      {"climbs out from a directory", "sub/..\\..\\escape.txt", "sub\\..\\..\\escape.txt"},
      {"dot component", ".\\here.txt", ".\\here.txt"},
      {"root directory", "\\rooted.txt", "\\rooted.txt"},
      {"UNC prefix", "\\\\server\\share", "\\\\server\\share"},
      {"empty component", "a\\\\b", "a\\\\b"},
      {"ends in a separator", "dir\\", "dir\\"},
      {"drive", "C:drive.txt", "C:drive.txt"},
      {"alternate data stream", "file.txt:stream", "file.txt:stream"},
      {"device", "CON", "CON"},
      {"device with an extension", "nul.txt", "nul.txt"},
      {"device in any case", "Com1.log", "Com1.log"},
      {"device with a superscript digit", "lpt\u00b9", "lpt\u00b9"},
      {"device with blanks before the extension", "aux  .h", "aux  .h"},
      {"device as a directory", "con/readme.txt", "con\\readme.txt"},
      {"trailing dot", "trailing.", "trailing."},
      {"trailing blank", "trailing ", "trailing "},
      {"directory with a trailing dot", "dir./file", "dir.\\file"},
      {"less than", "a<b", "a<b"},
      {"greater than", "a>b", "a>b"},
      {"double quote", "a\"b", "a\"b"},
      {"bar", "a|b", "a|b"},
      {"question mark", "a?b", "a?b"},
      {"asterisk", "a*b", "a*b"},
      {"control character",
       "a\x01"
       "b",
       "a\\x01b"},
  };
  const std::string app = (dir_ / "app").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = dir_ / "bad";
    // The directory is made afresh for each case, so a name from an earlier row cannot be the one
    // refused.
    fs::remove_all(input);
    writeFileIn(input / c.path, "bad");
    // app is packed as well and supplies setup.exe, so the launch file is in order and the bad
    // name is the only fault.
    const Result fromDirectory = run(create("--launch setup.exe " + app + " " + input.string()));
    EXPECT_NE(fromDirectory.status, 0);
    EXPECT_EQ(std::count(fromDirectory.err.begin(), fromDirectory.err.end(), '\n'), 1)
        << fromDirectory.err;
    EXPECT_NE(fromDirectory.err.find("'" + c.name + "'"), std::string::npos) << fromDirectory.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    // Given as a FILE, a path contributes just its last component to the package, so a bad
    // directory above it would not be recorded at all.
    if (c.path.find('/') != std::string::npos) continue;
    const Result asFile =
        run(create("--launch setup.exe " + app + " " + quoted((input / c.path).string())));
    EXPECT_NE(asFile.status, 0);
    EXPECT_EQ(std::count(asFile.err.begin(), asFile.err.end(), '\n'), 1) << asFile.err;
    EXPECT_NE(asFile.err.find("'" + c.name + "'"), std::string::npos) << asFile.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

TEST_F(Sfxpack, ExtractWritesTheSameBytesUnderTheSameTree) {
  std::string everyByte;
  // 7 has no factor in common with 256, so each run of 256 bytes holds every value once. Forty of
  // them show that no byte is changed or treated as text on the way.
  for (int i = 0; i < 256 * 40; ++i) everyByte.push_back(static_cast<char>(i * 7 % 256));
  writeFileIn(dir_ / "app" / "data" / "bytes.bin", everyByte);
  // An empty file three directories down: a stream without content still has to produce a file.
  writeFileIn(dir_ / "app" / "data" / "deeper" / "still" / "empty", "");
  writeFileIn(dir_ / "app" / "\u00e9t\u00e9.txt", "summer");
  ASSERT_EQ(run(create("--launch setup.exe " + (dir_ / "app").string())).status, 0);

  // Neither of the last two directories exists, so extract has to create them.
  const fs::path extracted = dir_ / "extracted" / "here";
  const Result result = run("extract " + package().string() + " " + extracted.string());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(filesBelow(extracted), filesBelow(dir_ / "app"));
}

// A destination left from before with links where the package has directories: the links are
// replaced, as the stub replaces them, and nothing outside is touched.
TEST_F(Sfxpack, ExtractReplacesALinkInPlaceOfADirectoryWithoutFollowingIt) {
  ASSERT_EQ(run(create("--launch setup.exe " + (dir_ / "app").string())).status, 0);
  const fs::path extracted = dir_ / "extracted";
  const fs::path outside = dir_ / "outside";
  writeFileIn(outside / "a.txt", "outside, must stay");
  fs::create_directories(extracted);
  // The package has data\a.txt and data\b.bin. Following this link would overwrite one file
  // outside the destination and create another, which the last two checks look for.
  fs::create_directory_symlink(outside, extracted / "data");

  const Result result = run("extract " + package().string() + " " + extracted.string());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::is_symlink(extracted / "data"));
  EXPECT_EQ(filesBelow(extracted), filesBelow(dir_ / "app"));
  EXPECT_EQ(readFile(outside / "a.txt"), "outside, must stay");
  EXPECT_FALSE(fs::exists(outside / "b.bin"));
}

// Every name is judged before the first file is written: a bad one anywhere in the table leaves
// the destination as it was, and verify names it too.
TEST_F(Sfxpack, ExtractRefusesABadNameAndWritesNothing) {
  // One name for each kind of refusal: climbing out, empty, the directory itself, absolute, a
  // device, climbing out from a subdirectory and a stream.
  const std::wstring badNames[] = {L"..\\escape.txt",     L"",    L".",
                                   L"C:\\Windows\\x.dll", L"CON", L"sub\\..\\..\\escape.txt",
                                   L"good.txt:stream"};
  const std::string stub = readFile(stub_);
  for (const std::wstring& bad : badNames) {
    // Narrowing each character like this is correct because the names are plain ASCII.
    const std::string badText(bad.begin(), bad.end());
    SCOPED_TRACE(badText);
    SfxConfiguration configuration;
    // The bad name is between two good ones. Writing files while judging them would leave
    // first.txt behind before the fault was met.
    configuration.files = {{1, L"first.txt"}, {2, bad}, {3, L"sub\\last.txt"}};
    configuration.targetDirectory = L"%Temp%\\x";
    configuration.launchFile = L"first.txt";
    const std::string image =
        addResources(stub, {{configurationResourceType, configurationResourceName,
                             compressZlib(writeConfiguration(configuration))},
                            {payloadResourceType, std::uint16_t{1}, compressZlib("first")},
                            {payloadResourceType, std::uint16_t{2}, compressZlib("bad")},
                            {payloadResourceType, std::uint16_t{3}, compressZlib("last")}});
    writeFileIn(package(), image);

    const fs::path destination = dir_ / "x" / "dest";
    const Result result = run("extract " + package().string() + " " + destination.string());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("file 2 '" + badText + "': a name the stub refuses"),
              std::string::npos)
        << result.err;
    // Even the destination's parent must not appear, so no directory may be created before the
    // names are judged.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));

    const Result verified = run("verify " + package().string());
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.err.find("'" + badText + "': a name the stub refuses"), std::string::npos)
        << verified.err;
  }
}

// The package is written under a temporary name and renamed over the output at the end, so an
// output that is the stub or an input would replace it: each spelling of one is refused, and
// the file keeps its bytes.
TEST_F(Sfxpack, OutputThatIsTheStubOrAnInputIsRefused) {
  const fs::path app = dir_ / "app";
  // Two names that lead to an input without looking like it. Comparing paths as text would miss
  // both, so the files themselves have to be compared.
  fs::create_hard_link(app / "data" / "a.txt", dir_ / "hard-link.txt");
  fs::create_symlink(app / "setup.exe", dir_ / "link.exe");
  // replaced is the file whose bytes would be lost. It differs from the output where the output is
  // a link, another spelling or a directory.
  const struct {
    const char* what;
    fs::path output;
    fs::path replaced;
  } cases[] = {
      {"a file of an input directory", app / "data" / "a.txt", app / "data" / "a.txt"},
      {"the launch file", app / "setup.exe", app / "setup.exe"},
      {"an input file", dir_ / "readme.txt", dir_ / "readme.txt"},
      {"the stub", stub_, stub_},
      {"the stub by another spelling", dir_ / "app" / ".." / "stub.exe", stub_},
      {"a hard link of an input", dir_ / "hard-link.txt", app / "data" / "a.txt"},
      {"a link to the launch file", dir_ / "link.exe", app / "setup.exe"},
      {"an input directory", app / "data", app / "data" / "b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = readFile(c.replaced);
    const Result result =
        run("create --stub " + stub_.string() + " --target-dir '%Temp%\\x' --launch setup.exe -o " +
            c.output.string() + " " + app.string() + " " + (dir_ / "readme.txt").string());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(readFile(c.replaced), before);
    // The temporary file may lie beside the output, and the outputs here are spread over the tree,
    // so all of it is searched.
    for (fs::recursive_directory_iterator it(dir_), end; it != end; ++it)
      EXPECT_NE(it->path().extension(), ".tmp") << it->path();
  }
}

// Names that Windows opens as one file are refused in every script, as the stub refuses them,
// and so is a file where another needs a directory; names Windows keeps apart are packed.
TEST_F(Sfxpack, RefusesNamesThatAreOneFileToWindows) {
  // Case is compared by Windows' rules, not by those of Unicode. Unicode treats the final sigma as
  // a form of sigma and turns the dotless i into I, yet Windows keeps these files apart, so both
  // pairs are packed. The name bin_ merely begins like the directory Bin and must not be taken for
  // it.
  const struct {
    const char* what;
    std::string first;
    std::string second;
    const char* complaint;  // empty: packed
  } cases[] = {
      {"Latin", "\u00c9.txt", "\u00e9.txt", "is already taken by"},
      {"Greek", "\u03a3.txt", "\u03c3.txt", "is already taken by"},
      {"Cyrillic directory", "\u0416/a.txt", "\u0436/A.TXT", "is already taken by"},
      {"fullwidth", "\uff41", "\uff21", "is already taken by"},
      {"file before a directory", "bin", "BIN/x", "needs a directory where"},
      {"directory before a file", "Bin/x", "bin_", ""},
      {"final sigma", "\u03c2.txt", "\u03a3.txt", ""},
      {"dotless i", "\u0131.txt", "I.txt", ""},
  };
  const std::string app = (dir_ / "app").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path first = dir_ / "first";
    const fs::path second = dir_ / "second";
    fs::remove_all(first);
    fs::remove_all(second);
    // The two names come from separate input directories, so that their order in the package
    // follows the command line.
    writeFileIn(first / c.first, "1");
    writeFileIn(second / c.second, "2");
    const Result result =
        run(create("--launch setup.exe " + app + " " + first.string() + " " + second.string()));
    if (*c.complaint == '\0') {
      EXPECT_EQ(result.status, 0) << result.err;
      // A package that was made is removed, as the next refused row expects an empty output
      // directory.
      fs::remove(package());
      continue;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.complaint), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
  // The other order of a file and a directory is refused too.
  fs::remove_all(dir_ / "first");
  writeFileIn(dir_ / "first" / "BIN" / "x", "1");
  writeFileIn(dir_ / "second" / "bin", "2");
  const Result fileAfter = run(create("--launch setup.exe " + (dir_ / "first").string() + " " +
                                      (dir_ / "second" / "bin").string() + " " + app));
  // Here the directory comes first and the file bin second, so the complaint is about the file
  // instead of the directory.
  EXPECT_EQ(fileAfter.status, 1);
  EXPECT_NE(fileAfter.err.find("is a file where"), std::string::npos) << fileAfter.err;
}

// The stub starts a launch file that is absolute by its rule as it is and joins any other to
// its directory: a relative one must then be packaged, compared as Windows compares names.
TEST_F(Sfxpack, LaunchFileIsAbsoluteByTheStubsRuleOrPackaged) {
  const std::string app = (dir_ / "app").string();
  writeFileIn(dir_ / "app" / "\u03c3etup.exe", "MZ");
  for (const char* refused : {"'\\\\server'", "'\\\\\\setup.exe'", "'\\\\?\\C:setup.exe'",
                              "'\\setup.exe'", "'C:setup.exe'", "'..\\setup.exe'"}) {
    SCOPED_TRACE(refused);
    const Result result = run(create(std::string("--launch ") + refused + " " + app));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("neither an absolute path nor among the packaged files"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
  // The first three are absolute and need not be packaged. The others match packaged names
  // regardless of case, with / taken as a separator, and the capital sigma must match the small
  // one.
  for (const char* accepted :
       {"'C:\\Windows\\notepad.exe'", "'\\\\server\\share\\setup.exe'", "'\\\\?\\C:\\x.exe'",
        "SETUP.EXE", "'data/A.TXT'", "'\u03a3ETUP.EXE'"}) {
    SCOPED_TRACE(accepted);
    const Result result = run(create(std::string("--launch ") + accepted + " " + app));
    EXPECT_EQ(result.status, 0) << result.err;
    fs::remove(package());
  }
}

// A package made below sfxpack's checks with names the stub refuses as one file: verify names
// each clash, extract writes nothing.
TEST_F(Sfxpack, VerifyAndExtractJudgeAnExistingTableAsTheStubDoes) {
  SfxConfiguration configuration;
  // Two separate clashes: files 1 and 2 differ in case, and file 4 needs a directory where file 3
  // is a file.
  configuration.files = {{1, L"\u00e9.txt"}, {2, L"\u00c9.txt"}, {3, L"bin"}, {4, L"BIN\\x"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"bin";
  std::vector<NewResource> resources = {{configurationResourceType, configurationResourceName,
                                         compressZlib(writeConfiguration(configuration))}};
  for (std::uint16_t id = 1; id <= 4; ++id)
    resources.push_back({payloadResourceType, id, compressZlib("content")});
  writeFileIn(package(), addResources(readFile(stub_), resources));

  const Result verified = run("verify " + package().string());
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.err.find("file 2 '\u00c9.txt': the same file to Windows as file 1 "
                              "'\u00e9.txt'"),
            std::string::npos)
      << verified.err;
  EXPECT_NE(verified.err.find("file 4 'BIN\\x': needs a directory where file 3 'bin' is a file"),
            std::string::npos)
      << verified.err;

  const fs::path destination = dir_ / "x" / "dest";
  const Result extracted = run("extract " + package().string() + " " + destination.string());
  EXPECT_EQ(extracted.status, 1);
  // verify lists every clash it finds, while extract stops at the first with one line.
  EXPECT_EQ(std::count(extracted.err.begin(), extracted.err.end(), '\n'), 1) << extracted.err;
  EXPECT_NE(extracted.err.find("file 2 '\u00c9.txt': the same file"), std::string::npos)
      << extracted.err;
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

namespace {

// A package made below sfxpack's checks: the configuration as it is, and one payload resource
// for each resource the IDs name (their low 16 bits).
std::string packageImage(const std::string& stub, const SfxConfiguration& configuration) {
  std::vector<NewResource> resources = {{configurationResourceType, configurationResourceName,
                                         compressZlib(writeConfiguration(configuration))}};
  // Two IDs can share their low 16 bits: 65541 is 65536 + 5 and names resource 5, as does ID 5.
  // The set keeps that resource from being added twice, so the image itself is well formed and the
  // clash lies in the table alone.
  std::set<std::uint16_t> named;
  for (const auto& entry : configuration.files) {
    const auto resourceId = static_cast<std::uint16_t>(entry.first & 0xFFFF);
    if (named.insert(resourceId).second)
      resources.push_back({payloadResourceType, resourceId, compressZlib("content")});
  }
  return addResources(stub, resources);
}

}  // namespace

// A package made below sfxpack's checks with a relative log verifies as faulty, the fault coded
// for verify --json.
TEST_F(Sfxpack, VerifyReportsARelativeLogPath) {
  for (const wchar_t* path : {L"logs\\setup.log", L"%Temp%\\setup.log"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
    PackageOptions options;
    options.logPath = path;
    // The options go into the stub first, since packageImage adds just the configuration and the
    // payload.
    const std::string stub =
        addResources(readFile(stub_),
                     {{optionsResourceType, optionsResourceName, writePackageOptions(options)}});
    const std::string image =
        packageImage(stub, SfxConfiguration{{{1, L"setup.exe"}}, L"%Temp%\\x", L"setup.exe"});
    const std::vector<std::string> faults = verifyPackage(PackageResources(image));
    // The path that starts with a reference is the control: the same image with an absolute log
    // must have no fault.
    if (path[0] == L'%') {
      EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    } else {
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0].rfind("log 'logs\\setup.log': not absolute: a log's path starts", 0), 0u)
          << faults[0];
      EXPECT_EQ(packageFaults(PackageResources(image)).at(0).code, "relative-log");
    }
  }
}

// Verify applies every rule create applies to a configuration, and the stub's table check: a
// package made below sfxpack's checks that create would refuse never verifies as OK, and one it
// would make does. Extract writes nothing of a table the stub refuses.
TEST_F(Sfxpack, VerifyRefusesEveryConfigurationCreateRefuses) {
  using Files = std::map<std::uint32_t, std::wstring>;
  const Files plain = {{1, L"setup.exe"}, {2, L"data\\a.txt"}};
  const std::string a256(256, 'a');
  // Each row carries the complete list of faults in the order verify prints them, the target
  // directory before the launch file. The rows in pairs, such as 255 and 256 units or IDs 6 and
  // 65541, stand on the two sides of one rule.
  const struct {
    const char* what;
    Files files;
    std::wstring target;
    std::wstring launch;
    std::vector<std::string> faults;  // empty: OK
  } cases[] = {
      {"as create makes it", plain, L"%Temp%\\My App", L"setup.exe", {}},
      {"launch file packaged by Windows' case and separator",
       plain,
       L"%Temp%\\x",
       L"DATA/A.TXT",
       {}},
      {"launch file absolute", plain, L"%Temp%\\x", L"C:\\Windows\\notepad.exe", {}},
      {"launch file relative and not packaged",
       plain,
       L"%Temp%\\x",
       L"other.exe",
       {"launch file 'other.exe': neither an absolute path nor among the packaged files"}},
      {"launch file relative to the root",
       plain,
       L"%Temp%\\x",
       L"\\setup.exe",
       {"launch file '\\setup.exe': neither an absolute path nor among the packaged files"}},
      {"target directory a drive root",
       plain,
       L"C:\\",
       L"setup.exe",
       {"target directory 'C:\\': no fit target: it is a drive root, not a folder of its own"}},
      {"target directory the temporary folder",
       plain,
       L"%TEMP%\\",
       L"setup.exe",
       {"target directory '%TEMP%\\': no fit target: it is the folder %TEMP% itself, not a folder "
        "of its own in it"}},
      {"target directory empty",
       plain,
       L"",
       L"setup.exe",
       {"target directory '': no fit target: it is empty"}},
      {"target directory and launch file both unfit",
       plain,
       L"x",
       L"other.exe",
       {"target directory 'x': no fit target: it is relative",
        "launch file 'other.exe': neither an absolute path nor among the packaged files"}},
      {"a name part of 255 units",
       {{1, L"setup.exe"}, {2, L"data\\" + std::wstring(255, L'a')}},
       L"%Temp%\\x",
       L"setup.exe",
       {}},
      {"a name part of 256 units",
       {{1, L"setup.exe"}, {2, L"data\\" + std::wstring(256, L'a')}},
       L"%Temp%\\x",
       L"setup.exe",
       {"file 2 'data\\" + a256 + "': the name part '" + a256 +
        "' is 256 UTF-16 code units long; Windows allows at most 255"}},
      {"IDs 5 and 6", {{5, L"setup.exe"}, {6, L"b.txt"}}, L"%Temp%\\x", L"setup.exe", {}},
      {"IDs 5 and 65541",
       {{5, L"setup.exe"}, {65541, L"b.txt"}},
       L"%Temp%\\x",
       L"setup.exe",
       {"file 65541 'b.txt': shares the SFXFILE resource 5 with file 5 'setup.exe' (the stub "
        "takes only the low 16 bits of an ID)"}},
  };
  const std::string stub = readFile(stub_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = packageImage(stub, SfxConfiguration{c.files, c.target, c.launch});
    EXPECT_EQ(verifyPackage(PackageResources(image)), c.faults);
    writeFileIn(package(), image);
    const Result verified = run("verify " + package().string());
    std::string expected;
    // Rebuilds the whole of stderr from the fault list, so an extra or a missing line fails the
    // test as surely as a wrong one.
    for (const std::string& fault : c.faults)
      expected += "sfxpack: " + package().string() + ": " + fault + "\n";
    EXPECT_EQ(verified.err, expected);
    EXPECT_EQ(verified.status, c.faults.empty() ? 0 : 1);
    EXPECT_EQ(verified.out, c.faults.empty() ? package().string() + ": OK\n" : "");
    // Only faults of the file table concern extract, as it writes to the directory it is given and
    // launches nothing. Rows about the target or the launch file end here.
    if (c.faults.empty() || c.faults[0].rfind("file ", 0) != 0) continue;
    const fs::path destination = dir_ / "x" / "dest";
    const Result extracted = run("extract " + package().string() + " " + destination.string());
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err, "sfxpack: " + package().string() + ": " + c.faults[0] + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "x"));
  }

  // A table can hold one name per ID: one stored twice makes the configuration malformed.
  std::string archive = writeConfiguration(SfxConfiguration{plain, L"%Temp%\\x", L"setup.exe"});
  // The bytes are the stored entry of file 2: its ID in 32 bits, the length 10 of data\a.txt and
  // the first letter of the name. The length and the letter make it unlikely that the search hits
  // some other 2.
  const std::string second = std::string("\x02\0\0\0\x0A\0\0\0d", 9);
  ASSERT_NE(archive.find(second), std::string::npos);
  // Turning the ID into 1 gives two entries with the same ID, which a map in memory could not hold
  // and writeConfiguration therefore cannot produce.
  archive[archive.find(second)] = '\x01';
  const std::string image = addResources(
      stub, {{configurationResourceType, configurationResourceName, compressZlib(archive)},
             {payloadResourceType, std::uint16_t{1}, compressZlib("content")}});
  EXPECT_EQ(verifyPackage(PackageResources(image)),
            std::vector<std::string>{"configuration: input stream error-file ID 1 stored twice"});

  // The stub's rules too: an image that is no GUI program, as create would refuse for a stub.
  std::string console = packageImage(stub, SfxConfiguration{plain, L"%Temp%\\x", L"setup.exe"});
  // Offset 0x3C of the file holds the position of the PE header. Two of its four bytes are read,
  // enough for a header in the first 64 KiB.
  const std::size_t peHeader = static_cast<unsigned char>(console[0x3C]) |
                               static_cast<std::size_t>(static_cast<unsigned char>(console[0x3D]))
                                   << 8;
  console[peHeader + 24 + 68] = 3;  // the optional header's Subsystem: the console
  EXPECT_EQ(
      verifyPackage(PackageResources(console)),
      std::vector<std::string>{"image: not a Windows GUI program (subsystem 3), not the stub"});
}

// A log where each run makes its directory and removes it again, or at a directory on its way,
// is refused by create and found by verify, compared as Windows compares names; a reference that
// not every Windows machine defines is warned of by both, and the package is made and verifies.
TEST_F(Sfxpack, ALogInsideTheTargetIsRefusedAndUndefinedReferencesWarnedOf) {
  const fs::path listing = stubListing("listing.exe", "unattended\nsetup-args\ntitle\nlog\n");
  // Starts with the quote that closes the target directory in each message, so the rows below end
  // without one.
  const std::string outside =
      "': each run makes that directory and removes it again, so the log must be a file outside "
      "it and none of the directories on its way";
  // The first log has the target's text as its beginning but is a file beside it, so a plain
  // prefix comparison would refuse it wrongly. The others are a packaged file under another case,
  // a file inside the target and the directory above it.
  const struct {
    const char* log;
    std::string error;  // empty: made
  } logs[] = {
      {"'%Temp%\\My App.log'", ""},
      {"'%TEMP%\\my app\\SETUP.EXE'",
       "--log: '%TEMP%\\my app\\SETUP.EXE' is the package's file 'setup.exe' in the target "
       "directory '%Temp%\\My App" +
           outside},
      {"'%Temp%\\My App\\setup.log'",
       "--log: '%Temp%\\My App\\setup.log' lies inside the target directory '%Temp%\\My App" +
           outside},
      {"'%Temp%'",
       "--log: '%Temp%' is a directory that holds the target directory '%Temp%\\My App" + outside},
  };
  for (const auto& c : logs) {
    SCOPED_TRACE(c.log);
    const Result made = packFrom(listing, std::string("--log ") + c.log);
    EXPECT_EQ(made.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(made.err, c.error.empty() ? "" : "sfxpack: " + c.error + "\n");
    EXPECT_EQ(fs::exists(package()), c.error.empty());
  }

  const std::string undefined =
      " is not a variable that every Windows machine defines; where it is undefined, the "
      "reference stays in the path as written\n";
  const Result warned = run("create --stub " + listing.string() +
                            " --target-dir '%Company%\\My App' --log '%Temp%\\%USERNAME%.log' -o " +
                            package().string() + " --launch setup.exe " + (dir_ / "app").string());
  // An undefined reference is a matter of the machine the package runs on, so create warns and
  // still writes the package. %Temp% in the same log path draws no warning.
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err,
            "sfxpack: warning: --target-dir '%Company%\\My App': %Company%" + undefined +
                "sfxpack: warning: --log '%Temp%\\%USERNAME%.log': %USERNAME%" + undefined);
  const Result verified = run("verify " + package().string());
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out, package().string() + ": OK\n");
  const std::string warning = "sfxpack: " + package().string() + ": warning: ";
  // verify repeats the warnings on stderr while stdout says OK and the exit code stays 0.
  EXPECT_EQ(verified.err, warning + "target directory '%Company%\\My App': %Company%" + undefined +
                              warning + "log '%Temp%\\%USERNAME%.log': %USERNAME%" + undefined);
  writeFileIn(dir_ / "verified.json", run("verify --json " + package().string()).out);
  // Python prints a string that contains single quotes between double quotes and doubles its
  // backslashes. The final line break of the shared text is cut off, since the JSON holds each
  // warning without it.
  EXPECT_EQ(runProgram(SFX_PYTHON3,
                       "-c 'import json, sys\n"
                       "print(json.load(open(sys.argv[1]))[\"packages\"][0][\"warnings\"])' " +
                           (dir_ / "verified.json").string())
                .out,
            "[\"target directory \'%Company%\\\\My App\': %Company%" +
                undefined.substr(0, undefined.size() - 1) +
                "\", \"log \'%Temp%\\\\%USERNAME%.log\': %USERNAME%" +
                undefined.substr(0, undefined.size() - 1) + "\"]\n");

  // A package made below create's checks, with its log inside its target.
  PackageOptions options;
  // The target is written %TEMP%\X and the log %Temp%\x\Logs, so the log is found inside only if
  // case is ignored in the variable and in the folder name.
  options.logPath = L"%Temp%\\x\\Logs\\setup.log";
  const SfxConfiguration configuration{{{1, L"setup.exe"}}, L"%TEMP%\\X", L"setup.exe"};
  writeFileIn(
      package(),
      addResources(readFile(stub_),
                   {{configurationResourceType, configurationResourceName,
                     compressZlib(writeConfiguration(configuration))},
                    {payloadResourceType, std::uint16_t{1}, compressZlib("content")},
                    {optionsResourceType, optionsResourceName, writePackageOptions(options)}}));
  const Result faulty = run("verify " + package().string());
  EXPECT_EQ(faulty.status, 1);
  EXPECT_EQ(faulty.err, "sfxpack: " + package().string() +
                            ": log '%Temp%\\x\\Logs\\setup.log' lies inside the target directory "
                            "'%TEMP%\\X" +
                            outside + "\n");
  const std::vector<PackageFault> faults = packageFaults(PackageResources(readFile(package())));
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].code, "log-in-target");
}

// The package carries the product's icon, version information and execution level as an
// independent PE reader sees them, and list shows them beside each file's two sizes.
TEST_F(Sfxpack, PackageShowsTheProductNotTheStub) {
  // Replaces the fixture's manifest with one that has an execution level, because the level is
  // rewritten in place and a manifest without that element is refused.
  writeFileIn(stub_,
              addResources(peFixture(), {{std::uint16_t{24}, std::uint16_t{1},
                                          "<requestedExecutionLevel level='asInvoker'/>", 1033}}));
  writeFileIn(dir_ / "product.ico", icon_fixture::iconFile());
  // 40 bytes hold the whole directory of two entries, which ends at 38, and 2 bytes of the first
  // image. The fault is therefore the image's place, not a truncated directory.
  writeFileIn(dir_ / "bad.ico", icon_fixture::iconFile().substr(0, 40));
  const std::string product =
      "--icon " + (dir_ / "product.ico").string() +
      " --product-name 'Ωmega Suite' --product-version=3.1.4 --file-version 3.1.4.15"
      " --company ACME --description 'Ωmega setup' --copyright '© 2026 ACME'"
      " --execution-level=requireAdministrator --launch setup.exe ";
  const Result bad = run(create(product + "--icon=x " + (dir_ / "app").string()));
  // A repeated option is a usage error and ends the run before either icon is read; the file named
  // x does not exist.
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--icon is given more than once"), std::string::npos) << bad.err;
  const Result badIcon = run(create("--icon " + (dir_ / "bad.ico").string() +
                                    " --launch setup.exe " + (dir_ / "app").string()));
  EXPECT_EQ(badIcon.status, 1);
  EXPECT_EQ(std::count(badIcon.err.begin(), badIcon.err.end(), '\n'), 1) << badIcon.err;
  EXPECT_NE(badIcon.err.find("bad.ico: icon image 1: lies outside the file"), std::string::npos)
      << badIcon.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));

  const Result made = run(create(product + (dir_ / "app").string()));
  ASSERT_EQ(made.status, 0) << made.err;
  // The script stands between double quotes for the shell, which is why the double quotes inside
  // it are escaped. It must not contain a dollar sign or a backquote, as the shell would expand
  // them.
  const std::string command = std::string(SFX_PYTHON3) + R"( -c "
import pefile, sys
pe = pefile.PE(sys.argv[1])
print('checksum', pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum())
fixed = pe.VS_FIXEDFILEINFO[0]
print('fixed %x %x %x %x' % (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
                             fixed.ProductVersionLS))
for info in pe.FileInfo[0]:
  for table in getattr(info, 'StringTable', []):
    for key, value in table.entries.items():
      print('string %s %s=%s' % (table.LangID.decode(), key.decode(), value.decode()))
  for var in getattr(info, 'Var', []):
    print('var', var.entry)
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
  for n in t.directory.entries:
    for l in n.directory.entries:
      data = pe.get_data(l.data.struct.OffsetToData, l.data.struct.Size)
      if t.id == 14:
        count = int.from_bytes(data[4:6], 'little')
        for i in range(count):
          e = data[6 + 14 * i: 20 + 14 * i]
          print('group %d %d %d id %d' % (e[0] or 256, e[1] or 256, int.from_bytes(e[8:12], 'little'), int.from_bytes(e[12:14], 'little')))
      if t.id == 3:
        print('icon %d %d' % (n.id, len(data)))
      if t.id == 24:
        print('manifest', b\"level='requireAdministrator'\" in data)
" )" + package().string() + " >" +
                              (dir_ / "pefile.txt").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string seen = readFile(dir_ / "pefile.txt");
  const std::string bitmap = std::to_string(icon_fixture::bitmapImage(32).size());
  const std::string png = std::to_string(icon_fixture::pngImage(256).size());
  // Each half of a fixed version packs two parts into 32 bits: 3.1 is 0x30001 and 4.15 is 0x4000f,
  // while 3.1.4 ends in 0x40000. The group lines must name the IDs under which the icon lines list
  // images of the same size.
  for (const std::string& line :
       {std::string("checksum True"), std::string("fixed 30001 4000f 30001 40000"),
        std::string("string 040904B0 ProductName=Ωmega Suite"),
        std::string("string 040904B0 ProductVersion=3.1.4"),
        std::string("string 040904B0 FileVersion=3.1.4.15"),
        std::string("string 040904B0 CompanyName=ACME"),
        std::string("string 040904B0 FileDescription=Ωmega setup"),
        std::string("string 040904B0 LegalCopyright=© 2026 ACME"),
        std::string("string 040904B0 OriginalFilename=package.exe"),
        std::string("string 040904B0 InternalName=package"),
        std::string("Translation': '0x0409 0x04b0'}"), "group 32 32 " + bitmap + " id 1",
        "group 256 256 " + png + " id 2", "icon 1 " + bitmap, "icon 2 " + png,
        std::string("manifest True")})
    EXPECT_NE(seen.find(line + "\n"), std::string::npos) << line << "\n" << seen;
  EXPECT_EQ(seen.find("sfx-stub"), std::string::npos) << seen;

  const Result listed = run("list " + package().string());
  ASSERT_EQ(listed.status, 0) << listed.err;
  // 70013 is 5 + 70000 + 8. The compressed sizes 92 and 127 are what the default level makes of
  // these contents, so they change if the level or the compression library does.
  for (const char* line :
       {"ProductName: Ωmega Suite\n", "FileVersion: 3.1.4.15\n", "icon: 32x32 256x256\n",
        "execution level: requireAdministrator\n", "     ID      original    compressed  name\n",
        "      2         70000            92  data\\b.bin\n",
        "  total         70013           127  3 files\n"})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  EXPECT_NE(listed.out.find("3 files\n"), std::string::npos) << listed.out;
}

// Without --stub, create takes the stub installed with sfxpack: ../share/sfx-stub/sfxstub.exe
// from the directory sfxpack really is in, links resolved. Else the stub that a build tree's
// note beside sfxpack names, relative to the note or absolute. --stub overrides both, and with
// none found the error names every place looked at.
TEST_F(Sfxpack, WithoutStubTakesTheInstalledOneElseTheBuildTreesOne) {
  const fs::path prefix = dir_ / "prefix";
  const fs::path sfxpack = prefix / "bin" / "sfxpack";
  fs::create_directories(sfxpack.parent_path());
  // A copy and not a link, because the search starts from the directory the program really is in;
  // a link would lead back to the build tree.
  fs::copy_file(SFXPACK, sfxpack);
  fs::permissions(sfxpack, fs::owner_all);
  fs::create_directories(dir_ / "elsewhere");
  // Has no stub or note beside it, so the run through it succeeds only if the link is resolved
  // first.
  fs::create_symlink(sfxpack, dir_ / "elsewhere" / "sfxpack");
  const fs::path installed = prefix / "share" / "sfx-stub" / "sfxstub.exe";
  const fs::path built = prefix / "build" / "stub.exe";
  const fs::path note = prefix / "bin" / "sfxpack-stub.txt";
  // Stubs told apart by their manifests.
  const auto writeStub = [](const fs::path& path, const std::string& mark) {
    writeFileIn(path, addResources(peFixture(), {{std::uint16_t{24}, std::uint16_t{1},
                                                  "<" + mark + "/>", 1033}}));
  };
  const std::string given = (dir_ / "given.exe").string();
  writeStub(given, "given");

  // The note may end in CR LF or LF, and neither belongs to the path. An installed stub wins over
  // the note, --stub wins over both, and the last row shows that the path from the note is
  // reported as joined, without being tidied.
  const struct {
    const char* what;
    bool haveInstalled;
    bool haveBuilt;
    std::string note;  // empty: no note
    fs::path program;
    std::string stubOption;
    std::string mark;   // of the stub the package is made from
    std::string error;  // or the error, when none is found
  } cases[] = {
      {"installed", true, false, "", sfxpack, "", "installed", ""},
      {"installed, called through a link elsewhere", true, false, "",
       dir_ / "elsewhere" / "sfxpack", "", "installed", ""},
      {"built, by a relative note", false, true, "../build/stub.exe\r\n", sfxpack, "", "built", ""},
      {"built, by an absolute note", false, true, built.string() + "\n", sfxpack, "", "built", ""},
      {"installed before built", true, true, "../build/stub.exe\n", sfxpack, "", "installed", ""},
      {"given before installed", true, false, "", sfxpack, "--stub " + given, "given", ""},
      {"none", false, false, "", sfxpack, "", "",
       "no stub at " + installed.string() + "; give one with --stub STUB.exe\n"},
      {"none, the note naming a missing stub", false, false, "../build/stub.exe\n", sfxpack, "", "",
       "no stub at " + installed.string() + ", nor at " +
           (prefix / "bin" / "../build/stub.exe").string() + "; give"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows differ in which of these files exist, so all are removed before each one; removing
    // a file that is not there is no error.
    fs::remove(installed);
    fs::remove(built);
    fs::remove(note);
    fs::remove(package());
    if (c.haveInstalled) writeStub(installed, "installed");
    if (c.haveBuilt) writeStub(built, "built");
    if (!c.note.empty()) writeFileIn(note, c.note);

    const Result made = runProgram(
        c.program, createWith(c.stubOption, "--launch setup.exe " + (dir_ / "app").string()));
    if (!c.error.empty()) {
      EXPECT_EQ(made.status, 1);
      EXPECT_NE(made.err.find(c.error), std::string::npos) << made.err;
      EXPECT_FALSE(fs::exists(package()));
      continue;
    }
    ASSERT_EQ(made.status, 0) << made.err;
    const PackageResources resources(readFile(package()));
    const std::optional<ResourceBytes> manifest =
        resources.find(std::uint16_t{24}, std::uint16_t{1});
    ASSERT_TRUE(manifest);
    // The manifest was carried over from the stub, so it tells which of the stubs was used.
    EXPECT_EQ(std::string(manifest->data, manifest->size), "<" + c.mark + "/>");
  }
}

// list --json and verify --json as programs read them: every field of the README's schema, by
// jq and by Python's own JSON reader, from a package with every product option.
TEST_F(Sfxpack, JsonOfAPackageReadsBackWithEveryField) {
  // The stub lists the options this package uses and has a manifest with an execution level to
  // rewrite.
  writeFileIn(stub_,
              addResources(peFixture(), {{std::uint16_t{24}, std::uint16_t{1},
                                          "<requestedExecutionLevel level='asInvoker'/>", 1033},
                                         {optionNamesResourceType, optionNamesResourceName,
                                          "unattended\nsetup-args\ntitle\nlog\n"}}));
  writeFileIn(dir_ / "product.ico", icon_fixture::iconFile());
  const Result made =
      run(create("--icon " + (dir_ / "product.ico").string() +
                 " --product-name 'Ωmega' --product-version 3.1 --company ACME --unattended"
                 " --setup-args '/S /D=C:\\Ωmega'"
                 " --execution-level highestAvailable --launch setup.exe " +
                 (dir_ / "app").string()));
  ASSERT_EQ(made.status, 0) << made.err;
  const PackageResources resources(readFile(package()));
  // Expected compressed sizes are read from the package itself, so the test does not depend on how
  // well the data compress.
  const auto compressed = [&](std::uint16_t id) {
    return std::to_string(resources.find(payloadResourceType, id)->size);
  };

  const std::string filter =
      ".schema, (.packages[] | .path, .targetDirectory, .launchFile, .unattended,"
      " .options.unattended, .options.setupArguments, .options.title, .options.log,"
      " .options.threads,"
      " .version.fileVersion, .version.productVersion,"
      " .version.strings.ProductName, .version.strings.OriginalFilename,"
      " (.icons | map(\"\\(.width)x\\(.height)\") | join(\" \")), .executionLevel,"
      " (.files[] | \"\\(.id) \\(.name) \\(.compressedSize) \\(.originalSize) \\(.stream)"
      " \\(.verdict) \\(.faults)\"),"
      " (.totals | \"\\(.files) \\(.compressedSize) \\(.originalSize)\"), .verdict, .faults)";
  // Both commands must agree on everything up to the files. No title was given, so it is the
  // product name; log and threads are null because they were not set; the fixed file version
  // follows the product version 3.1.
  const std::string common = "2\n" + package().string() +
                             "\n%Temp%\\My App\nsetup.exe\ntrue\ntrue\n"
                             "/S /D=C:\\Ωmega\nΩmega\nnull\nnull\n3.1.0.0\n3.1.0.0\nΩmega\n"
                             "package.exe\n32x32 256x256\nhighestAvailable\n";
  const std::uint64_t compressedTotal =
      std::stoull(compressed(1)) + std::stoull(compressed(2)) + std::stoull(compressed(3));
  // list does not judge, so its verdicts and faults are null. verify has judged and found nothing,
  // which is "ok" with an empty list. A reader can thus tell "not checked" from "no fault".
  const struct {
    const char* command;
    std::string files;  // the lines of the files and what follows them
  } cases[] = {
      {"list", "1 data\\a.txt " + compressed(1) + " 5 ok null null\n2 data\\b.bin " +
                   compressed(2) + " 70000 ok null null\n3 setup.exe " + compressed(3) +
                   " 8 ok null null\n3 " + std::to_string(compressedTotal) +
                   " 70013\nnull\nnull\n"},
      {"verify", "1 data\\a.txt " + compressed(1) + " 5 ok ok []\n2 data\\b.bin " + compressed(2) +
                     " 70000 ok ok []\n3 setup.exe " + compressed(3) + " 8 ok ok []\n3 " +
                     std::to_string(compressedTotal) + " 70013\nok\n[]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Result printed = run(std::string(c.command) + " --json " + package().string());
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    writeFileIn(dir_ / "document.json", printed.out);
    const Result read =
        runProgram("jq", "-r " + quoted(filter) + " " + (dir_ / "document.json").string());
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, common + c.files);
    // A second reader with its own parser, in case jq lets something pass that is not valid JSON.
    const Result tool =
        runProgram(SFX_PYTHON3, "-m json.tool " + (dir_ / "document.json").string());
    EXPECT_EQ(tool.status, 0) << tool.err;
  }
}

// Missing and damaged streams, each fault beside the files it concerns, and a file that is no
// package.
TEST_F(Sfxpack, JsonTellsEveryFaultByTheFilesItConcerns) {
  SfxConfiguration configuration;
  configuration.files = {{1, L"a.txt"}, {2, L"b.txt"}, {3, L"c.txt"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"a.txt";
  std::string badTrailer = compressZlib("content of a");
  badTrailer.back() ^= 1;
  const std::string good = compressZlib("c");
  // One file of each kind: 1 has a damaged stream, 2 has no resource and 3 is in order.
  const std::string image =
      addResources(readFile(stub_), {{configurationResourceType, configurationResourceName,
                                      compressZlib(writeConfiguration(configuration))},
                                     {payloadResourceType, std::uint16_t{1}, badTrailer},
                                     {payloadResourceType, std::uint16_t{3}, good}});
  writeFileIn(package(), image);
  const std::vector<std::string> texts = verifyPackage(PackageResources(image));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "file 2 'b.txt': no SFXFILE resource with its ID");
  // rfind with position 0 matches at the start alone, so this is a test of the prefix; what the
  // inflater adds after it is left open.
  EXPECT_EQ(texts[1].rfind("resource SFXFILE/1: the compressed data is not valid", 0), 0u)
      << texts[1];
  writeFileIn(dir_ / "notpe.exe", "not a PE image");

  const Result listed = run("list --json " + package().string());
  EXPECT_EQ(listed.status, 1) << listed.err;
  writeFileIn(dir_ / "listed.json", listed.out);
  const Result sizes = runProgram(
      "jq", "-r " +
                quoted(".packages[0].files[] | \"\\(.id) \\(.compressedSize) \\(.originalSize) "
                       "\\(.stream)\"") +
                " " + (dir_ / "listed.json").string());
  // The compressed size of a damaged stream is known, but its original size is not. A missing
  // stream has neither.
  EXPECT_EQ(sizes.out, "1 " + std::to_string(badTrailer.size()) + " null damaged\n" +
                           "2 null null missing\n3 " + std::to_string(good.size()) + " 1 ok\n");

  // An unreadable input has no faults or files in its object. The // [] stands in for them, so one
  // filter serves both documents.
  const std::string faults =
      ".packages[] | .verdict, (.faults // [] | map(.code) | join(\" \")), .error.code,"
      " .error.message, (.files // [] | .[] | \"\\(.id) \\(.verdict) \\(.faults |"
      " map(.message) | join(\"; \"))\")";
  const struct {
    fs::path package;
    int status;
    std::string read;
  } cases[] = {
      {package(), 1,
       "faulty\nmissing-stream damaged-stream\nnull\nnull\n1 faulty " + texts[1] + "\n2 faulty " +
           texts[0] + "\n3 ok \n"},
      {dir_ / "notpe.exe", 3,
       "unreadable\n\nnot-a-pe\n" + (dir_ / "notpe.exe").string() +
           ": not a PE image: no MZ header\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    const Result verified = run("verify --json " + c.package.string());
    EXPECT_EQ(verified.status, c.status);
    EXPECT_EQ(verified.err, "");
    writeFileIn(dir_ / "verified.json", verified.out);
    const Result read =
        runProgram("jq", "-r " + quoted(faults) + " " + (dir_ / "verified.json").string());
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, c.read);
  }
}

// Names that differ only where one holds a lone surrogate and another U+FFFD are two names:
// JSON carries the surrogate as its escape. (jq 1.6 refuses such escapes; Python reads them.)
TEST_F(Sfxpack, JsonKeepsNamesWithLoneSurrogatesApart) {
  SfxConfiguration configuration;
  // Each wchar_t holds one UTF-16 unit. Names 1 and 3 contain half of a surrogate pair, name 2 the
  // replacement character itself, and name 4 is the valid pair for U+10FFFF.
  configuration.files = {{1, std::wstring{L'n', wchar_t(0xD800), L'.', L't'}},
                         {2, std::wstring{L'n', wchar_t(0xFFFD), L'.', L't'}},
                         {3, std::wstring{L'n', wchar_t(0xDFFF), L'.', L't'}},
                         {4, std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}}};
  configuration.targetDirectory =
      std::wstring{L'%', L'T', L'M', L'P', L'%', L'\\', wchar_t(0xDC01)};
  // An absolute launch file keeps the unusual names out of the launch check.
  configuration.launchFile = L"C:\\x.exe";
  std::vector<NewResource> added = {{configurationResourceType, configurationResourceName,
                                     compressZlib(writeConfiguration(configuration))}};
  for (std::uint16_t id = 1; id <= 4; ++id)
    added.push_back({payloadResourceType, id, compressZlib("n")});
  writeFileIn(package(), addResources(readFile(stub_), added));

  const Result listed = run("list --json " + package().string());
  EXPECT_EQ(listed.status, 0) << listed.err;
  // A lone surrogate appears as an escape, since UTF-8 has no encoding for it. The replacement
  // character and the valid pair appear as their UTF-8 bytes.
  for (const char* name : {"n\\uD800.t", "n\xEF\xBF\xBD.t", "n\\uDFFF.t", "\xF4\x8F\xBF\xBF"})
    EXPECT_NE(listed.out.find("\"name\":\"" + std::string(name) + "\""), std::string::npos)
        << name << "\n"
        << listed.out;
  writeFileIn(dir_ / "listed.json", listed.out);
  // ascii() escapes everything outside ASCII, so names that look alike on a terminal still differ
  // in the output.
  const Result names =
      runProgram(SFX_PYTHON3, "-c " +
                                  quoted("import json, sys\n"
                                         "p = json.load(open(sys.argv[1]))['packages'][0]\n"
                                         "print(ascii(p['targetDirectory']))\n"
                                         "for f in p['files']: print(f['id'], ascii(f['name']))") +
                                  " " + (dir_ / "listed.json").string());
  ASSERT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(
      names.out,
      "'%TMP%\\\\\\udc01'\n1 'n\\ud800.t'\n2 'n\\ufffd.t'\n3 'n\\udfff.t'\n4 '\\U0010ffff'\n");
}

// A whole command line from a response file, names with blanks and quotes as they are, and
// inputs placed under names of one's choosing; those names are judged as every packaged name.
TEST_F(Sfxpack, ResponseFileAndChosenNamesMakeThePackage) {
  writeFileIn(dir_ / "my app" / "my 'setup'.exe", "MZ");
  // Each line is one argument as it stands: blanks and quotes need no escaping, a line starting
  // with # is skipped, and CR LF is not part of the value.
  writeFileIn(dir_ / "args.txt",
              "create\r\n# the stub of the test\r\n--stub\r\n" + stub_.string() +
                  "\r\n--target-dir\r\n%Temp%\\My App\r\n" +
                  "--launch\r\nbin/my 'setup'.exe\r\n-o\r\n" + package().string() +
                  "\r\n--as\r\nbin\r\n" + (dir_ / "my app").string() +
                  "\r\n--as\r\ndocs/read me.txt\r\n" + (dir_ / "readme.txt").string() + "\r\n");
  // Arguments from the file and from the command line are joined in order, so a.txt becomes the
  // last input and gets ID 3. Without --as it keeps just its own file name.
  const Result made = run(quoted("@" + (dir_ / "args.txt").string()) + " " +
                          quoted((dir_ / "app" / "data" / "a.txt").string()));
  ASSERT_EQ(made.status, 0) << made.err;
  const SfxConfiguration configuration =
      packageConfiguration(PackageResources(readFile(package())));
  EXPECT_EQ(configuration.files,
            (std::map<std::uint32_t, std::wstring>{
                {1, L"bin\\my 'setup'.exe"}, {2, L"docs\\read me.txt"}, {3, L"a.txt"}}));
  EXPECT_EQ(configuration.targetDirectory, L"%Temp%\\My App");
  EXPECT_EQ(configuration.launchFile, L"bin\\my 'setup'.exe");  // separators as the names have them

  const std::string readme = (dir_ / "readme.txt").string();
  const std::string app = (dir_ / "app").string();
  // Messages show the name as the package would record it, with backslashes, while the command
  // gives it with slashes. With --as . the dot becomes the first component of every name below the
  // directory.
  const struct {
    const char* what;
    std::string inputs;
    std::string complaint;
  } cases[] = {
      {"a stream", "--as a:b " + readme, "the name 'a:b' is not a safe Windows file name"},
      {"climbing out", "--as ../up.txt " + readme, "the name '..\\up.txt' is not a safe"},
      {"a device", "--as 'docs/con.txt' " + readme, "the name 'docs\\con.txt' is not a safe"},
      {"a directory's files below a dot", "--as . " + app, "the name '.\\data\\a.txt' is not"},
      {"a name taken", app + " --as SETUP.EXE " + readme,
       "the name 'SETUP.EXE' is already taken by " + app + "/setup.exe"},
      {"a part too long", "--as " + std::string(256, 'x') + " " + readme,
       "has the part '" + std::string(256, 'x') + "' of 256 UTF-16 code units"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(package());
    // The shell makes one backslash of two, so the launch file is C:\x.exe. Being absolute it need
    // not be packaged, and the chosen name is the only fault.
    const Result refused = run(create("--launch C:\\\\x.exe " + c.inputs));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_NE(refused.err.find(c.complaint), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

// Each version text alone at the longest the record's 16-bit lengths take and one unit past it,
// then all of them together: at the bound the package holds every text whole as pefile reads
// it, past it create refuses, naming the option and the bound, and writes nothing.
TEST_F(Sfxpack, VersionTextsUpToTheRecordsBound) {
  using Field = VersionTextField;
  const Field& product = productNameField;
  const Field& company = companyField;
  const Field& description = descriptionField;
  const Field& copyright = copyrightField;
  const auto longest = [](const std::vector<const Field*>& given) {
    return longestVersionTexts(given, L"package.exe");
  };
  // Prints the record's size, then for each string its key, its length and whether it consists of
  // x alone. This tells a text that was cut or mixed up without printing tens of thousands of
  // characters.
  const std::string pefile = std::string(SFX_PYTHON3) + R"( -c "
import pefile, sys
pe = pefile.PE(sys.argv[1])
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
  if t.id == 16:
    for n in t.directory.entries:
      for l in n.directory.entries:
        print('size', l.data.struct.Size)
for info in pe.FileInfo[0]:
  for table in getattr(info, 'StringTable', []):
    for key, value in table.entries.items():
      print(key.decode(), len(value.decode()), value.decode().strip('x') == '')
" )";
  // With all four texts given, each can be about a quarter as long, because they share the one
  // length field of the record.
  const std::vector<std::vector<const Field*>> cases = {
      {&product},
      {&company},
      {&description},
      {&copyright},
      {&product, &company, &description, &copyright}};
  for (const auto& given : cases) {
    const std::size_t bound = longest(given);
    SCOPED_TRACE(std::string(given[0]->option) + " of " + std::to_string(given.size()) + ", " +
                 std::to_string(bound) + " units each");
    // A guard on the helper: a bound that came out far too small would let both lengths pass
    // through create without testing the limit.
    ASSERT_GT(bound, 8000u);
    for (const std::size_t length : {bound, bound + 1}) {
      std::string options;
      for (const Field* field : given)
        options += std::string(field->option) + " " + std::string(length, 'x') + " ";
      fs::remove(package());
      const Result made = run(create(options + "--launch setup.exe " + (dir_ / "app").string()));
      if (length > bound) {
        EXPECT_EQ(made.status, 1);
        EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 1) << made.err;
        // With several texts the message names the first option given.
        EXPECT_EQ(made.err.rfind(std::string("sfxpack: ") + given[0]->option +
                                     ": the version information would take ",
                                 0),
                  0u)
            << made.err;
        EXPECT_NE(made.err.find("at most 65535\n"), std::string::npos) << made.err;
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
        continue;
      }
      ASSERT_EQ(made.status, 0) << made.err;
      ASSERT_EQ(std::system(
                    (pefile + package().string() + " >" + (dir_ / "pefile.txt").string()).c_str()),
                0);
      const std::string seen = readFile(dir_ / "pefile.txt");
      for (const Field* field : given)
        EXPECT_NE(seen.find(std::string(field->key) + " " + std::to_string(length) + " True\n"),
                  std::string::npos)
            << field->key << "\n"
            << seen;
      // package.exe has 11 characters and is not made of x, which also shows that the long texts
      // did not push out the file names.
      EXPECT_NE(seen.find("OriginalFilename 11 False\n"), std::string::npos) << seen;
      // One unit more in each text takes it past 65,535 bytes: the bound is the record's.
      const std::size_t size = std::stoul(seen.substr(seen.find("size ") + 5));
      EXPECT_LE(size, 65535u);
      // One unit is 2 bytes, and padding to 4 can make it 4 in the record. A size within 4 bytes
      // per text of 65535 therefore means that one unit more in each would not have fitted.
      EXPECT_GT(size, 65535u - 4 * given.size());
    }
  }
}

// The package is written over the output at the end, so the output may not be a file any option
// reads either: the icon, by any name, and a response file.
TEST_F(Sfxpack, OutputThatIsAFileAnOptionReadsIsRefused) {
  writeFileIn(dir_ / "product.ico", icon_fixture::iconFile());
  // A second name for the icon's data, which a comparison of paths would not recognise.
  fs::create_hard_link(dir_ / "product.ico", dir_ / "icon-link.exe");
  writeFileIn(dir_ / "args.txt", "--launch\nsetup.exe\n");
  const struct {
    const char* what;
    fs::path output;
    const char* complaint;
  } cases[] = {
      {"the icon", dir_ / "product.ico", ": is the icon "},
      {"a hard link of the icon", dir_ / "icon-link.exe", ": is the icon "},
      {"the response file", dir_ / "args.txt", ": is the response file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = readFile(c.output);
    // The response file supplies the launch file here, so it is really read by this command and is
    // not just a file lying about.
    const Result result =
        run("create --stub " + stub_.string() + " --target-dir '%Temp%\\x' @" +
            (dir_ / "args.txt").string() + " --icon " + (dir_ / "product.ico").string() + " -o " +
            c.output.string() + " " + (dir_ / "app").string());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.output.string() + c.complaint), std::string::npos) << result.err;
    EXPECT_EQ(readFile(c.output), before);
  }
}

// A stub is judged before a byte of it is read: what is no regular file is refused at once (a
// FIFO or a device would hold the run forever), and so is a file past 64 MiB unless the stub is
// a package made again with --force, whose bound is a package's.
TEST_F(Sfxpack, StubMustBeARegularFileOfBoundedSize) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.exe").c_str(), 0600), 0);
  fs::create_directories(dir_ / "directory.exe");
  { std::ofstream((dir_ / "large.exe").string()); }
  // Growing an empty file gives the size without writing 64 MiB of data, and the file is one byte
  // past the bound.
  fs::resize_file(dir_ / "large.exe", (64u << 20) + 1);
  // With --force the large file passes the size check and is read, so its refusal moves on to the
  // content, which is no PE image.
  const struct {
    const char* what;
    fs::path stub;
    const char* extra;
    std::string complaint;
  } cases[] = {
      {"a FIFO", dir_ / "fifo.exe", "", ": not a regular file, not a stub"},
      {"a device", "/dev/zero", "", ": not a regular file, not a stub"},
      {"a directory", dir_ / "directory.exe", "", ": a directory, not a stub"},
      {"missing", dir_ / "missing.exe", "", ": cannot be read: No such file or directory"},
      {"past 64 MiB", dir_ / "large.exe", "", ": 67108865 bytes; a stub is at most 67108864"},
      {"past 64 MiB, made again", dir_ / "large.exe", "--force ", ": not a PE image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // timeout ends a run that blocks on the FIFO or the endless device after 20 seconds. It would
    // then exit with a code of its own, and the check for 1 would fail instead of the test
    // hanging.
    const Result result = runProgram(
        "timeout", "20 " + std::string(SFXPACK) + " create " + c.extra + "--stub " +
                       c.stub.string() + " --target-dir '%Temp%\\x' --launch setup.exe -o " +
                       package().string() + " " + (dir_ / "app").string());
    EXPECT_EQ(result.status, 1);
    // Checks that the message starts with the program and the stub's path; 9 is the length of
    // "sfxpack: ". The rest of the line is taken from the message itself and judged by the next
    // check.
    EXPECT_EQ(result.err,
              "sfxpack: " + c.stub.string() + result.err.substr(9 + c.stub.string().size()));
    EXPECT_NE(result.err.find(c.stub.string() + c.complaint), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

// A Linux file name may hold '\', which Windows would take as a separator: such a file is
// refused with its path, as a FILE, within a DIR and as a directory within one, unless --as
// names it.
TEST_F(Sfxpack, LinuxNameHoldingABackslashIsRefusedWithItsPath) {
  writeFileIn(dir_ / "odd" / "a\\b.txt", "a");
  writeFileIn(dir_ / "deep" / "sub\\dir" / "x.txt", "x");
  // refused is the path the error has to give. For a directory it is the file below the input, not
  // the argument itself, so the user can find what to rename.
  const struct {
    const char* what;
    fs::path input;
    fs::path refused;
    std::string name;
  } cases[] = {
      {"a FILE", dir_ / "odd" / "a\\b.txt", dir_ / "odd" / "a\\b.txt", "a\\b.txt"},
      {"in a DIR", dir_ / "odd", dir_ / "odd" / "a\\b.txt", "a\\b.txt"},
      {"a directory in a DIR", dir_ / "deep", dir_ / "deep" / "sub\\dir" / "x.txt",
       "sub\\dir\\x.txt"},
  };
  const std::string app = (dir_ / "app").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = run(create("--launch setup.exe " + app + " " + quoted(c.input.string())));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sfxpack: " + c.refused.string() + ": the name '" + c.name +
                              "' holds a '\\' within one file name, which Windows takes as a "
                              "separator; rename the file, or name it with --as\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
  // The chosen name replaces the file's own, so the backslash no longer reaches the package. app's
  // three files take IDs 1 to 3, which makes this one 4.
  const Result named = run(create("--launch setup.exe " + app + " --as a-b.txt " +
                                  quoted((dir_ / "odd" / "a\\b.txt").string())));
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(packageConfiguration(PackageResources(readFile(package()))).files.at(4), L"a-b.txt");
}

// A target directory that the build machine's shell or tool expanded is packed as asked, with a
// warning that names the reference to write.
TEST_F(Sfxpack, ExpandedTargetDirectoryIsWarnedOf) {
  // The single quotes hand over a path that is already expanded, as cmd.exe would produce it from
  // %TEMP%.
  const Result made =
      run("create --stub " + stub_.string() +
          " --target-dir 'C:\\Users\\me\\AppData\\Local\\Temp\\My App' --launch setup.exe -o " +
          package().string() + " " + (dir_ / "app").string());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err,
            "sfxpack: warning: --target-dir 'C:\\Users\\me\\AppData\\Local\\Temp\\My App' is a "
            "folder of this machine's user, expanded before sfxpack saw it: every user would "
            "extract there. Write '%TEMP%\\My App' (between single quotes in a shell; from "
            "cmd.exe, in a response file)\n");
}

// list and verify read every package given, in order, and fail when any one fails, in text and
// in JSON alike; each reason a file cannot be read is the system's.
TEST_F(Sfxpack, ListAndVerifyTakeSeveralPackages) {
  const fs::path second = dir_ / "second.exe";
  ASSERT_EQ(run(create("--launch setup.exe " + (dir_ / "app").string())).status, 0);
  fs::copy_file(package(), second);
  ASSERT_EQ(run(create("--launch readme.txt " + (dir_ / "readme.txt").string())).status, 0);
  const std::string first = package().string();
  const std::string missing = (dir_ / "missing.exe").string();
  writeFileIn(dir_ / "notpe.exe", "not a PE image");
  const std::string notPe = (dir_ / "notpe.exe").string();

  const Result listed = run("list " + first + " " + second.string());
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The line break before the path sets the second heading apart from the first, which must stand
  // at the very start of the output.
  const std::size_t secondHeading = listed.out.find("\n" + second.string() + ":\n");
  EXPECT_EQ(listed.out.rfind(first + ":\n", 0), 0u) << listed.out;
  ASSERT_NE(secondHeading, std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("readme.txt\n"), std::string::npos);
  // data\b.bin is in the second package alone, so it must come after that package's heading.
  EXPECT_GT(listed.out.find("data\\b.bin\n"), secondHeading);

  const Result partly = run("list " + missing + " " + first);
  // An unreadable file decides the exit code but does not end the run: the package after it is
  // still listed.
  EXPECT_EQ(partly.status, 3);
  EXPECT_EQ(partly.err,
            "sfxpack: " + missing + ": cannot be opened for reading: No such file or directory\n");
  EXPECT_NE(partly.out.find("launch file: readme.txt\n"), std::string::npos) << partly.out;

  const Result verified = run("verify " + first + " " + notPe + " " + second.string());
  EXPECT_EQ(verified.status, 3);
  // Results stay in the order of the arguments, and the file in between adds nothing to stdout.
  EXPECT_EQ(verified.out, first + ": OK\n" + second.string() + ": OK\n");
  EXPECT_EQ(verified.err, "sfxpack: " + notPe + ": not a PE image: no MZ header\n");
  EXPECT_EQ(run("verify " + first + " " + second.string()).status, 0);

  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    const Result json =
        run(std::string(command) + " --json " + first + " " + missing + " " + second.string());
    EXPECT_EQ(json.status, 3);
    // In JSON the error is part of the document, so stderr stays empty. The missing file has no
    // list of files; jq gives 0 as the length of null.
    EXPECT_EQ(json.err, "");
    writeFileIn(dir_ / "document.json", json.out);
    const Result read = runProgram(
        "jq", "-r " + quoted(".packages[] | \"\\(.path) \\(.files | length) \\(.error.message)\"") +
                  " " + (dir_ / "document.json").string());
    EXPECT_EQ(read.out, first + " 1 null\n" + missing + " 0 " + missing +
                            ": cannot be opened for reading: No such file or directory\n" +
                            second.string() + " 3 null\n");
  }
}

// A package is a program whatever the stub's mode: 0755 less the umask, the execute bits
// included for a stub that has none and no more write bits than the umask allows.
TEST_F(Sfxpack, PackageIsExecutableWhateverTheStubsMode) {
  // The result is 0755 with the umask's bits removed: 077 leaves 0700 and 027 leaves 0750. A umask
  // of 002 leaves 0755 as it is, because the group's write bit was not in it to begin with.
  const struct {
    fs::perms stub;
    const char* umask;
    fs::perms package;
  } cases[] = {
      {fs::owner_read | fs::owner_write | fs::others_read, "022", fs::perms(0755)},
      {fs::perms(0777), "022", fs::perms(0755)},
      {fs::perms(0600), "077", fs::perms(0700)},
      {fs::perms(0644), "002", fs::perms(0755)},
      {fs::perms(0755), "027", fs::perms(0750)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask);
    fs::permissions(stub_, c.stub);
    fs::remove(package());
    // The umask belongs to a process and is inherited, so a shell sets it and then becomes sfxpack
    // through exec. The test's own umask stays unchanged.
    const Result made = runProgram(
        "sh", "-c " + quoted(std::string("umask ") + c.umask + " && exec " + SFXPACK + " " +
                             create("--launch setup.exe " + (dir_ / "app").string())));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(fs::status(package()).permissions(), c.package);
  }
}

// The one line of a file that cannot be made carries the system's reason.
TEST_F(Sfxpack, OutputThatCannotBeCreatedSaysWhy) {
  // The parent directory does not exist. create reports that and does not make it, unlike extract,
  // which creates its destination.
  const fs::path output = dir_ / "missing-dir" / "p.exe";
  const Result made =
      run("create --stub " + stub_.string() + " --target-dir '%Temp%\\x' --launch setup.exe -o " +
          output.string() + " " + (dir_ / "app").string());
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.err,
            "sfxpack: " + output.string() + ": cannot be created: No such file or directory\n");
}

// Each kind of file that cannot be read as a package, through list and verify, in text and in
// JSON: the exit code tells a file that is no package (3) from a package that is damaged (1), and
// the JSON's error object names the kind.
TEST_F(Sfxpack, EveryUnreadableInputHasItsExitCodeAndErrorCode) {
  ASSERT_EQ(run(create("--launch setup.exe " + (dir_ / "app").string())).status, 0);
  const std::string image = readFile(package());
  SfxConfiguration configuration;
  configuration.files = {{1, L"a.txt"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"a.txt";
  std::string cut = compressZlib(writeConfiguration(configuration));
  // Half of a compressed configuration: the resource is there, but it does not inflate to the end.
  cut.resize(cut.size() / 2);
  writeFileIn(dir_ / "notpe.exe", "not a PE image");
  writeFileIn(dir_ / "cut.exe", image.substr(0, image.size() / 2));
  writeFileIn(dir_ / "short.exe", "MZ");
  fs::create_directories(dir_ / "directory.exe");
  writeFileIn(
      dir_ / "badconfig.exe",
      addResources(readFile(stub_), {{configurationResourceType, configurationResourceName, cut}}));
  // The rows are files that are no readable package, all with exit code 3. stub.exe is a sound
  // program that merely has no configuration.
  const struct {
    std::string name;
    int status;
    std::string code;
    std::string message;  // after the path and ": "
  } cases[] = {
      {"missing.exe", 3, "not-found", "cannot be opened for reading: No such file or directory"},
      {"directory.exe", 3, "unreadable", "cannot be read: Is a directory"},
      {"notpe.exe", 3, "not-a-pe", "not a PE image: no MZ header"},
      {"short.exe", 3, "truncated", "not a PE image: truncated headers"},
      {"cut.exe", 3, "truncated", "not a PE image: a section extends beyond the file"},
      {"stub.exe", 3, "not-a-package", "not a package: it has no SFXCONFIGURATION resource"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    for (const char* command : {"list", "verify"}) {
      SCOPED_TRACE(command);
      const Result text = run(std::string(command) + " " + path);
      EXPECT_EQ(text.status, c.status);
      EXPECT_EQ(text.out, "");
      EXPECT_EQ(text.err, "sfxpack: " + path + ": " + c.message + "\n");
      const Result json = run(std::string(command) + " --json " + path);
      EXPECT_EQ(json.status, c.status);
      writeFileIn(dir_ / "document.json", json.out);
      const Result read = runProgram(
          "jq", "-r " + quoted(".packages[0] | .error.code, .error.message, (keys | join(\" \"))") +
                    " " + (dir_ / "document.json").string());
      // The object holds no other keys, so a reader cannot mistake an empty field for a real
      // value. jq sorts them; verify adds its verdict.
      EXPECT_EQ(read.out,
                c.code + "\n" + path + ": " + c.message + "\n" +
                    (std::string(command) == "list" ? "error path\n" : "error path verdict\n"));
    }
  }

  // A package whose configuration is damaged is a faulty package: list cannot show it, verify
  // names the fault.
  const std::string damaged = (dir_ / "badconfig.exe").string();
  const Result listed = run("list --json " + damaged);
  // Exit code 1 and not 3: the file has a configuration resource and so counts as a package,
  // though a damaged one.
  EXPECT_EQ(listed.status, 1);
  writeFileIn(dir_ / "document.json", listed.out);
  EXPECT_EQ(runProgram("jq", "-r .packages[0].error.code " + (dir_ / "document.json").string()).out,
            "damaged-configuration\n");
  const Result verified = run("verify --json " + damaged);
  EXPECT_EQ(verified.status, 1);
  writeFileIn(dir_ / "document.json", verified.out);
  EXPECT_EQ(runProgram("jq", "-r '.packages[0] | .verdict, .faults[0].code' " +
                                 (dir_ / "document.json").string())
                .out,
            "faulty\ndamaged-configuration\n");
}

// A stream that does not inflate leaves its size and every total that needs it unknown: null in
// JSON, "unknown" in text, and list fails.
TEST_F(Sfxpack, ListOfADamagedStreamLeavesItsTotalsUnknownAndFails) {
  SfxConfiguration configuration;
  configuration.files = {{1, L"a.txt"}, {2, L"b.txt"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"a.txt";
  std::string damaged = compressZlib("content of a");
  // The last byte belongs to the stream's checksum, so the content no longer verifies and its size
  // is not to be relied on.
  damaged.back() ^= 1;
  const std::string good = compressZlib("b");
  writeFileIn(package(),
              addResources(readFile(stub_), {{configurationResourceType, configurationResourceName,
                                              compressZlib(writeConfiguration(configuration))},
                                             {payloadResourceType, std::uint16_t{1}, damaged},
                                             {payloadResourceType, std::uint16_t{2}, good}}));
  const Result listed = run("list " + package().string());
  EXPECT_EQ(listed.status, 1);
  const std::string compressedTotal = std::to_string(damaged.size() + good.size());
  // The columns are 12 wide and aligned to the right: "unknown" has 7 letters and gets 5 blanks.
  // The compressed total needs no inflating and is still given.
  EXPECT_NE(listed.out.find("  total  " + std::string(12 - 7, ' ') + "unknown  " +
                            std::string(12 - compressedTotal.size(), ' ') + compressedTotal +
                            "  2 files\n"),
            std::string::npos)
      << listed.out;
  const Result json = run("list --json " + package().string());
  EXPECT_EQ(json.status, 1);
  writeFileIn(dir_ / "document.json", json.out);
  EXPECT_EQ(runProgram("jq", "-c .packages[0].totals " + (dir_ / "document.json").string()).out,
            "{\"files\":2,\"compressedSize\":" + compressedTotal + ",\"originalSize\":null}\n");

  fs::remove(package());
  ASSERT_EQ(run(create("--launch readme.txt " + (dir_ / "readme.txt").string())).status, 0);
  // One file is counted in the singular.
  EXPECT_NE(run("list " + package().string()).out.find(" 1 file\n"), std::string::npos);
}

// Every setting list shows before its file table is in list --json's options, under its label
// in camel case ("setup arguments" as setupArguments), with the same value: a setting added to
// one and not the other fails here.
TEST_F(Sfxpack, ListAndListJsonShowTheSameOptions) {
  const fs::path stub = stubListing(
      "listing.exe", "unattended\nsetup-args\ntitle\nlog\nthreads\nquiet-switches\nwait\n");
  // Once with no option set and once with all seven, since a setting may be shown differently when
  // it is absent.
  for (const std::string& options :
       {std::string(), std::string("--unattended --setup-args /S --title 'My title' --log "
                                   "'%Temp%\\x.log' --threads 3 --quiet-switch /S "
                                   "--quiet-switch /quiet --wait-for-children")}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(packFrom(stub, options).status, 0);
    const Result text = run("list " + package().string());
    const Result json = run("list --json " + package().string());
    ASSERT_EQ(text.status, 0) << text.err;
    writeFileIn(dir_ / "list.txt", text.out);
    writeFileIn(dir_ / "list.json", json.out);
    // The script takes the lines from "unattended" up to the table's heading and turns each label
    // into the JSON key it should have. It prints every difference and then the number of
    // settings, so finding no lines at all cannot pass for agreement.
    writeFileIn(dir_ / "compare.py", R"(import json, sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
options = json.load(open(sys.argv[2], encoding='utf-8'))['packages'][0]['options']
start = next(i for i, l in enumerate(lines) if l.startswith('unattended: '))
end = next(i for i, l in enumerate(lines) if l.lstrip().startswith('ID '))
shown = {}
for line in lines[start:end]:
    label, value = line.split(': ', 1)
    words = label.split(' ')
    shown[words[0] + ''.join(w.capitalize() for w in words[1:])] = value
def text(value):
    if value is True: return 'yes'
    if value is False: return 'no'
    if isinstance(value, list): return ' '.join(value) if value else 'none'
    return str(value)
for key in sorted(set(shown) | set(options)):
    if key not in options: print('only in list:', key)
    elif key not in shown: print('only in list --json:', key)
    elif options[key] is None: print(key, 'null', shown[key])
    elif text(options[key]) != shown[key]: print(key, options[key], '!=', shown[key])
print(len(shown))
)");
    const Result compared = runProgram(SFX_PYTHON3, (dir_ / "compare.py").string() + " " +
                                                        (dir_ / "list.txt").string() + " " +
                                                        (dir_ / "list.json").string());
    // Without options four settings are null in JSON and a word in text; these are the differences
    // expected. The empty list of switches and the two flags compare as equal. A new setting
    // changes the 7 in both branches.
    EXPECT_EQ(compared.out, options.empty()
                                ? "log null none\nsetupArguments null none\n"
                                  "threads null the stub's default\ntitle null none\n7\n"
                                : "7\n")
        << compared.err;
  }
}

// SFXSIZES read back by the stub's own rules: a record per file in table order, sums that fit in
// 64 bits and each size its stream's. verify fails each forgery, naming why, and list shows it and
// fails too; a package made by create has its sizes as inflated.
TEST_F(Sfxpack, VerifyChecksTheRecordedSizesAsTheStubTakesThem) {
  SfxConfiguration configuration;
  configuration.files = {{1, L"a.txt"}, {2, L"b.txt"}, {3, L"c.txt"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"a.txt";
  // 2^63 fits in 64 bits, but two of them add up to 2^64, one more than the largest sum.
  const std::uint64_t half = std::uint64_t{1} << 63;
  const auto records = [](const FileSizes& sizes) { return writeFileSizes(sizes); };
  const std::string good = records({{1, 1}, {2, 2}, {3, 3}});
  // A record is 12 bytes, so three files need 36. Wrong lengths or IDs make the whole resource
  // ignored, one fault for all. In the overflowing row files 1 and 2 are also wrong each by
  // itself, while file 3 records its true 3 bytes.
  const struct {
    const char* what;
    std::optional<std::string> sizes;  // none: no SFXSIZES
    int status;
    std::string state;
    std::vector<std::string> codes;
    std::string fault;  // the first fault's text
  } cases[] = {
      {"no sizes", std::nullopt, 0, "none", {}, ""},
      {"the streams' sizes", good, 0, "ok", {}, ""},
      {"2^63 bytes for a file",
       records({{1, half}, {2, 2}, {3, 3}}),
       1,
       "mismatched",
       {"size-mismatch"},
       "file 1 'a.txt': SFXSIZES records 9223372036854775808 bytes, its stream inflates to 1 (the "
       "stub judges free space and progress by the recorded size, and may refuse to run for want "
       "of space)"},
      {"a sum past 64 bits",
       records({{1, half}, {2, half}, {3, 3}}),
       1,
       "overflowing",
       {"sizes-overflow", "size-mismatch", "size-mismatch"},
       "sizes: SFXSIZES adds up to more than 18446744073709551615 bytes, so the stub finds no "
       "volume with room for the payload and refuses to run"},
      {"two records for three files",
       records({{1, 1}, {2, 2}}),
       1,
       "ignored",
       {"sizes-ignored"},
       "sizes: SFXSIZES is not one 12-byte record per file in the table's order (24 bytes for 3 "
       "files), so the stub ignores it"},
      {"a truncated resource",
       good.substr(0, 35),
       1,
       "ignored",
       {"sizes-ignored"},
       "sizes: SFXSIZES is not one 12-byte record per file in the table's order (35 bytes for 3 "
       "files), so the stub ignores it"},
      {"records out of table order",
       records({{1, 1}, {3, 3}, {4, 2}}),
       1,
       "ignored",
       {"sizes-ignored"},
       "sizes: SFXSIZES is not one 12-byte record per file in the table's order (36 bytes for 3 "
       "files), so the stub ignores it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NewResource> resources = {
        {configurationResourceType, configurationResourceName,
         compressZlib(writeConfiguration(configuration))},
        {payloadResourceType, std::uint16_t{1}, compressZlib("a")},
        {payloadResourceType, std::uint16_t{2}, compressZlib("bb")},
        {payloadResourceType, std::uint16_t{3}, compressZlib("ccc")}};
    // A package without recorded sizes is in order, so the resource is added only where a row has
    // one.
    if (c.sizes) resources.push_back({sizesResourceType, sizesResourceName, *c.sizes});
    fs::remove(package());
    writeFileIn(package(), addResources(readFile(stub_), resources));

    const Result verified = run("verify " + package().string());
    EXPECT_EQ(verified.status, c.status);
    if (!c.fault.empty()) {
      EXPECT_EQ(verified.err.rfind("sfxpack: " + package().string() + ": " + c.fault + "\n", 0), 0u)
          << verified.err;
    }
    const Result json = run("verify --json " + package().string());
    writeFileIn(dir_ / "document.json", json.out);
    const Result read = runProgram(
        "jq", "-r " +
                  quoted(".packages[0] | .recordedSizes, (.faults | map(.code) | join(\" \")),"
                         " (.files | map(\"\\(.recordedSize)\") | join(\" \"))") +
                  " " + (dir_ / "document.json").string());
    std::string codes;
    for (const std::string& code : c.codes) codes += (codes.empty() ? "" : " ") + code;
    // Cuts the output after its second line, the state and the codes; the recorded sizes on the
    // third line are left out of the comparison.
    EXPECT_EQ(read.out.substr(0, read.out.find('\n', read.out.find('\n') + 1) + 1),
              c.state + "\n" + codes + "\n");

    const Result listed = run("list " + package().string());
    EXPECT_EQ(listed.status, c.status);
    // list tells the same state in words and, for a faulty one, repeats the first fault's text.
    const std::string line = c.state == "none"
                                 ? "none (the stub measures progress by compressed bytes)"
                             : c.state == "ok" ? "as inflated"
                                               : c.state + "; " + c.fault;
    EXPECT_NE(listed.out.find("\nrecorded sizes: " + line), std::string::npos) << listed.out;
  }

  ASSERT_EQ(run(create("--launch setup.exe " + (dir_ / "app").string())).status, 0);
  EXPECT_NE(run("list " + package().string()).out.find("\nrecorded sizes: as inflated\n"),
            std::string::npos);
}

// Names and texts read from a package are shown with their control characters as escapes in
// plain output, so listing a hostile package cannot retitle or clear the terminal; JSON escapes
// them as JSON does.
TEST_F(Sfxpack, PlainOutputShowsControlCharactersAsEscapes) {
  SfxConfiguration configuration;
  // The name holds sequences that set a terminal's title and clear its screen, the delete
  // character and one control character above 0x7F. All of them must come out as visible escapes.
  const std::wstring hostile = L"\x1b]0;owned\x07\x1b[2J\x7f\x9b.txt";
  configuration.files = {{1, L"a.txt"}, {2, hostile}};
  configuration.targetDirectory = L"%Temp%\\x\x1b[1m";
  configuration.launchFile = L"a.txt";
  writeFileIn(package(), packageImage(readFile(stub_), configuration));
  const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J\\x7F\\x9B.txt";

  const Result listed = run("list " + package().string());
  EXPECT_NE(listed.out.find("  " + shown + "\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("target directory: %Temp%\\x\\x1B[1m\n"), std::string::npos);
  const Result verified = run("verify " + package().string());
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.err.find("file 2 '" + shown + "': a name the stub refuses"), std::string::npos)
      << verified.err;
  // No byte below a blank other than the line break may remain in any output, wherever in it the
  // name was printed.
  for (const Result* printed : {&listed, &verified})
    for (const char c : printed->out + printed->err)
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);

  const Result json = run("list --json " + package().string());
  EXPECT_NE(json.out.find("\"\\u001b]0;owned\\u0007\\u001b[2J"), std::string::npos) << json.out;
}

// A response file is read up to its bound, so an endless device is refused at once.
TEST_F(Sfxpack, EndlessResponseFileIsRefusedAtOnce) {
  // A steady clock is not moved by changes of the system time, which could break the one-second
  // limit.
  const auto start = std::chrono::steady_clock::now();
  const Result listed = run("list @/dev/zero");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(listed.status, 2);
  // The device yields zeros and no line break, so its first line never ends. The bound has to be
  // applied while reading, before a complete line is there.
  EXPECT_EQ(listed.err,
            "sfxpack: @/dev/zero: line 1 passes the response file bound of 1048576 "
            "bytes (1 MiB)\n");
}

// --strict makes a warning an error of exit code 2, before anything is written; without a
// warning it changes nothing.
TEST_F(Sfxpack, StrictMakesEveryWarningAnError) {
  const std::string warning =
      "--target-dir 'C:\\Users\\me\\AppData\\Local\\Temp\\My App' is a folder of this machine's "
      "user, expanded before sfxpack saw it: every user would extract there. Write '%TEMP%\\My "
      "App' (between single quotes in a shell; from cmd.exe, in a response file)";
  // The same text is a warning with exit code 0 or an error with 2, depending on --strict. The
  // third row shows that the option alone does not make a run fail.
  const struct {
    const char* what;
    std::string target;
    std::string options;
    int status;
    std::string err;
  } cases[] = {
      {"a warning", "C:\\Users\\me\\AppData\\Local\\Temp\\My App", "", 0,
       "sfxpack: warning: " + warning + "\n"},
      {"a warning, strict", "C:\\Users\\me\\AppData\\Local\\Temp\\My App", "--strict", 2,
       "sfxpack: error: " + warning + " (a warning, an error with --strict)\n"},
      {"no warning, strict", "%Temp%\\My App", "--strict", 0, ""},
      {"a log's reference not every machine defines, strict", "%Temp%\\My App",
       "--strict --log '%Temp%\\%USERNAME%.log'", 2,
       "sfxpack: error: --log '%Temp%\\%USERNAME%.log': %USERNAME% is not a variable that every "
       "Windows machine defines; where it is undefined, the reference stays in the path as "
       "written (a warning, an error with --strict)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(package());
    const Result made = run("create --stub " + stub_.string() + " --target-dir " +
                            quoted(c.target) + " --launch setup.exe " + c.options + " -o " +
                            package().string() + " " + (dir_ / "app").string());
    EXPECT_EQ(made.status, c.status);
    EXPECT_EQ(made.err, c.err);
    EXPECT_EQ(fs::exists(package()), c.status == 0);
    // After an error the output directory must be empty, so not even a temporary file may stay.
    EXPECT_TRUE(fs::is_empty(dir_ / "out") || c.status == 0);
  }
}

// The tree packed is the tree meant: links inside the input directory are followed, one that
// leads outside is refused unless --follow-links, a dangling one always; an empty directory is
// warned of; --exclude leaves names out, --verbose names them.
TEST_F(Sfxpack, TheTreePackedIsTheTreeMeant) {
  const fs::path tree = dir_ / "tree";
  writeFileIn(tree / "setup.exe", "MZ setup");
  writeFileIn(tree / "bin" / "app.exe", "MZ app");
  writeFileIn(tree / "bin" / "app.pdb", "symbols");
  writeFileIn(tree / "sub" / "x.PDB", "symbols");
  writeFileIn(tree / ".git" / "config", "[core]");
  // Links to a file and to a directory within the tree. Their targets are relative to the link, so
  // they stay valid wherever the temporary directory lies.
  fs::create_symlink("setup.exe", tree / "same-setup.exe");
  fs::create_directory_symlink("bin", tree / "linked-bin");
  writeFileIn(dir_ / "secret.txt", "outside");
  const std::string tool = "--launch setup.exe ";
  // Links give equal files, which a stub that takes aliases stores once and extract writes
  // under each name.
  const fs::path aliasing = stubListing("aliasing.exe", SFX_OPTION_NAMES);
  const struct {
    const char* what;
    std::function<void()> arrange;  // on top of the tree above
    std::string options;
    int status;
    std::string err;                 // with TREE for the tree's path
    std::vector<std::string> names;  // packaged, with their content checked against the tree's
  } cases[] = {
      {"links inside",
       [] {},
       "",
       0,
       "",
       {".git\\config", "bin\\app.exe", "bin\\app.pdb", "linked-bin\\app.exe",
        "linked-bin\\app.pdb", "same-setup.exe", "setup.exe", "sub\\x.PDB"}},
      {"excluded, named with --verbose",
       [] {},
       "--exclude '**/*.pdb' --exclude .git --verbose",
       0,
       "sfxpack: excluded '.git' (--exclude '.git')\n"
       "sfxpack: excluded 'bin\\app.pdb' (--exclude '**/*.pdb')\n"
       "sfxpack: excluded 'linked-bin\\app.pdb' (--exclude '**/*.pdb')\n"
       "sfxpack: excluded 'sub\\x.PDB' (--exclude '**/*.pdb')\n",
       {"bin\\app.exe", "linked-bin\\app.exe", "same-setup.exe", "setup.exe"}},
      {"excluded, silently",
       [] {},
       "--exclude 'linked-*' --exclude='**/*.pdb' --exclude .GIT",
       0,
       "",
       {"bin\\app.exe", "same-setup.exe", "setup.exe"}},
      {"a link outside",
       [&] { fs::create_symlink(dir_ / "secret.txt", tree / "passwd"); },
       "",
       1,
       "sfxpack: TREE/passwd: a link to '" + (dir_ / "secret.txt").string() +
           "', outside TREE; not packed (--follow-links packs what it leads to)\n",
       {}},
      {"a link outside, followed",
       [&] { fs::create_symlink(dir_ / "secret.txt", tree / "passwd"); },
       "--follow-links",
       0,
       "",
       {".git\\config", "bin\\app.exe", "bin\\app.pdb", "linked-bin\\app.exe",
        "linked-bin\\app.pdb", "passwd", "same-setup.exe", "setup.exe", "sub\\x.PDB"}},
      {"a relative link climbing out",
       [&] { fs::create_symlink("../secret.txt", tree / "up"); },
       "",
       1,
       "sfxpack: TREE/up: a link to '../secret.txt', outside TREE; not packed (--follow-links "
       "packs what it leads to)\n",
       {}},
      {"a dangling link",
       [&] { fs::create_symlink("gone.txt", tree / "dangling"); },
       "--follow-links",
       1,
       "sfxpack: TREE/dangling: a link to 'gone.txt', which does not exist; not packed\n",
       {}},
      {"a link to a directory above",
       [&] { fs::create_directory_symlink("..", tree / "sub" / "loop"); },
       "--follow-links",
       1,
       "sfxpack: TREE/sub/loop: a link to a directory above it, so the tree would never end\n",
       {}},
      {"an empty directory",
       [&] { fs::create_directories(tree / "docs" / "empty"); },
       "",
       0,
       "sfxpack: warning: the package holds files only: 'docs\\empty' is left out\n",
       {".git\\config", "bin\\app.exe", "bin\\app.pdb", "linked-bin\\app.exe",
        "linked-bin\\app.pdb", "same-setup.exe", "setup.exe", "sub\\x.PDB"}},
      {"an empty directory, strict",
       [&] { fs::create_directories(tree / "docs" / "empty"); },
       "--strict",
       2,
       "sfxpack: error: the package holds files only: 'docs\\empty' is left out (a warning, an "
       "error with --strict)\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* extra : {"passwd", "up", "dangling", "sub/loop", "docs"})
      fs::remove_all(tree / extra);
    c.arrange();
    fs::remove(package());
    const Result made =
        run(createWith("--stub " + aliasing.string(), tool + c.options + " " + tree.string()));
    std::string err = c.err;
    // The rows are written with TREE because messages contain the path of the temporary directory,
    // which differs in every run.
    for (std::size_t at; (at = err.find("TREE")) != std::string::npos;)
      err.replace(at, 4, tree.string());
    EXPECT_EQ(made.status, c.status);
    EXPECT_EQ(made.err, err);
    if (c.status != 0) {
      EXPECT_TRUE(fs::is_empty(dir_ / "out"));
      continue;
    }
    fs::remove_all(dir_ / "extracted");
    ASSERT_EQ(run("extract " + package().string() + " " + (dir_ / "extracted").string()).status, 0);
    const std::map<std::string, std::string> extracted = filesBelow(dir_ / "extracted");
    std::vector<std::string> names;
    for (const auto& [name, content] : extracted) {
      std::string packaged = name;
      std::replace(packaged.begin(), packaged.end(), '/', '\\');
      names.push_back(packaged);
      // passwd is a link to the file outside. The others are read through the tree, where links
      // inside lead to the file meant.
      const fs::path source = name == "passwd" ? dir_ / "secret.txt" : tree / name;
      EXPECT_EQ(content, readFile(source)) << name;
    }
    std::vector<std::string> expected = c.names;
    // The names were sorted with / as separator. After the change to a backslash, which sorts
    // after capitals and digits, the order can differ, so both lists are sorted again.
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

// Version texts as build systems make them are kept as text, the fixed version taken from their
// leading numbers or from --fixed-version, as pefile and list read them back.
TEST_F(Sfxpack, VersionTextsKeepTheirTextAndTakeTheirLeadingNumbers) {
  // The fixed numbers are shown as pairs of 32-bit values: 2024.12 is 0x7e8000c, as 2024 is 0x7e8.
  // Without a file version the product's text and numbers serve for both. "nightly" has no leading
  // numbers, so its fixed version is given.
  const struct {
    const char* options;
    const char* productText;
    const char* fileText;
    const char* fixed;  // file then product, as pefile shows them
    const char* listed;
  } cases[] = {
      {"--product-version 2.1.0-rc1", "2.1.0-rc1", "2.1.0-rc1", "20001 0 20001 0",
       "fixed file version: 2.1.0.0\nfixed product version: 2.1.0.0\n"},
      {"--product-version 2024.12 --file-version 2024.12.3+build.7", "2024.12", "2024.12.3+build.7",
       "7e8000c 30000 7e8000c 0",
       "fixed file version: 2024.12.3.0\nfixed product version: 2024.12.0.0\n"},
      {"--product-version nightly --fixed-version 3.0.0.7", "nightly", "nightly", "30000 7 30000 7",
       "fixed file version: 3.0.0.7\nfixed product version: 3.0.0.7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove(package());
    const Result made =
        run(create(std::string(c.options) + " --launch setup.exe " + (dir_ / "app").string()));
    ASSERT_EQ(made.status, 0) << made.err;
    const Result read = runProgram(SFX_PYTHON3, R"(-c "
import pefile, sys
pe = pefile.PE(sys.argv[1])
f = pe.VS_FIXEDFILEINFO[0]
print('%x %x %x %x' % (f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS))
for info in pe.FileInfo[0]:
  for table in getattr(info, 'StringTable', []):
    print(table.entries[b'ProductVersion'].decode(), table.entries[b'FileVersion'].decode())
" )" + package().string());
    // The texts must come back exactly as given, so taking the numbers out of them may not shorten
    // or reformat them.
    EXPECT_EQ(read.out, std::string(c.fixed) + "\n" + c.productText + " " + c.fileText + "\n")
        << read.err;
    const Result listed = run("list " + package().string());
    EXPECT_NE(listed.out.find(std::string("ProductVersion: ") + c.productText + "\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(c.listed), std::string::npos) << listed.out;
  }
}

// verify --against DIR: the package holds exactly DIR's files, by name and by byte; each
// changed, missing and extra file is a fault of its own, in text and JSON.
TEST_F(Sfxpack, VerifyAgainstTheTreeNamesEveryDifference) {
  const fs::path app = dir_ / "app";
  ASSERT_EQ(run(create("--launch setup.exe " + app.string())).status, 0);
  const Result same = run("verify --against " + app.string() + " " + package().string());
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, package().string() + ": OK\n");

  writeFile(app / "data" / "a.txt", "alphA");  // the same size, another byte
  fs::remove(app / "setup.exe");
  writeFile(app / "new.txt", "new");
  const Result differ = run("verify --against " + app.string() + " " + package().string());
  EXPECT_EQ(differ.status, 1);
  const std::string prefix = "sfxpack: " + package().string() + ": ";
  // The differences are ordered by name over both sides together, which puts new.txt between the
  // two packaged files.
  EXPECT_EQ(differ.err, prefix + "file 1 'data\\a.txt' differs from " +
                            (app / "data" / "a.txt").string() + "\n" + prefix +
                            "'new.txt' of the directory is not in the package (" +
                            (app / "new.txt").string() + ")\n" + prefix +
                            "file 3 'setup.exe' is not in the directory\n");
  const Result json = run("verify --json --against " + app.string() + " " + package().string());
  EXPECT_EQ(json.status, 1);
  writeFileIn(dir_ / "document.json", json.out);
  const Result read = runProgram(
      "jq",
      "-r " +
          quoted(".packages[0] | .verdict, (.faults | map(.code) | join(\" \")),"
                 " (.files[] | \"\\(.id) \\(.verdict) \\(.faults | map(.code) | join(\" \"))\")") +
          " " + (dir_ / "document.json").string());
  // new.txt is not in the package and has no ID, so its fault appears in the package's list and
  // under no file. The unchanged file 2 stays ok.
  EXPECT_EQ(read.out,
            "faulty\nagainst-changed against-missing against-extra\n"
            "1 faulty against-changed\n2 ok \n3 faulty against-extra\n");
  writeFile(app / "data" / "a.txt", "alpha");
  writeFile(app / "setup.exe", "MZ setup");
  // All the packaged bytes match the beginning of this file, so a comparison that stopped at the
  // package's end would miss the difference.
  writeFile(app / "data" / "b.bin", std::string(70001, 'b'));  // longer by one byte
  fs::remove(app / "new.txt");
  EXPECT_EQ(
      run("verify --against " + app.string() + " " + package().string()).err,
      prefix + "file 2 'data\\b.bin' differs from " + (app / "data" / "b.bin").string() + "\n");
}

// Targets Windows cannot make are refused by create and failed by verify alike, by the rule
// the packaged names follow; a reference glued to the name after it is a warning that names
// the likely intended target, beside the warning of a variable not every machine defines, and
// --strict makes any of them an error.
TEST_F(Sfxpack, TargetsWindowsCannotMakeAreRefusedByCreateAndVerify) {
  // The component named is the one at fault, not the whole path, and may be in the middle of it.
  // Two warnings for one target come in a fixed order: the reference glued to the next name, then
  // the variable that not every machine defines.
  const struct {
    const char* target;
    const char* component;              // refused; null for a target packed
    std::vector<std::string> warnings;  // for a target packed, in order
  } cases[] = {
      {"%Temp%\\CON", "CON", {}},
      {"%Temp%\\NUL.txt", "NUL.txt", {}},
      {"%Temp%\\com1\\app", "com1", {}},
      {"%Temp%\\My App.", "My App.", {}},
      {"%Temp%\\My App ", "My App ", {}},
      {"%ProgramFiles%\\a|b", "a|b", {}},
      {"C:\\Setup\\x?", "x?", {}},
      {"\\\\server\\share\\aux", "aux", {}},
      {"%Temp%\\My App", nullptr, {}},
      {"%Temp%My App",
       nullptr,
       {"--target-dir '%Temp%My App': %Temp% is followed directly by 'M', so the package would "
        "extract beside that folder, not in it; '%Temp%\\My App' is likely meant (a Unix shell "
        "drops an unquoted '\\': quote the target)"}},
      {"%ProgramFiles%\\%Vendor%2",
       nullptr,
       {"--target-dir '%ProgramFiles%\\%Vendor%2': %Vendor% is followed directly by '2', so the "
        "package would extract beside that folder, not in it; '%ProgramFiles%\\%Vendor%\\2' is "
        "likely meant (a Unix shell drops an unquoted '\\': quote the target)",
        "--target-dir '%ProgramFiles%\\%Vendor%2': %Vendor% is not a variable that every "
        "Windows machine defines; where it is undefined, the reference stays in the path as "
        "written"}},
      {"%Temp%\\%Name%-setup",
       nullptr,
       {"--target-dir '%Temp%\\%Name%-setup': %Name% is not a variable that every Windows "
        "machine defines; where it is undefined, the reference stays in the path as written"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove(package());
    const Result made =
        run("create --stub " + stub_.string() + " --target-dir " + quoted(c.target) +
            " --launch setup.exe -o " + package().string() + " " + (dir_ / "app").string());
    // create and verify must give the same reason word for word, so the text is built once and
    // placed in both messages.
    const std::string fault =
        c.component ? std::string("no fit target: its component '") + c.component +
                          "' is no name Windows makes a folder of (a device name, a trailing dot "
                          "or blank, or one of <>:\"|?* or a control character)"
                    : "";
    if (c.component) {
      EXPECT_EQ(made.status, 1);
      EXPECT_EQ(made.err,
                "sfxpack: --target-dir: '" + std::string(c.target) + "' is " + fault + "\n");
      EXPECT_FALSE(fs::exists(package()));
    } else {
      EXPECT_EQ(made.status, 0);
      std::string warned;
      for (const std::string& warning : c.warnings) warned += "sfxpack: warning: " + warning + "\n";
      EXPECT_EQ(made.err, warned);
      // A target with no warning is not tried with --strict, as it would simply be packed again.
      if (!c.warnings.empty()) {
        EXPECT_EQ(
            run("create --strict --stub " + stub_.string() + " --target-dir " + quoted(c.target) +
                " --launch setup.exe -o " + package().string() + " " + (dir_ / "app").string())
                .status,
            2);
      }
    }

    // The same target in a package made below sfxpack's checks.
    SfxConfiguration configuration;
    // create refuses several of these targets, so the package is put together by hand. Targets
    // that draw just a warning must pass verify with exit code 0.
    configuration.files = {{1, L"setup.exe"}};
    configuration.targetDirectory = utf16FromUtf8(c.target);
    configuration.launchFile = L"setup.exe";
    writeFileIn(dir_ / "forged.exe", packageImage(readFile(stub_), configuration));
    const Result verified = run("verify " + (dir_ / "forged.exe").string());
    EXPECT_EQ(verified.status, c.component ? 1 : 0);
    if (c.component) {
      EXPECT_EQ(verified.err, "sfxpack: " + (dir_ / "forged.exe").string() +
                                  ": target directory '" + c.target + "': " + fault + "\n");
    }
  }
}

namespace {

// The aliases as the resource holds them, after the bytes of their own.
std::string aliasBytes(const FileAliases& aliases) { return writeFileAliases(aliases); }

}  // namespace

// verify judges every alias as the stub does, with a code for each fault; list shows the aliases
// with the ID they share, and extract writes them.
TEST_F(Sfxpack, VerifyJudgesEveryAliasListShowsThemAndExtractWritesThem) {
  // Aliases are judged against the files and against each other. The alias "sub" clashes with the
  // directory that sub\b.bin needs, and the last row has one byte after a complete resource.
  const struct {
    const char* title;
    std::string aliases;
    int status;  // of verify
    std::string code;
    std::string fault;  // part of verify's line
  } cases[] = {
      {"aliases in other folders", aliasBytes({{1, L"copy\\first.txt"}, {2, L"own\\x\\b.bin"}}), 0,
       "", ""},
      {"an unsafe name", aliasBytes({{1, L"..\\first.txt"}}), 1, "refused-name",
       "alias '..\\first.txt' of file 1: a name the stub refuses"},
      {"a file's name in another case", aliasBytes({{2, L"FIRST.TXT"}}), 1, "same-file",
       "alias 'FIRST.TXT' of file 2: the same file to Windows as file 1 'first.txt'"},
      {"another alias's name", aliasBytes({{1, L"c.txt"}, {2, L"C.TXT"}}), 1, "same-file",
       "alias 'C.TXT' of file 2: the same file to Windows as alias 'c.txt' of file 1"},
      {"a file where a file needs a directory", aliasBytes({{1, L"sub"}}), 1, "file-and-directory",
       "alias 'sub' of file 1: "},
      {"an ID no file has", aliasBytes({{9, L"nine.txt"}}), 1, "alias-of-nothing",
       "alias 'nine.txt' of file 9: the table has no file 9"},
      {"a resource that does not parse", aliasBytes({{1, L"copy.txt"}}) + "x", 1, "damaged-aliases",
       "aliases: SFXALIASES: bytes after the last alias"},
  };
  const std::string stub = readFile(stub_);
  SfxConfiguration configuration;
  configuration.files = {{1, L"first.txt"}, {2, L"sub\\b.bin"}};
  configuration.targetDirectory = L"%Temp%\\x";
  configuration.launchFile = L"first.txt";
  // The files and their streams are the same and in order in every row, so whatever verify reports
  // comes from the aliases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    writeFileIn(package(),
                addResources(stub, {{configurationResourceType, configurationResourceName,
                                     compressZlib(writeConfiguration(configuration))},
                                    {payloadResourceType, std::uint16_t{1}, compressZlib("first")},
                                    {payloadResourceType, std::uint16_t{2}, compressZlib("bb")},
                                    {aliasesResourceType, aliasesResourceName, c.aliases}}));
    const Result verified = run("verify " + package().string());
    EXPECT_EQ(verified.status, c.status) << verified.err;
    EXPECT_NE(verified.err.find(c.fault), std::string::npos) << verified.err;
    const Result json = run("verify --json " + package().string());
    writeFileIn(dir_ / "verified.json", json.out);
    const Result codes = runProgram("jq", "-r '[.packages[0].faults[].code] | join(\" \")' " +
                                              (dir_ / "verified.json").string());
    EXPECT_EQ(codes.out, c.code + "\n");
    if (c.status != 0) continue;

    const Result listed = run("list " + package().string());
    EXPECT_EQ(listed.status, 0) << listed.err;
    // An alias has its file's ID and original size, and the word "alias" in place of a compressed
    // size, as it stores no data of its own.
    EXPECT_NE(listed.out.find("      1             5         alias  copy\\first.txt\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("4 files (2 aliases)\n"), std::string::npos) << listed.out;
    const Result document = run("list --json " + package().string());
    writeFileIn(dir_ / "listed.json", document.out);
    const Result aliases = runProgram(
        "jq",
        "-c '.packages[0].aliases, .packages[0].totals.files, .packages[0].totals.originalSize' " +
            (dir_ / "listed.json").string());
    // Aliases count as files in the totals: two files and two aliases are 4, and 5 + 2 bytes taken
    // twice are 14.
    EXPECT_EQ(aliases.out,
              "[{\"name\":\"copy\\\\first.txt\",\"id\":1,\"originalSize\":5},"
              "{\"name\":\"own\\\\x\\\\b.bin\",\"id\":2,\"originalSize\":2}]\n4\n14\n");
    fs::remove_all(dir_ / "extracted");
    ASSERT_EQ(run("extract " + package().string() + " " + (dir_ / "extracted").string()).status, 0);
    EXPECT_EQ(readFile(dir_ / "extracted" / "copy" / "first.txt"), "first");
    EXPECT_EQ(readFile(dir_ / "extracted" / "own" / "x" / "b.bin"), "bb");
    // The directory extracted is the package's files, aliases counted as the files they are;
    // without an alias's file, or with other bytes in it, it is not.
    const std::string against = "verify --against " + (dir_ / "extracted").string() + " ";
    EXPECT_EQ(run(against + package().string()).status, 0);
    // "other" has five bytes like "first", so the size agrees and only the content can give the
    // change away.
    writeFileIn(dir_ / "extracted" / "copy" / "first.txt", "other");
    const Result changed = run(against + package().string());
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.err.find("file 1 'copy\\first.txt' differs from"), std::string::npos)
        << changed.err;
    // The other alias goes missing while the changed one stays, so verify has two differences and
    // must still name this one.
    fs::remove(dir_ / "extracted" / "own" / "x" / "b.bin");
    const Result missing = run(against + package().string());
    EXPECT_NE(missing.err.find("file 2 'own\\x\\b.bin' is not in the directory"), std::string::npos)
        << missing.err;
  }
}
