// Recording fakes of the platform seam, and zlib fixtures, for the host tests of the run.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/run_sequence.h"
#include "packager/configuration_writer.h"
#include "packager/file_sizes_writer.h"
#include "payload/windows_paths.h"
#include "tests/support/file_contents.h"
#include "tests/unit/watchdog.h"

/// One complete zlib stream of data, at the given level and window size (9..15 bits).
inline std::string zlibStream(const std::string& data, int level = 9, int windowBits = 15) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

/// An absolute host path with one more '/' first. Linux reads the two as one file, and Windows
/// rules take the second for absolute (a share path, \\tmp\name\...), as the stub's normal
/// mode requires of its target.
inline boost::filesystem::path windowsAbsolute(const boost::filesystem::path& hostPath) {
  return boost::filesystem::path("/" + hostPath.string());
}

/// A fresh directory under the host's temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  /// How path() names the directory: as the host does, or as windowsAbsolute makes it.
  enum class Naming { host, windowsAbsolute };

  explicit TemporaryDirectory(Naming naming = Naming::host)
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("sfx-test-%%%%-%%%%-%%%%")) {
    if (naming == Naming::windowsAbsolute) path_ = windowsAbsolute(path_);
    boost::filesystem::create_directory(path_);
  }
  ~TemporaryDirectory() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const boost::filesystem::path& path() const { return path_; }

 private:
  boost::filesystem::path path_;
};

/// Data that compresses about as well as a mix of binaries and text: runs of words from a
/// small vocabulary mixed with pseudo-random bytes, the same for the same seed.
inline std::string payloadData(std::size_t size, std::uint32_t seed = 1) {
  static const char* const words[] = {"setup ",      "install ",   "file ",      "version ",
                                      "0x00000000 ", "Microsoft ", "directory ", "\r\n",
                                      "resource ",   "data "};
  std::string data;
  data.reserve(size);
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (data.size() < size) {
    const std::uint32_t choice = next();
    if (choice % 3 == 0) {
      for (int i = 0; i < 16; ++i) data.push_back(static_cast<char>(next() & 0xFF));
    } else {
      data += words[choice % 10];
    }
  }
  data.resize(size);
  return data;
}

/// Everything under a directory, by relative path: a file's content, "<dir>" for a directory,
/// "<link>" for a symbolic link, which is never entered.
inline std::map<std::string, std::string> treeUnder(const boost::filesystem::path& directory) {
  namespace fs = boost::filesystem;
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().lexically_relative(directory).generic_string();
    const fs::file_status status = entry.symlink_status();
    tree[name] = fs::is_symlink(status)     ? "<link>"
                 : fs::is_directory(status) ? "<dir>"
                                            : readFile(entry.path());
  }
  return tree;
}

/// Resources held in memory, keyed by type and name.
class FakeResources final : public ResourceFinder {
 public:
  void add(const ResourceKey& type, const ResourceKey& name, std::string bytes) {
    resources_[{type, name}] = std::move(bytes);
  }
  void addPayload(std::uint16_t id, const std::string& content) {
    add(payloadResourceType, id, zlibStream(content));
  }
  void addConfiguration(const SfxConfiguration& configuration) {
    add(configurationResourceType, configurationResourceName,
        zlibStream(writeConfiguration(configuration)));
  }
  std::optional<ResourceBytes> find(const ResourceKey& type,
                                    const ResourceKey& name) const override {
    const auto found = resources_.find({type, name});
    if (found == resources_.end()) return std::nullopt;
    return ResourceBytes{found->second.data(), found->second.size()};
  }

 private:
  std::map<std::pair<ResourceKey, ResourceKey>, std::string> resources_;
};

/// A package to unpack at `target` of two files: a.exe (one byte, the launched file) and big.dat
/// of `bigSize` bytes, with both sizes recorded in SFXSIZES when `withSizes`, for the room a run
/// needs.
inline void addSizedPackage(FakeResources& resources, const std::wstring& target,
                            std::uint64_t bigSize, bool withSizes = true) {
  resources.addConfiguration(SfxConfiguration{{{1, L"a.exe"}, {2, L"big.dat"}}, target, L"a.exe"});
  resources.addPayload(1, "x");
  resources.addPayload(2, std::string(bigSize, 'b'));
  if (withSizes)
    resources.add(sizesResourceType, sizesResourceName, writeFileSizes({{1, 1}, {2, bigSize}}));
}

