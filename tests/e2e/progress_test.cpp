// The progress window of the real stub while it extracts: the status line file by file, where the
// window sits and what it holds, and what a click on Cancel does at each point of the run.
#include <gtest/gtest.h>
#include <windows.h>
// Needs <windows.h> first.
#include <commctrl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/fixtures/inner_setup_record.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/package_builder.h"
#include "tests/fixtures/icon_fixture.h"

namespace fs = boost::filesystem;

namespace {

constexpr int cancelButtonId = 1003;

const std::wstring fileStatus[] = {L"Extracting file 1 of 3...", L"Extracting file 2 of 3...",
                                   L"Extracting file 3 of 3..."};
const std::wstring completeStatus = L"Extraction complete.";
const std::wstring cancelledStatus = L"Cancelled.";

// Stretches of pseudo-random bytes between stretches of repeated text, as an installer's files
// are: the stream is partly stored and partly matched, and inflating it takes a while.
std::string payload(std::size_t size, std::uint32_t seed) {
  static const std::string text =
      "Setup copies the program files, registers its components and creates the shortcuts. ";
  constexpr std::size_t stretch = 4096;
  std::string bytes;
  bytes.reserve(size + stretch);
  std::uint32_t state = seed;
  while (bytes.size() < size) {
    for (std::size_t i = 0; i < stretch; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      bytes.push_back(static_cast<char>(state >> 24));
    }
    for (std::size_t i = 0; i < stretch; ++i) bytes.push_back(text[(i + state) % text.size()]);
  }
  bytes.resize(size);
  return bytes;
}

// One package of three files. Each data file takes long enough to inflate that the harness,
// which samples the status line every few milliseconds, sees its line; the second and the last
// are the largest: a file's line reaches its control up to a paint interval after the file
// begins, and the last file must outlast that with room to spare. The first file is either data
// or the inner-setup fixture, which records that it was started (its line may then pass unseen,
// which the runs of that package do not mind).
struct Package {
  fs::path image;
  std::vector<std::pair<std::wstring, std::string>> files;  // in the order of extraction
};

constexpr std::size_t mebibyte = 1024 * 1024;

// The runs that follow each file's line take it on one thread, so that each file's line stands
// while that file alone is written.
Package makePackage(const fs::path& directory, const std::wstring& name, bool withSetup,
                    unsigned threads = 1) {
  Package package;
  package.image = directory / name;
  if (withSetup) {
    package.files.emplace_back(L"setup.exe", readFile(fs::path(innerSetupPath())));
  } else {
    package.files.emplace_back(L"first.bin", payload(16 * mebibyte, 1));
  }
  package.files.emplace_back(L"second.bin", payload(32 * mebibyte, 2));
  package.files.emplace_back(L"third.bin", payload(32 * mebibyte, 3));

  SfxConfiguration configuration;
  configuration.targetDirectory = std::wstring(L"%") + scratchVariable + L"%\\target";
  configuration.launchFile = L"setup.exe";
  PackageContents contents;
  std::uint32_t resourceId = 901;
  for (const auto& [fileName, content] : package.files) {
    configuration.files[resourceId] = fileName;
    contents.payloads[resourceId] = content;
    ++resourceId;
  }
  contents.configuration = configuration;
  contents.options = PackageOptions{};
  contents.options->threads = threads;
  buildPackage(stubPath(), package.image, contents);
  return package;
}

// A run of the package in extract mode into scratch\target, or in normal mode, whose target
// directory names the same place; the fixture, if started, writes scratch\record.
fs::path targetIn(const ScratchDirectory& scratch) { return scratch.path() / L"target"; }
fs::path recordIn(const ScratchDirectory& scratch) { return scratch.path() / L"record"; }

// What a run left in scratch\target, for a failure's account: whether the run extracted at all.
std::string targetListing(const ScratchDirectory& scratch) {
  const fs::path target = targetIn(scratch);
  boost::system::error_code error;
  if (!fs::is_directory(target, error)) return "no target directory\n";
  std::string listing = "in the target:";
  for (fs::directory_iterator it(target, error), end; !error && it != end; it.increment(error))
    listing += " " + utf8(it->path().filename().wstring()) + " (" +
               std::to_string(fs::is_regular_file(it->path()) ? fs::file_size(it->path()) : 0) +
               " bytes)";
  return listing + "\n";
}

RunRequest request(const Package& package, bool extractMode, const ScratchDirectory& scratch) {
  RunRequest run = requestFromScratch(package.image, scratch.path(), recordIn(scratch));
  if (extractMode) run.arguments = L"--extract=target";
  return run;
}

// The pixels the screen shows where the window is; empty when unreadable.
std::vector<std::uint32_t> windowPixels(HWND window) {
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return {};
  return screenPixels(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

class ProgressWindowTest : public ::testing::Test {
 protected:
  // Compressing the packages is the slow part, so each is built once for all the runs.
  static void SetUpTestSuite() {
    packages_ = std::make_unique<ScratchDirectory>();
    dataPackage_ = std::make_unique<Package>(makePackage(packages_->path(), L"data.exe", false));
    setupPackage_ = std::make_unique<Package>(makePackage(packages_->path(), L"setup.exe", true));
    fourThreadPackage_ =
        std::make_unique<Package>(makePackage(packages_->path(), L"four.exe", false, 4));
  }

  static void TearDownTestSuite() {
    fourThreadPackage_.reset();
    setupPackage_.reset();
    dataPackage_.reset();
    packages_.reset();
  }

  static std::unique_ptr<ScratchDirectory> packages_;
  static std::unique_ptr<Package> dataPackage_;
  static std::unique_ptr<Package> setupPackage_;
  static std::unique_ptr<Package> fourThreadPackage_;
};

std::unique_ptr<ScratchDirectory> ProgressWindowTest::packages_;
std::unique_ptr<Package> ProgressWindowTest::dataPackage_;
std::unique_ptr<Package> ProgressWindowTest::setupPackage_;
std::unique_ptr<Package> ProgressWindowTest::fourThreadPackage_;

// The statuses seen are the per-file lines in order, each once, then at most the final line
// (the window closes right after it, so the harness may miss it).
// On four threads the line counts the files finished: it moves forward only, never past the
// last, and the files are those of one thread.
TEST_F(ProgressWindowTest, ShowsEachFileInTurnThenCompletes) {
  for (const Package* package : {dataPackage_.get(), fourThreadPackage_.get()}) {
    const bool oneThread = package == dataPackage_.get();
    SCOPED_TRACE(oneThread ? "one thread" : "four threads");
    const ScratchDirectory scratch;
    const RunRecord record = runWatched(request(*package, true, scratch));
    const std::string context = describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;

    std::vector<std::wstring> expected(std::begin(fileStatus), std::end(fileStatus));
    std::vector<std::wstring> seen = record.statusTexts;
    if (!seen.empty() && seen.back() == completeStatus) seen.pop_back();
    if (oneThread) {
      EXPECT_EQ(seen, expected) << context;
    } else {
      ASSERT_FALSE(seen.empty()) << context;
      EXPECT_EQ(seen.front(), fileStatus[0]) << context;
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << context;
      EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << context;
      for (const std::wstring& line : seen)
        EXPECT_NE(std::find(std::begin(fileStatus), std::end(fileStatus), line),
                  std::end(fileStatus))
            << context;
    }

    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Extraction complete") << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
    // The common controls the window is drawn with, loaded only once it opens, are version 6,
    // as the manifest asks: the side-by-side assembly's, not System32's older ones.
    const std::vector<std::wstring> controls = record.dllsNamed(L"comctl32.dll");
    ASSERT_EQ(controls.size(), 1u) << context;
    EXPECT_NE(controls[0].find(L"\\winsxs\\amd64_microsoft.windows.common-controls_"),
              std::wstring::npos)
        << utf8(controls[0]);
    EXPECT_NE(controls[0].find(L"_6.0."), std::wstring::npos) << utf8(controls[0]);
    for (const auto& [name, content] : package->files) {
      EXPECT_TRUE(readFile(targetIn(scratch) / name) == content) << utf8(name) << "\n" << context;
    }
  }
}

// While the second file is extracted the window stands in the middle of the work area (the
// primary monitor's, the only one on this desktop), with its bar, its line and an enabled
// Cancel button, and it is the only visible window the run has.
TEST_F(ProgressWindowTest, IsCentredOnTheWorkAreaWithItsThreeControls) {
  const ScratchDirectory scratch;
  RECT workArea{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0));

  RunRequest run = request(*dataPackage_, true, scratch);
  bool looked = false;
  RECT window{};
  bool visible = false;
  std::wstring classes[3];
  std::wstring buttonText;
  bool buttonEnabled = false;
  run.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
    if (status != fileStatus[1]) return;
    const HWND dialog = static_cast<HWND>(debuggee.progressWindow());
    if (dialog == nullptr) return;
    looked = true;
    // None of these sends the suspended debuggee a message.
    GetWindowRect(dialog, &window);
    visible = IsWindowVisible(dialog);
    for (int i = 0; i < 3; ++i) {
      wchar_t name[64] = {};
      GetClassNameW(GetDlgItem(dialog, 1001 + i), name, static_cast<int>(std::size(name)));
      classes[i] = name;
    }
    const HWND button = GetDlgItem(dialog, cancelButtonId);
    wchar_t text[64] = {};
    GetWindowTextW(button, text, static_cast<int>(std::size(text)));
    buttonText = text;
    buttonEnabled = IsWindowEnabled(button);
  };
  const RunRecord record = runWatched(run);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  ASSERT_TRUE(looked) << context;

  EXPECT_TRUE(visible);
  const long width = window.right - window.left;
  const long height = window.bottom - window.top;
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_EQ(window.left, (workArea.left + workArea.right) / 2 - width / 2)
      << "window " << window.left << "," << window.top << " " << width << "x" << height;
  EXPECT_EQ(window.top, (workArea.top + workArea.bottom) / 2 - height / 2)
      << "window " << window.left << "," << window.top << " " << width << "x" << height;
  EXPECT_EQ(utf8(classes[0]), "msctls_progress32");
  EXPECT_EQ(utf8(classes[1]), "Static");
  EXPECT_EQ(utf8(classes[2]), "Button");
  EXPECT_EQ(utf8(buttonText), "Cancel");
  EXPECT_TRUE(buttonEnabled);
  EXPECT_EQ(record.exitCode, 0u) << context;
}

// The screen shows each file's line while that file is extracted, not the previous one: the
// window's input is handled only between files, so nothing else would bring a change to the
// screen before the next file. Read from the screen while the stub is stopped at each line;
// the stub may be stopped just before it puts the line on screen, so it is let run a moment at a
// time until the line is there, for up to a second.
TEST_F(ProgressWindowTest, TheScreenShowsEachLineWhileItsFileIsExtracted) {
  const ScratchDirectory scratch;
  RunRequest run = request(*dataPackage_, true, scratch);
  std::vector<std::vector<std::uint32_t>> shown;  // the status line on screen, per file
  run.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
    const auto file = std::find(std::begin(fileStatus), std::end(fileStatus), status);
    if (file == std::end(fileStatus)) return;
    const HWND dialog = static_cast<HWND>(debuggee.progressWindow());
    const HWND line = dialog ? GetDlgItem(dialog, 1002) : nullptr;
    if (line == nullptr) return;
    std::vector<std::uint32_t> pixels;
    // A loaded machine may take a while to bring the first paint of a new window to the screen.
    const ULONGLONG giveUp = GetTickCount64() + 1000;
    while (true) {
      pixels = windowPixels(line);
      const bool changed = !allOneColour(pixels) && (shown.empty() || pixels != shown.back());
      if (changed || GetTickCount64() > giveUp) break;
      debuggee.resume();
      Sleep(1);
      debuggee.suspend();
    }
    shown.push_back(pixels);
  };
  const RunRecord record = runWatched(run);
  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  ASSERT_EQ(shown.size(), 3u) << context;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_FALSE(shown[i].empty()) << "line " << i + 1 << " not read from the screen";
    EXPECT_FALSE(allOneColour(shown[i])) << "line " << i + 1 << " blank on screen\n" << context;
    if (i > 0) {
      EXPECT_NE(shown[i], shown[i - 1]) << "line " << i + 1 << " not on screen\n" << context;
    }
  }
}