/// Every text that reached a channel, in order.
class RecordingChannels final : public MessageChannels {
 public:
  struct Box {
    std::wstring text;
    std::wstring caption;
    BoxStyle style;
    bool narrow;
  };
  void showBox(const std::wstring& text, const std::wstring& caption, BoxStyle style) override {
    boxes.push_back({text, caption, style, false});
  }
  void showNarrowBox(const std::string& text, const std::string& caption, BoxStyle style) override {
    boxes.push_back({widenBytes(text), widenBytes(caption), style, true});
  }
  void debugOutput(const std::wstring& text) override { debugTexts.push_back(text); }

  std::vector<Box> boxes;
  std::vector<std::wstring> debugTexts;
};

/// Replaces %NAME% references from a table; fails with a set error code when told to.
class FakeEnvironment final : public EnvironmentExpander {
 public:
  bool expand(const std::wstring& value, std::wstring& expanded,
              std::uint32_t& errorCode) override {
    if (failWith) {
      errorCode = *failWith;
      return false;
    }
    if (const auto failure = failing.find(value); failure != failing.end()) {
      errorCode = failure->second;
      return false;
    }
    expanded = value;
    for (const auto& [name, replacement] : variables) {
      const std::wstring reference = L"%" + name + L"%";
      for (std::size_t at = expanded.find(reference); at != std::wstring::npos;
           at = expanded.find(reference, at + replacement.size())) {
        expanded.replace(at, reference.size(), replacement);
      }
    }
    return true;
  }
  void define(const std::wstring& name, const std::wstring& value) override {
    variables[name] = value;
    defined.emplace_back(name, value);
  }
  std::wstring packagePath() override { return package; }
  PackageProduct packageProduct() override { return product; }
  std::map<std::wstring, std::wstring> variables;
  /// Each variable defined, in order.
  std::vector<std::pair<std::wstring, std::wstring>> defined;
  /// What packagePath gives.
  std::wstring package = L"C:\\Users\\me\\Downloads\\setup.exe";
  /// What packageProduct gives: none unless a test says.
  PackageProduct product;
  std::optional<std::uint32_t> failWith;
  /// Values whose expansion fails with the given error code.
  std::map<std::wstring, std::uint32_t> failing;
};

/// Treats the ANSI code page as Latin-1: each byte becomes the character of the same code.
class Latin1Decoder final : public AnsiDecoder {
 public:
  std::wstring decode(const std::string& bytes) const override { return widenBytes(bytes); }
};

/// Records every call on the progress window as a line of text; cancels when told to.
class FakeProgressWindows final : public ProgressWindowFactory {
 public:
  /// Recorded as "open", or "open CAPTION" for a caption of the window's own.
  std::unique_ptr<ProgressWindow> open(const std::wstring& caption) override {
    calls.push_back(caption.empty() ? L"open" : L"open " + caption);
    return std::make_unique<Window>(*this);
  }
  std::vector<std::wstring> calls;
  /// Runs after each recorded call, with it (for example, to look at the disk at that moment).
  std::function<void(const std::wstring& call)> onCall;
  /// pollCancel answers true from this call on (1 = the first call).
  unsigned cancelAtPoll = 0;
  /// pollCancel answers true at a look that follows no keepResponsive since the look before:
  /// not at an extraction's report (which keeps the window responsive first), only at a look of
  /// the run's own after the last of them.
  bool cancelAtLookAfterReports = false;

 private:
  class Window final : public ProgressWindow {
   public:
    explicit Window(FakeProgressWindows& owner) : owner_(owner) {}
    ~Window() override { owner_.calls.push_back(L"destroyed"); }
    void setRange(unsigned count) override { record(L"range 0.." + std::to_wstring(count)); }
    bool pollCancel() override {
      ++polls_;
      const bool afterReports = !keptResponsive_;
      keptResponsive_ = false;
      if (owner_.cancelAtLookAfterReports && afterReports) return true;
      return owner_.cancelAtPoll != 0 && polls_ >= owner_.cancelAtPoll;
    }
    void setPosition(unsigned position) override {
      record(L"position " + std::to_wstring(position));
    }
    void setStatusText(const std::wstring& text) override { record(L"status " + text); }
    // Not recorded: how often it comes depends on the size of each file.
    void keepResponsive() override { keptResponsive_ = true; }
    void paintPending() override {}
    void close() override { record(L"close"); }

   private:
    void record(const std::wstring& call) {
      owner_.calls.push_back(call);
      if (owner_.onCall) owner_.onCall(call);
    }
    FakeProgressWindows& owner_;
    unsigned polls_ = 0;
    bool keptResponsive_ = false;
  };
};

/// Records each start with its arguments; starts succeed unless told otherwise.
class FakeProcessStarter final : public ProcessStarter {
 public:
  struct Start {
    bool viaShell;
    std::optional<std::wstring> applicationName;
    std::optional<std::wstring> commandLine;
    std::wstring currentDirectory;
    bool tree = false;  // started through createProcessTreeAndWait
  };
  StartOutcome createProcessAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                    const std::wstring& currentDirectory) override {
    starts.push_back(
        {false, applicationName ? std::optional<std::wstring>(*applicationName) : std::nullopt,
         commandLine ? std::optional<std::wstring>(commandLine) : std::nullopt, currentDirectory});
    if (whileRunning) whileRunning();
    return createOutcome;
  }
  /// Recorded as a start with tree set; its outcome is createOutcome with childWait waited,
  /// unless treeOutcome says otherwise.
  StartOutcome createProcessTreeAndWait(const std::wstring* applicationName, wchar_t* commandLine,
                                        const std::wstring& currentDirectory) override {
    StartOutcome outcome = createProcessAndWait(applicationName, commandLine, currentDirectory);
    starts.back().tree = true;
    if (treeOutcome) return *treeOutcome;
    if (outcome.started) outcome.childWait = ChildWait::waited;
    return outcome;
  }
  StartOutcome shellExecuteAndWait(const std::wstring& file, const std::wstring& parameters,
                                   const std::wstring& directory) override {
    starts.push_back({true, file, parameters, directory});
    if (whileRunning) whileRunning();
    return shellOutcome;
  }
  std::wstring installerProgram() const override { return L"C:\\Windows\\System32\\msiexec.exe"; }
  std::vector<Start> starts;
  StartOutcome createOutcome{true, 0};
  StartOutcome shellOutcome{true, 0};
  std::optional<StartOutcome> treeOutcome;
  /// Runs while the started program would run (for example, to touch the target directory).
  std::function<void()> whileRunning;
};

/// Creates directories on the disk, recording every path it was asked for; an existing one is
/// reported as CreateDirectoryW reports it. Paths are taken as they are, and a path the host
/// takes for relative is never made (error 3, the path not found), so that a run that asks for
/// one leaves nothing in the tests' current directory.
class RecordingDirectoryCreator final : public DirectoryCreator {
 public:
  DirectoryCreation createDirectory(const std::wstring& path, bool runsOwn) override {
    attempts.push_back(path);
    if (runsOwn) ownAttempts.push_back(path);
    const auto failure = failures.find(path);
    if (failure != failures.end()) return {false, failure->second};
    if (failWith) return {false, *failWith};
    if (!boost::filesystem::path(path).is_absolute()) return {false, 3};
    boost::system::error_code error;
    if (boost::filesystem::create_directory(boost::filesystem::path(path), error)) return {true, 0};
    if (!error || error == boost::system::errc::file_exists) return {false, errorAlreadyExists};
    return {false, windowsErrorOf(error)};
  }
  bool isDirectory(const std::wstring& path) override {
    boost::system::error_code ignored;
    return boost::filesystem::is_directory(boost::filesystem::path(path), ignored);
  }
  std::wstring extendedPath(const std::wstring& path) override { return path; }
  std::optional<std::uint64_t> freeSpace(const std::wstring& path) override {
    freeSpaceAsked.push_back(path);
    return free;
  }
  /// mayBeRecorded's rule, and neither one of systemFolders nor a parent of one.
  bool mayBeRunsOwn(const std::wstring& path, std::size_t minimumDepth) override {
    if (!mayBeRecorded(path, minimumDepth)) return false;
    for (const std::wstring& folder : systemFolders) {
      if (path == folder || isAncestorPath(path, folder)) return false;
    }
    return true;
  }
  /// The host's version of the rule for Unix paths: below root, no `.` or `..` component, no
  /// trailing separator, deep enough below root. The Windows rule itself is
  /// normalisedExtendedPath's.
  bool mayBeRecorded(const std::wstring& path, std::size_t minimumDepth) override {
    // The host reads a leading "//" (windowsAbsolute's) as "/".
    const auto hostForm = [](const std::wstring& p) {
      return p.rfind(L"//", 0) == 0 ? p.substr(1) : p;
    };
    const std::wstring asked = hostForm(path);
    const std::wstring base = hostForm(root);
    const std::wstring below = base.back() == L'/' ? base : base + L'/';
    if (asked.compare(0, below.size(), below) != 0 || asked.back() == L'/') return false;
    std::size_t depth = 0;
    for (const std::wstring& component : pathComponents(asked.substr(below.size()))) {
      if (component.empty() || component == L"." || component == L"..") return false;
      ++depth;
    }
    return depth >= minimumDepth;
  }
  /// The folders mayBeRunsOwn refuses with their parents: those only the shell names.
  std::vector<std::wstring> systemFolders;
  /// What mayBeRunsOwn takes for the root: a test's scratch directory, so that no fault can
  /// reach further.
  std::wstring root = L"/";
  /// What freeSpace answers; unknown unless a test says.
  std::optional<std::uint64_t> free;
  std::vector<std::wstring> freeSpaceAsked;