// Cancel is clicked while the status reads one file's line (the stub stopped there, so the click
// falls inside that file's extraction). It takes effect within that file, the last one too: the
// file is abandoned and removed, and no later file is begun.
TEST_F(ProgressWindowTest, ACancelStopsWithinTheFileBeingWritten) {
  struct Case {
    const char* name;
    bool extractMode;
    bool withSetup;
    int clickDuringFile;    // 1-based
    std::size_t extracted;  // files on disk afterwards, in extract mode
    bool setupStarted;
    bool reportBox;
    std::uint32_t exitCode;
    bool userFileInTarget = false;  // normal mode: the configured directory stands, with a file
    bool closeBox = false;          // the close box is clicked in place of Cancel
  };
  const Case cases[] = {
      {"extract mode, cancel during file 2", true, false, 2, 1, false, false, 1},
      {"extract mode, cancel during the last file", true, false, 3, 2, false, false, 1},
      // A cancelled installation is not started from part of its files: the directory goes.
      {"normal mode, cancel during file 2", false, true, 2, 0, false, false, 1},
      {"normal mode, cancel during the last file", false, true, 3, 0, false, false, 1},
      // The run's directory is then "target (2)"; the cancel removes that alone.
      {"normal mode, cancel during file 2 beside a user's file", false, true, 2, 0, false, false, 1,
       true},
      // The close box is one more Cancel button.
      {"extract mode, the close box during file 2", true, false, 2, 1, false, false, 1, false,
       true},
      {"normal mode, the close box during file 2", false, true, 2, 0, false, false, 1, false, true},
  };
  for (const Case& test : cases) {
    const ScratchDirectory scratch;
    const Package& package = test.withSetup ? *setupPackage_ : *dataPackage_;
    const fs::path userFile = targetIn(scratch) / L"second.bin";
    if (test.userFileInTarget) {
      fs::create_directory(targetIn(scratch));
      writeFile(userFile, "the user's own second.bin");
    }
    RunRequest run = request(package, test.extractMode, scratch);
    bool clicked = false;
    run.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
      if (status != fileStatus[test.clickDuringFile - 1]) return;
      if (test.closeBox) {
        // What the close box sends its window once clicked.
        const HWND dialog = static_cast<HWND>(debuggee.progressWindow());
        clicked = dialog != nullptr && PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      } else {
        clicked = debuggee.clickProgressControl(cancelButtonId);
      }
    };
    const RunRecord record = runWatched(run);
    const std::string context = std::string(test.name) + "\n" + describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    // A run was once seen to end at once (in 91 ms, exit code 0) with no window, line or box, on a
    // machine at rest, so that nothing could be clicked; what it left tells whether it extracted.
    ASSERT_TRUE(clicked) << context << targetListing(scratch);

    // No line of a file after the click's is ever shown.
    for (int later = test.clickDuringFile; later < 3; ++later) {
      EXPECT_EQ(std::count(record.statusTexts.begin(), record.statusTexts.end(), fileStatus[later]),
                0)
          << context;
    }
    EXPECT_EQ(std::count(record.statusTexts.begin(), record.statusTexts.end(), completeStatus), 0)
        << context;

    EXPECT_EQ(record.boxes.size(), test.reportBox ? 1u : 0u) << context;
    if (test.reportBox && !record.boxes.empty()) {
      EXPECT_EQ(record.boxes[0].caption, L"Extraction complete") << context;
    }
    EXPECT_EQ(fs::exists(recordIn(scratch)), test.setupStarted) << context;
    if (test.extractMode) {
      for (std::size_t i = 0; i < package.files.size(); ++i) {
        const fs::path file = targetIn(scratch) / package.files[i].first;
        if (i < test.extracted) {
          EXPECT_TRUE(readFile(file) == package.files[i].second)
              << utf8(package.files[i].first) << " differs\n"
              << context;
        } else {
          EXPECT_FALSE(fs::exists(file)) << utf8(package.files[i].first) << "\n" << context;
        }
      }
    } else if (test.userFileInTarget) {
      EXPECT_EQ(readFile(userFile), "the user's own second.bin") << context;
      EXPECT_EQ(std::distance(fs::directory_iterator(targetIn(scratch)), fs::directory_iterator()),
                1)
          << context;
      EXPECT_FALSE(fs::exists(targetIn(scratch).wstring() + L" (2)")) << context;
    } else {
      EXPECT_FALSE(fs::exists(targetIn(scratch))) << context;
    }
    EXPECT_EQ(record.exitCode, test.exitCode) << context;
  }
}

// The window carries the package's face: its title as the caption, or the product's name, and
// its icon in the caption, read from the screen since no other process can ask for it under
// Wine. The icon file's two images differ in colour, so the caption shows which one the window
// was given for it: the small one, at its own size.
TEST(ProgressWindowFace, ShowsThePackagesTitleOrProductNameAndItsIcon) {
  const ScratchDirectory scratch;
  const fs::path input = scratch.path() / L"input";
  for (const wchar_t* name : {L"a.bin", L"b.bin", L"c.bin"})
    writeFile(input / name, payload(8 * mebibyte, name[0]));
  constexpr std::uint32_t smallColour = 0x20C040;
  constexpr std::uint32_t bigColour = 0xC02090;
  const fs::path icon = scratch.path() / L"product.ico";
  writeFile(icon,
            icon_fixture::iconFile({{16, icon_fixture::bitmapImage(16, 0xFF000000 | smallColour)},
                                    {32, icon_fixture::bitmapImage(32, 0xFF000000 | bigColour)}}));
  const struct {
    const char* name;
    std::wstring options;
    std::wstring caption;
    bool icon;
  } cases[] = {
      {"the stub's own", L"", L"Extracting files", false},
      {"a title and an icon",
       L"--title \"\u03a9mega Suite \u2013 Setup\" --icon " + quoted(icon.wstring()),
       L"\u03a9mega Suite \u2013 Setup", true},
      {"the product's name", L"--product-name \"\u03a9mega Suite\"", L"\u03a9mega Suite", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path package = scratch.path() / L"package.exe";
    const ConsoleResult made = runConsole(
        sfxpackPath(),
        L"create --stub " + quoted(stubPath()) +
            L" --target-dir \"%TEMP%\\sfx face\" --launch a.bin --level 1 -o " +
            quoted(package.wstring()) + L" " + c.options + L" " + quoted(input.wstring()),
        scratch.path() / L"create.txt");
    ASSERT_EQ(made.exitCode, 0u) << made.output;

    RunRequest run;
    run.program = package.wstring();
    run.arguments = L"--extract=target";
    run.currentDirectory = scratch.path().wstring();
    bool looked = false;
    std::wstring caption;
    std::size_t smallPixels = 0, bigPixels = 0;
    bool painted = false;
    run.onStatus = [&](const std::wstring&, DebuggeeControl& debuggee) {
      const HWND dialog = static_cast<HWND>(debuggee.progressWindow());
      if (looked || dialog == nullptr) return;
      looked = true;
      wchar_t text[256] = {};
      GetWindowTextW(dialog, text, static_cast<int>(std::size(text)));
      caption = text;
      // The caption's band at the window's left end, a square of its height and as much again:
      // the icon sits there, or the caption's text where there is none.
      RECT window{};
      POINT client{0, 0};
      GetWindowRect(dialog, &window);
      ClientToScreen(dialog, &client);
      const int band = client.y - window.top;
      // The stub may be stopped before its caption is painted: let run a moment at a time.
      for (int attempt = 0; attempt < 20; ++attempt) {
        const std::vector<std::uint32_t> pixels =
            screenPixels(window.left, window.top, 2 * band, band);
        smallPixels =
            static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), smallColour));
        bigPixels = static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), bigColour));
        painted = !pixels.empty() && !allOneColour(pixels);
        if (painted && (!c.icon || smallPixels > 0)) break;
        debuggee.resume();
        Sleep(5);
        debuggee.suspend();
      }
    };
    const RunRecord record = runWatched(run);
    const std::string context = describeNarrow(record);
    ASSERT_TRUE(record.finished) << context;
    EXPECT_EQ(record.exitCode, 0u) << context;
    ASSERT_TRUE(looked) << context;
    EXPECT_EQ(caption, c.caption) << context;
    EXPECT_TRUE(painted) << context;
    // The whole small image, 16 by 16, where the icon goes; none of the big one.
    EXPECT_EQ(smallPixels, c.icon ? 256u : 0u) << context;
    EXPECT_EQ(bigPixels, 0u) << context;
    // Message boxes keep their own captions.
    ASSERT_EQ(record.boxes.size(), 1u) << context;
    EXPECT_EQ(record.boxes[0].caption, L"Extraction complete") << context;
    fs::remove_all(scratch.path() / L"target");
  }
}

}  // namespace