  /// The Windows error code that stands for a POSIX one.
  static std::uint32_t windowsErrorOf(const boost::system::error_code& error) {
    namespace errc = boost::system::errc;
    if (error == errc::no_such_file_or_directory) return errorPathNotFound;
    if (error == errc::permission_denied || error == errc::operation_not_permitted) {
      return errorAccessDenied;
    }
    if (error == errc::directory_not_empty) return errorDirectoryNotEmpty;
    if (error == errc::not_a_directory) return errorNotADirectory;
    if (error == errc::file_exists) return errorAlreadyExists;
    return 1000000 + static_cast<std::uint32_t>(error.value());
  }

  std::vector<std::wstring> attempts;
  /// The attempts at the run's own directory (not at a parent).
  std::vector<std::wstring> ownAttempts;
  /// Paths whose creation fails with the given error code, whatever the disk holds.
  std::map<std::wstring, std::uint32_t> failures;
  /// When set, every creation fails with this error code.
  std::optional<std::uint32_t> failWith;
};

/// The device and inode of a directory on POSIX; Windows tests compare none.
inline FileIdentity identityOf(const std::wstring& path) {
#ifdef _WIN32
  (void)path;
  return {};
#else
  struct stat status {};
  if (::stat(boost::filesystem::path(path).c_str(), &status) != 0) return {};
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
#endif
}

/// Removes trees on the disk as the Windows remover does: a symbolic link is the reparse point,
/// listed as one and removed as itself; every directory opened is recorded. A hold cannot stop a
/// rename here, so a test can swap a held directory.
class DiskTreeRemover final : public TreeRemover {
 public:
  std::unique_ptr<OpenDirectory> openDirectory(const std::wstring& path, DirectoryAccess access,
                                               std::uint32_t& errorCode) override {
    namespace fs = boost::filesystem;
    opened.push_back(path);
    if (const auto held = heldByOthers.find(path);
        held != heldByOthers.end() && access == DirectoryAccess::exclusiveRemoval) {
      errorCode = errorSharingViolation;
      return nullptr;
    }
    boost::system::error_code error;
    const fs::file_status status = fs::symlink_status(fs::path(path), error);
    if (!fs::exists(status)) {
      errorCode = fs::status_known(status) ? errorFileNotFound : errorAccessDenied;
      return nullptr;
    }
    if (fs::is_symlink(status)) {
      errorCode = errorReparsePoint;
      return nullptr;
    }
    if (!fs::is_directory(status)) {
      errorCode = errorNotADirectory;
      return nullptr;
    }
    return std::make_unique<Directory>(path, identityOf(path));
  }
  std::uint32_t removeEntry(const std::wstring& path, const ListedEntry& entry) override {
    removedEntries.push_back(path);
    (void)entry;
    if (const auto failing = failingEntries.find(path); failing != failingEntries.end()) {
      return failing->second;
    }
    boost::system::error_code error;
    boost::filesystem::remove(boost::filesystem::path(path), error);
    return error ? RecordingDirectoryCreator::windowsErrorOf(error) : 0;
  }
  /// Every directory opened, in order.
  std::vector<std::wstring> opened;
  /// Every entry removed as a file or link.
  std::vector<std::wstring> removedEntries;
  /// Entries whose removal fails with the given error code.
  std::map<std::wstring, std::uint32_t> failingEntries;
  /// Directories that another program holds open: an exclusive open fails.
  std::map<std::wstring, bool> heldByOthers;