namespace {

// A zlib stream of size zero bytes, made a mebibyte at a time: a gigabyte costs a few
// mebibytes to hold and takes the stub seconds to write.
std::string zeroStream(std::size_t size) {
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) throw std::runtime_error("deflateInit");
  const std::string zeros(mebibyte, '\0');
  std::string stream;
  std::string out(mebibyte, '\0');
  for (std::size_t left = size; left != 0;) {
    const std::size_t take = std::min(left, zeros.size());
    left -= take;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      stream.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return stream;
}

// A run of the image in extract mode into the target, from the scratch directory, with the
// minutes that writing gigabytes may take.
RunRequest extractionOfGigabytes(const fs::path& image, const fs::path& target,
                                 const ScratchDirectory& scratch) {
  RunRequest run;
  run.program = image.wstring();
  run.arguments = L"--extract=" + target.wstring();
  run.currentDirectory = scratch.path().wstring();
  run.timeout = std::chrono::minutes(3);
  return run;
}

// Runs the request to its end while the watch runs on a thread of its own, which the flag tells
// once the run has ended; the thread is joined before the record is returned.
RunRecord runWhileWatching(const RunRequest& run,
                           const std::function<void(const std::atomic<bool>& runEnded)>& watch) {
  std::atomic<bool> runEnded{false};
  std::thread watcher([&] { watch(runEnded); });
  const RunRecord record = runWatched(run);
  runEnded = true;
  watcher.join();
  return record;
}

// Keeps the progress window's handle in window from the run's first status line on, for a
// thread of the test that reads or clicks the window meanwhile.
void rememberWindow(RunRequest& run, std::atomic<HWND>& window) {
  run.onStatus = [&window](const std::wstring&, DebuggeeControl& debuggee) {
    if (window.load() == nullptr) window = static_cast<HWND>(debuggee.progressWindow());
  };
}

}  // namespace

// While one file takes seconds to write, the window's thread still answers what other programs
// send it, as the system's hang detection asks: a message sent with SMTO_ABORTIFHUNG and a
// time-out of 100 ms is answered every time.
TEST(ProgressWindowLiveness, AnswersSentMessagesDuringAFileThatTakesSeconds) {
  const ScratchDirectory scratch;
  const fs::path image = scratch.path() / L"large.exe";
  SfxConfiguration configuration;
  configuration.targetDirectory = L"unused";
  configuration.launchFile = L"small.txt";
  configuration.files = {{1, L"small.txt"}, {2, L"large.bin"}, {3, L"last.txt"}};
  PackageContents contents;
  contents.configuration = configuration;
  contents.payloads = {{1, "small"}, {3, "last"}};
  // On one thread, so that the large file's line stands until it is written.
  contents.options = PackageOptions{};
  contents.options->threads = 1;
  constexpr std::size_t largeSize = std::size_t{2048} * mebibyte;
  buildPackage(stubPath(), image, contents, {{2, zeroStream(largeSize)}});

  const MemoryDirectory memory(scratch.path());
  const fs::path target = memory.path() / L"target";
  RunRequest run = extractionOfGigabytes(image, target, scratch);
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> largeDone{false};
  run.onStatus = [&](const std::wstring& status, DebuggeeControl& debuggee) {
    if (status == L"Extracting file 2 of 3...") {
      window = static_cast<HWND>(debuggee.progressWindow());
    } else if (window.load() != nullptr) {
      largeDone = true;
    }
  };

  int answered = 0;
  std::vector<std::wstring> unanswered;
  const RunRecord record = runWhileWatching(run, [&](const std::atomic<bool>& runEnded) {
    const auto start = std::chrono::steady_clock::now();
    while (!runEnded && !largeDone) {
      const HWND dialog = window.load();
      if (dialog == nullptr) {
        Sleep(5);
        continue;
      }
      DWORD_PTR result = 0;
      const auto sent = std::chrono::steady_clock::now();
      const LRESULT ok = SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                             /*uTimeout=*/100, &result);
      // A reply that came after the large file was done proves nothing either way; the window
      // may even be gone before the harness has seen the last lines.
      if (largeDone || !IsWindow(dialog)) break;
      if (ok != 0) {
        ++answered;
      } else {
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(sent - start);
        unanswered.push_back(L"probe at " + std::to_wstring(at.count()) + L" ms, error " +
                             std::to_wstring(GetLastError()));
      }
      Sleep(100);
    }
  });

  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
  EXPECT_EQ(fs::file_size(target / L"large.bin"), largeSize);
  EXPECT_TRUE(unanswered.empty()) << utf8(unanswered.empty() ? L"" : unanswered.front()) << " of "
                                  << unanswered.size() + answered << "\n"
                                  << context;
  // The file took long enough to ask several times.
  EXPECT_GE(answered, 5) << context;
}