 private:
  class Directory final : public OpenDirectory {
   public:
    Directory(std::wstring path, FileIdentity identity)
        : path_(std::move(path)), identity_(identity) {}
    FileIdentity identity() const override { return identity_; }
    std::uint32_t list(std::vector<ListedEntry>& entries) override {
      namespace fs = boost::filesystem;
      boost::system::error_code error;
      for (fs::directory_iterator it(fs::path(path_), error), end; !error && it != end;
           it.increment(error)) {
        const fs::file_status own = it->symlink_status();
        boost::system::error_code ignored;
        const bool link = fs::is_symlink(own);
        const bool directory =
            link ? fs::is_directory(fs::status(it->path(), ignored)) : fs::is_directory(own);
        entries.push_back({it->path().filename().wstring(), directory, link, false});
      }
      return error ? RecordingDirectoryCreator::windowsErrorOf(error) : 0;
    }
    std::uint32_t removeAndClose() override {
      boost::system::error_code error;
      boost::filesystem::remove(boost::filesystem::path(path_), error);
      return error ? RecordingDirectoryCreator::windowsErrorOf(error) : 0;
    }

   private:
    std::wstring path_;
    FileIdentity identity_;
  };
};

/// The process a fake run is: the one MemoryRunRecords::currentProcess names.
inline constexpr ProcessStamp fakeCurrentProcess{4711, 1000};

/// Keeps run records in memory; the current process and those in running are taken to run.
class MemoryRunRecords final : public RunRecords {
 public:
  std::vector<std::pair<std::wstring, std::wstring>> list() override {
    return {records.begin(), records.end()};
  }
  bool add(const std::wstring& directory, const std::wstring& text) override {
    if (failAdd) return false;
    records[directory] = text;
    added.push_back(directory);
    return true;
  }
  void remove(const std::wstring& directory) override {
    records.erase(directory);
    removed.push_back(directory);
  }
  std::optional<ProcessStamp> currentProcess() override {
    if (noStartTime) return std::nullopt;
    return fakeCurrentProcess;
  }
  bool processRuns(const ProcessStamp& process) override {
    ++processesAsked;
    return process == fakeCurrentProcess || running.count(process.id) != 0;
  }

  std::map<std::wstring, std::wstring> records;
  std::vector<std::wstring> added;
  std::vector<std::wstring> removed;
  /// The IDs of processes that run.
  std::map<std::uint32_t, bool> running;
  unsigned processesAsked = 0;
  bool failAdd = false;
  /// The current process's start time cannot be read.
  bool noStartTime = false;
};

/// Names each error by its number, and the path it is about.
class FakeSystemErrors final : public SystemErrors {
 public:
  std::wstring describe(std::uint32_t code, const std::wstring& path) const override {
    return L"system message " + std::to_wstring(code) + (path.empty() ? L"" : L" on " + path);
  }
};

/// Records each pause instead of sleeping; runs an action at a given pause (1 = the first).
class RecordingSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    if (onPause) onPause(pauses.size());
  }
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void(std::size_t pauseNumber)> onPause;
};

/// Log files in memory by path: each file's bytes as appended; opening a path named in refusals
/// fails with that refusal, and appending fails from the given append on (1 = the first). A
/// file's final path is the path itself unless finalPaths names another; full paths are the
/// paths themselves. The lock is taken after lockWait at each append, simulated: it reports the
/// wait and sleeps for none of it. Appends come on the log's writer thread; read the files after
/// the run.
class MemoryLogFiles final : public LogFiles {
 public:
  std::unique_ptr<LogFile> open(const std::wstring& path, LogRefusal& refusal) override {
    opened.push_back(path);
    if (onOpen) onOpen(path);
    if (const auto refused = refusals.find(path); refused != refusals.end()) {
      refusal = refused->second;
      return nullptr;
    }
    boost::system::error_code ignored;
    if (foldersOnDisk &&
        !boost::filesystem::is_directory(boost::filesystem::path(path).parent_path(), ignored)) {
      refusal = {LogRefusal::Reason::openFailed, errorPathNotFound};
      return nullptr;
    }
    const auto final = finalPaths.find(path);
    return std::make_unique<File>(*this, files[path],
                                  final == finalPaths.end() ? path : final->second);
  }
  std::wstring fullPath(const std::wstring& path) override { return path; }