// A Cancel during the one large file of a package takes effect within that file: the worker
// abandons it between blocks and it is removed, where a cancel looked at between files alone
// would have let it be written whole and the run complete. Clicked once the file on disk has
// some of its bytes, from outside the stub, as a person would.
TEST(ProgressWindowCancel, ALargeSingleFileIsAbandonedAndRemoved) {
  const ScratchDirectory scratch;
  const fs::path image = scratch.path() / L"single.exe";
  SfxConfiguration configuration;
  configuration.targetDirectory = L"unused";
  configuration.launchFile = L"large.bin";
  configuration.files = {{1, L"large.bin"}};
  PackageContents contents;
  contents.configuration = configuration;
  constexpr std::size_t largeSize = std::size_t{2048} * mebibyte;
  buildPackage(stubPath(), image, contents, {{1, zeroStream(largeSize)}});

  const MemoryDirectory memory(scratch.path());
  const fs::path target = memory.path() / L"target";
  const fs::path large = target / L"large.bin";
  RunRequest run = extractionOfGigabytes(image, target, scratch);
  std::atomic<HWND> window{nullptr};
  rememberWindow(run, window);
  std::atomic<bool> clicked{false};
  boost::uintmax_t sizeAtClick = 0;
  const RunRecord record = runWhileWatching(run, [&](const std::atomic<bool>& runEnded) {
    while (!runEnded && !clicked) {
      boost::system::error_code error;
      const boost::uintmax_t size = fs::file_size(large, error);
      const HWND dialog = window.load();
      if (!error && size >= 64 * mebibyte && dialog != nullptr) {
        sizeAtClick = size;
        clicked = PostMessageW(GetDlgItem(dialog, cancelButtonId), BM_CLICK, 0, 0) != 0;
      }
      Sleep(5);
    }
  });

  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  ASSERT_TRUE(clicked) << "the file never had 64 MiB on disk\n" << context;
  EXPECT_LT(sizeAtClick, largeSize) << context;
  EXPECT_EQ(record.exitCode, 1u) << context;
  EXPECT_TRUE(record.boxes.empty()) << context;
  EXPECT_FALSE(fs::exists(large)) << context;
  EXPECT_EQ(std::count(record.statusTexts.begin(), record.statusTexts.end(), completeStatus), 0)
      << context;
}

// The bar measures bytes written, within a file too: read from the bar itself while the large,
// compressible last file is between 40 and 60 % written, it stands in the middle of its range.
// The package is built so that other measures stand elsewhere: by files begun it reads 80 %, by
// compressed bytes read (the first data file is the larger stream) over 80 %, and by bytes with
// the bar moved between files alone it reads 2 %.
TEST(ProgressWindowBar, StandsAtTheShareOfTheBytesWrittenWithinTheLastFile) {
  const ScratchDirectory scratch;
  const fs::path image = scratch.path() / L"bar.exe";
  constexpr std::uint64_t dataSize = 32 * mebibyte;
  constexpr std::uint64_t lastSize = std::uint64_t{2048} * mebibyte;
  SfxConfiguration configuration;
  configuration.targetDirectory = L"unused";
  configuration.launchFile = L"a.txt";
  configuration.files = {
      {1, L"a.txt"}, {2, L"b.txt"}, {3, L"c.txt"}, {4, L"data.bin"}, {5, L"last.bin"}};
  PackageContents contents;
  contents.configuration = configuration;
  contents.payloads = {{1, "a"}, {2, "b"}, {3, "c"}, {4, payload(dataSize, 4)}};
  contents.sizes = FileSizes{{1, 1}, {2, 1}, {3, 1}, {4, dataSize}, {5, lastSize}};
  buildPackage(stubPath(), image, contents, {{5, zeroStream(lastSize)}});

  const MemoryDirectory memory(scratch.path());
  const fs::path last = memory.path() / L"target" / L"last.bin";
  RunRequest run = extractionOfGigabytes(image, memory.path() / L"target", scratch);
  std::atomic<HWND> window{nullptr};
  rememberWindow(run, window);

  // One reading of the bar, taken between two readings of the file's size on disk. The stub
  // answers at its next look at its queue, a few times a second while it writes.
  struct Sample {
    std::uint64_t sizeBefore;
    std::uint64_t sizeAfter;
    DWORD_PTR position;
  };
  std::vector<Sample> samples;
  DWORD_PTR range = 0;
  const RunRecord record = runWhileWatching(run, [&](const std::atomic<bool>& runEnded) {
    const auto sizeOnDisk = [&] {
      boost::system::error_code error;
      const std::uint64_t size = fs::file_size(last, error);
      return error ? 0 : size;
    };
    while (!runEnded) {
      const HWND dialog = window.load();
      const HWND bar = dialog != nullptr ? GetDlgItem(dialog, 1001) : nullptr;
      if (bar != nullptr && range == 0)
        SendMessageTimeoutW(bar, PBM_GETRANGE, /*fWhichLimit=*/FALSE, 0, SMTO_ABORTIFHUNG, 1000,
                            &range);
      const std::uint64_t before = sizeOnDisk();
      if (range == 0 || before * 10 < lastSize * 4) {
        Sleep(1);
        continue;
      }
      if (before * 10 > lastSize * 6) break;
      Sample sample{before, 0, 0};
      if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &sample.position))
        continue;
      sample.sizeAfter = sizeOnDisk();
      if (sample.sizeAfter * 10 <= lastSize * 6) samples.push_back(sample);
    }
  });

  const std::string context = describeNarrow(record);
  ASSERT_TRUE(record.finished) << context;
  EXPECT_EQ(record.exitCode, 0u) << context;
  EXPECT_EQ(fs::file_size(last), lastSize);
  ASSERT_GE(samples.size(), 3u) << "the bar was read too seldom\n" << context;
  for (const Sample& sample : samples) {
    const double share = static_cast<double>(sample.position) / static_cast<double>(range);
    EXPECT_TRUE(share >= 0.25 && share <= 0.75)
        << "bar at " << sample.position << " of " << range << " with " << sample.sizeBefore
        << " to " << sample.sizeAfter << " of " << lastSize << " bytes on disk";
  }
}