  std::map<std::wstring, std::string> files;
  std::map<std::wstring, LogRefusal> refusals;
  std::map<std::wstring, std::wstring> finalPaths;
  std::vector<std::wstring> opened;
  /// When set, a path whose folder is no directory on the disk is not opened (error 3, the path
  /// not found), as the system's open fails.
  bool foldersOnDisk = false;
  /// Runs at each open, before it is answered (for example, to look at the disk then).
  std::function<void(const std::wstring& path)> onOpen;
  unsigned failAtAppend = 0;
  std::uint32_t appendError = 112;
  /// How long another program holds the lock at each append; the maximum holds it for ever.
  std::chrono::milliseconds lockWait{0};
  /// A real pause in each append, as a slow disk takes.
  std::chrono::milliseconds writeTime{0};
  /// The lines written so far, for a look while the writer runs.
  std::atomic<unsigned> written{0};
  /// The patience each append was given, in order.
  std::vector<std::chrono::milliseconds> patiences;

 private:
  class File final : public LogFile {
   public:
    File(MemoryLogFiles& owner, std::string& bytes, std::wstring finalPath)
        : owner_(owner), bytes_(bytes), finalPath_(std::move(finalPath)) {}
    LogAppend append(const std::string& bytes, std::chrono::milliseconds patience,
                     std::chrono::milliseconds& waited, std::uint32_t& errorCode) override {
      owner_.patiences.push_back(patience);
      if (owner_.lockWait > patience) {
        waited = patience;
        return LogAppend::locked;
      }
      waited = owner_.lockWait;
      if (owner_.failAtAppend != 0 && ++owner_.appends_ >= owner_.failAtAppend) {
        errorCode = owner_.appendError;
        return LogAppend::failed;
      }
      if (owner_.writeTime.count() > 0) std::this_thread::sleep_for(owner_.writeTime);
      bytes_ += bytes;
      ++owner_.written;
      return LogAppend::written;
    }
    bool finalPath(std::wstring& path, std::uint32_t& /*errorCode*/) override {
      path = finalPath_;
      return true;
    }
    // The files stay for the test to read; the e2e tests check the removal on disk.
    void removeIfCreated() override {}

   private:
    MemoryLogFiles& owner_;
    std::string& bytes_;
    std::wstring finalPath_;
  };
  unsigned appends_ = 0;
};

/// A clock that shows one moment, a second later each time it is read, in a process of a fixed ID.
class SteppingClock final : public Clock {
 public:
  LocalTime now() override {
    LocalTime time = start;
    time.second += reads++;
    return time;
  }
  std::uint32_t processId() override { return process; }
  LocalTime start{2026, 12, 19, 3, 4, 5, 123, 60};
  std::uint32_t process = 4711;
  int reads = 0;
};

/// A whole fake platform for one run.
struct FakePlatform {
  FakeResources resources;
  RecordingChannels channels;
  FakeEnvironment environment;
  Latin1Decoder ansi;
  FakeProgressWindows progressWindows;
  FakeProcessStarter processes;
  RecordingDirectoryCreator directories;
  DiskTreeRemover remover;
  MemoryRunRecords records;
  RecordingSleeper sleeper;
  FakeSystemErrors systemErrors;
  MemoryLogFiles logFiles;
  SteppingClock clock;
  Platform platform{resources,    channels,    environment, ansi,    progressWindows,
                    processes,    directories, remover,     records, sleeper,
                    systemErrors, logFiles,    clock};

  // The run extracts on worker threads: within the watchdog's deadline.
  int run(const std::wstring& argumentText = L"") {
    return withinDeadline("the run", [&] { return runStub(platform, argumentText); });
  }
};
