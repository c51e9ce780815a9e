#include "payload/extraction.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "payload/directory_hold.h"
#include "payload/file_error.h"
#include "payload/file_names.h"
#include "payload/file_operations.h"
#include "payload/invalid_input.h"
#include "payload/new_file.h"
#include "payload/windows_paths.h"
#include "payload/worker_thread.h"
#include "report/messages.h"

namespace fs = boost::filesystem;

namespace {

// Creates the file at destination, first removing what stands there (a link itself, never what
// it points to) once mayReplace agrees; false, with nothing touched, when it does not. The
// creation refuses any existing name, so nothing in place of the file is ever written through,
// and the common case of a free name costs no look beforehand.
template <typename MayReplace>
bool createReplacing(NewFile& file, const fs::path& destination, MayReplace&& mayReplace) {
  if (file.create(destination)) return true;
  if (!mayReplace()) return false;
  clearDestination(destination);
  if (!file.create(destination)) {
    throw FileError(message::cannotCreateFile, destination,
                    boost::system::errc::make_error_code(boost::system::errc::file_exists));
  }
  return true;
}

// One block of the copy from the inflater to a file. A worker keeps one for all its files:
// Wine's heap serves a block this large from pages of its own, mapped at each allocation and
// released at each free, which cost every file a map and two protection changes, about 10 of its
// 50 system calls.
using CopyBlock = std::vector<char>;

// Copies the inflated content into the file through block, telling afterBlock the bytes written
// so far after each block; false from it abandons the file there (it stays open for the caller
// to close and remove), and false is returned. Each block is inflated straight into the copy
// buffer, so a read that meets damaged data loses no more than the bytes the decompressor made in
// that read.
template <typename AfterBlock>
bool writeContent(Inflater& inflated, NewFile& file, CopyBlock& block, AfterBlock&& afterBlock) {
  block.resize(static_cast<std::size_t>(extractionCopySize));
  std::uint64_t written = 0;
  // The inflater lets its InvalidStream pass; nothing inflated is the stream's end.
  for (;;) {
    const std::size_t count = inflated.read(block.data(), block.size());
    if (count == 0) break;
    file.write(block.data(), count);
    written += static_cast<std::uint64_t>(count);
    if (!afterBlock(written)) return false;
  }
  file.close();
  return true;
}

ResourceKey payloadName(std::uint32_t resourceId) { return payloadResourceName(resourceId); }

std::unique_ptr<Inflater> openPayload(const ResourceFinder& resources, std::uint32_t resourceId,
                                      std::uint64_t* consumed = nullptr) {
  return openInflatedResource(resources, payloadResourceType, payloadName(resourceId), consumed);
}

// What each file of the table measures: its size when the sizes are known, else its compressed
// bytes (none for a missing resource).
std::map<std::uint32_t, std::uint64_t> measuresOf(
    const ResourceFinder& resources, const std::map<std::uint32_t, std::wstring>& files,
    const FileSizes* sizes) {
  if (sizes) return *sizes;
  std::map<std::uint32_t, std::uint64_t> measures;
  for (const auto& entry : files) {
    const std::optional<ResourceBytes> bytes =
        resources.find(payloadResourceType, payloadName(entry.first));
    measures.emplace_hint(measures.end(), entry.first, bytes ? bytes->size : 0);
  }
  return measures;
}

void tellMissing(MessageChannels& channels, std::uint32_t resourceId, const fs::path& destination) {
  // Named as a person reads it, without the long form the file calls take.
  channels.debugOutput(formatMessage(message::missingPayloadDebug, resourceId,
                                     fs::path(withoutExtendedPrefix(destination.wstring()))));
}

// Makes the directories of names inside the target. A link in place of one of them is removed
// and a real directory made: following it would have the removal of an old file, and the new
// file, reach outside the target directory. A directory made once is held for the rest of the
// extraction where the platform can hold it, so that nobody can replace it by a link meanwhile;
// one that cannot be held is looked at again (recheck) before every file written below it.
// Every directory is made on the calling thread before any worker starts; recheck is the only
// call workers make, and it takes a lock of its own.
class ParentDirectories {
 public:
  explicit ParentDirectories(const fs::path& target) : target_(target) {}

  /// Makes the parents of relativePath, the name of the entry at index in table order.
  void make(const fs::path& relativePath, std::size_t index) {
    forEachParent(relativePath, [&](const fs::path& directory) {
      if (!seen_.emplace(directory.native()).second) return;
      if (makeRealDirectory(directory)) made_.push_back({directory, index});
      DirectoryHold hold(directory);
      if (hold.held()) {
        held_.emplace(directory.native(), std::move(hold));
      } else {
        unheld_ = true;
      }
    });
  }

  /// Looks again at the parents of relativePath that could not be held.
  void recheck(const fs::path& relativePath) {
    if (!unheld_) return;
    const std::lock_guard<std::mutex> lock(recheckLock_);
    forEachParent(relativePath, [&](const fs::path& directory) {
      if (held_.count(directory.native()) == 0) makeRealDirectory(directory);
    });
  }

  /// Removes again, deepest first, the directories this extraction made for entries at first
  /// or later in table order, as far as they are empty: one thread would never have made them.
  void removeMadeFrom(std::size_t first) {
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      if (made->index < first) continue;
      held_.erase(made->path.native());
      boost::system::error_code ignored;  // one that holds something stays, as it should
      removeEntry(made->path, ignored);
    }
  }

 private:
  // Calls visit with each directory above relativePath inside the target, outermost first. The
  // relative path is relativePathOf's: its parts are joined by the preferred separator alone.
  template <typename Visit>
  void forEachParent(const fs::path& relativePath, Visit&& visit) const {
    const fs::path::string_type& name = relativePath.native();
    for (std::size_t end = name.find(fs::path::preferred_separator);
         end != fs::path::string_type::npos;
         end = name.find(fs::path::preferred_separator, end + 1)) {
      visit(joinedPath(target_, fs::path(name.substr(0, end))));
    }
  }

  // True when it made the directory.
  static bool makeRealDirectory(const fs::path& directory) {
    const EntryKind kind = entryKindOf(directory);
    if (kind == EntryKind::link) {
      removeEntry(directory);
    } else if (kind == EntryKind::directory) {
      return false;
    }
    return makeDirectory(directory);
  }

  struct Made {
    fs::path path;
    std::size_t index;
  };

  fs::path target_;
  // Keyed by the paths' text: each is the target joined with a prefix of a relativePathOf.
  std::set<fs::path::string_type> seen_;
  std::map<fs::path::string_type, DirectoryHold> held_;
  std::vector<Made> made_;
  bool unheld_ = false;
  std::mutex recheckLock_;
};

// One entry of the table as the workers take it.
struct Entry {
  std::uint32_t resourceId;
  fs::path relativePath;
  fs::path destination;
  std::uint64_t measure;
};

// What became of an entry. A worker sets it last, after everything else it records for the
// entry, and the calling thread reads the rest only after the workers are joined.
enum class EntryState : unsigned char { waiting, complete, failed, abandoned };

// How an entry failed, written by the worker that took it.
struct EntryFailure {
  TableExtraction::Outcome outcome = TableExtraction::Outcome::complete;
  boost::system::error_code error{};
  fs::path failedPath{};
  std::string damage{};
  /// What a worker caught (Outcome::unexpectedError only).
  std::exception_ptr unexpected{};
  /// The worker had created the entry's file.
  bool created = false;
};

// The work of one extraction, shared by its workers and the calling thread.
class TableWork {
 public:
  TableWork(const ResourceFinder& resources, std::vector<Entry> entries, bool countWritten,
            ParentDirectories& parents, std::size_t entriesToWrite)
      : resources_(resources),
        entries_(std::move(entries)),
        countWritten_(countWritten),
        parents_(parents),
        entriesToWrite_(entriesToWrite),
        states_(entries_.size()),
        failures_(entries_.size()),
        firstFailure_(entries_.size()) {
    for (std::atomic<EntryState>& state : states_) state.store(EntryState::waiting);
  }

  /// A worker's loop: takes entries in table order until none is left or the work stops.
  void work() {
    CopyBlock block;
    for (;;) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= entriesToWrite_ || writingStopped(index)) break;
      extract(index, block);
    }
    const std::lock_guard<std::mutex> lock(lock_);
    --running_;
    ended_.notify_all();
  }

  /// Counts workers as running, or (with a negative count) as never started.
  void addRunning(int workers) {
    const std::lock_guard<std::mutex> lock(lock_);
    running_ = static_cast<unsigned>(static_cast<int>(running_) + workers);
    ended_.notify_all();
  }
  /// Waits until every worker has ended (true) or the time has passed (false).
  bool waitForWorkers(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(lock_);
    return ended_.wait_for(lock, time, [this] { return running_ == 0; });
  }
  /// No further entry is handed out, and those being written are abandoned.
  void cancel() {
    cancelled_.store(true);
    advanceLeadingComplete();
  }

  unsigned finished() const { return finished_.load(); }
  std::uint64_t done() const { return done_.load(); }
  EntryState state(std::size_t index) const { return states_[index].load(); }
  const EntryFailure& failure(std::size_t index) const { return failures_[index]; }
  const Entry& entry(std::size_t index) const { return entries_[index]; }
  std::size_t size() const { return entries_.size(); }
  std::size_t entriesToWrite() const { return entriesToWrite_; }

 private:
  // True when the entry at index is not to be written, or no further: it comes after the first
  // failure in table order, or the run was cancelled.
  bool writingStopped(std::size_t index) const {
    return cancelled_.load() || firstFailure_.load() < index;
  }

  void extract(std::size_t index, CopyBlock& block) {
    const Entry& entry = entries_[index];
    EntryFailure& failure = failures_[index];
    std::uint64_t consumed = 0;
    std::uint64_t counted = 0;
    // The measure of the entry grows by what it has written (or, sizes unknown, consumed),
    // never past the entry's own measure.
    const auto count = [&](std::uint64_t upTo) {
      const std::uint64_t now = std::min(entry.measure, upTo);
      if (now > counted) done_.fetch_add(now - counted);
      counted = std::max(counted, now);
    };
    try {
      const std::unique_ptr<Inflater> content =
          openPayload(resources_, entry.resourceId, countWritten_ ? nullptr : &consumed);
      if (!content) return fail(index, TableExtraction::Outcome::missingResource);
      parents_.recheck(entry.relativePath);
      NewFile file;
      // What stands at the name is the user's, in extract mode: one thread would have replaced
      // it only after every earlier file was written, so a worker waits for that, and leaves
      // it as it is when an earlier file fails or the run is cancelled first.
      if (!createReplacing(file, entry.destination, [&] { return earlierFilesWritten(index); })) {
        states_[index].store(EntryState::abandoned);
        advanceLeadingComplete();
        return;
      }
      failure.created = true;
      const bool whole = writeContent(*content, file, block, [&](std::uint64_t written) {
        count(countWritten_ ? written : consumed);
        return !writingStopped(index);
      });
      if (!whole) {
        // Abandoned: the file is closed and goes, whatever it held so far.
        file.close();
        // A file that cannot go stays: the run's directory goes with it, or the user keeps it.
        boost::system::error_code ignored;
        removeEntry(entry.destination, ignored);
        states_[index].store(EntryState::abandoned);
        advanceLeadingComplete();
        return;
      }
      // Complete, however little of its measure the last block showed (an empty file has none).
      count(entry.measure);
      finished_.fetch_add(1);
      states_[index].store(EntryState::complete);
      advanceLeadingComplete();
    } catch (const FileError& error) {
      failure.error = error.code();
      failure.failedPath = error.path1().empty() ? entry.destination : error.path1();
      fail(index, TableExtraction::Outcome::writeFailed);
    } catch (const InvalidStream& error) {
      failure.damage = describeDamage(error);
      fail(index, TableExtraction::Outcome::damaged);
    } catch (...) {
      failure.unexpected = std::current_exception();
      fail(index, TableExtraction::Outcome::unexpectedError);
    }
  }

  void fail(std::size_t index, TableExtraction::Outcome outcome) {
    failures_[index].outcome = outcome;
    states_[index].store(EntryState::failed);
    std::size_t first = firstFailure_.load();
    while (index < first && !firstFailure_.compare_exchange_weak(first, index)) {
    }
    advanceLeadingComplete();
  }

  // Counts again the entries from the first that are all complete, after any entry's state
  // changed, and wakes the workers that wait for the files before theirs.
  void advanceLeadingComplete() {
    const std::lock_guard<std::mutex> lock(lock_);
    while (leadingComplete_ < entries_.size() &&
           states_[leadingComplete_].load() == EntryState::complete)
      ++leadingComplete_;
    stateChanged_.notify_all();
  }

  // Waits until every entry before index is complete (true), or one of them failed or the run
  // was cancelled (false). Each earlier entry was handed out before this one, so each ends.
  bool earlierFilesWritten(std::size_t index) {
    std::unique_lock<std::mutex> lock(lock_);
    stateChanged_.wait(lock, [&] { return leadingComplete_ >= index || writingStopped(index); });
    return !writingStopped(index);
  }

  const ResourceFinder& resources_;
  const std::vector<Entry> entries_;
  const bool countWritten_;
  ParentDirectories& parents_;
  const std::size_t entriesToWrite_;
  std::vector<std::atomic<EntryState>> states_;
  std::vector<EntryFailure> failures_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> firstFailure_;
  std::atomic<bool> cancelled_{false};
  std::atomic<unsigned> finished_{0};
  std::atomic<std::uint64_t> done_{0};
  std::mutex lock_;
  std::condition_variable ended_;
  unsigned running_ = 0;
  std::condition_variable stateChanged_;
  std::size_t leadingComplete_ = 0;  // the entries before it are all complete
};

// The workers of one extraction, joined however the calling thread leaves: a report that
// throws cancels the work first, so that no worker outlives the extraction.
class Workers {
 public:
  Workers(TableWork& work, unsigned count) : work_(work) {
    work_.addRunning(static_cast<int>(count));
    threads_.reserve(count);
    try {
      for (unsigned started = 0; started < count; ++started)
        threads_.push_back(startWorkerThread([this] { work_.work(); }));
    } catch (...) {
      // A thread that could not start takes no share: the others do it all.
      work_.addRunning(-static_cast<int>(count - threads_.size()));
      if (threads_.empty()) throw;
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    if (!joined_) work_.cancel();
    join();
  }
  void join() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
    joined_ = true;
  }

 private:
  TableWork& work_;
  std::vector<std::thread> threads_;
  bool joined_ = false;
};

// How often the calling thread reports the progress and takes the Cancel.
constexpr std::chrono::milliseconds reportInterval{extractionReportIntervalMilliseconds};

// The table's first refused name as the outcome, or none when every name passes. The whole table
// is judged before the first file is written, so a bad table writes nothing: an unsafe name, or
// two entries that would be one file or need one path as file and directory. Every check of the
// names belongs in refusedNames.
std::optional<TableExtraction> refusalOfTable(const fs::path& target,
                                              const std::map<std::uint32_t, std::wstring>& files,
                                              const FileAliases& aliases) {
  const std::vector<RefusedName> refused = refusedNames(files, aliases);
  if (refused.empty()) return std::nullopt;
  const RefusedName& first = refused.front();
  const std::wstring& name =
      first.entry < files.size() ? files.at(first.id) : aliases[first.entry - files.size()].name;
  return TableExtraction{TableExtraction::Outcome::refusedName, first.id,
                         joinedPath(target, fs::path(name)), first};
}

// The entries of the table in table order, the files and then the aliases, each measured.
//
// An alias is a file like any other, written by inflating its ID's stream again under its own
// name rather than by copying the file written from it. Measured under Wine 8 (one thread, files
// on the Linux side): a 64 MiB file inflated in 0.15 s and copied in 0.025 s, but 2,000 files of
// 4 KiB inflated in 1.3 to 10 s and copied in 3.5 to 12 s, each copy opening two files. The copy
// pays only for large files, and then it must wait until the file it reads is complete and read
// back what stands at that name, which another program may have changed meanwhile; inflating
// writes the package's own bytes, and needs no other entry.
std::vector<Entry> entriesOf(const ResourceFinder& resources, const fs::path& target,
                             const std::map<std::uint32_t, std::wstring>& files,
                             const FileAliases& aliases, const FileSizes* sizes) {
  const std::map<std::uint32_t, std::uint64_t> measures = measuresOf(resources, files, sizes);
  std::vector<Entry> entries;
  entries.reserve(files.size() + aliases.size());
  const auto add = [&](std::uint32_t resourceId, const std::wstring& name) {
    const fs::path relativePath = relativePathOf(name);
    entries.push_back(
        {resourceId, relativePath, joinedPath(target, relativePath), measures.at(resourceId)});
  };
  for (const auto& [resourceId, name] : files) add(resourceId, name);
  for (const FileAlias& alias : aliases) add(alias.id, alias.name);
  return entries;
}

// What the entries measure together, the largest count when they measure more.
std::uint64_t totalMeasure(const std::vector<Entry>& entries) {
  std::uint64_t total = 0;
  for (const Entry& entry : entries) {
    const std::uint64_t measure = entry.measure;
    total = measure > ~std::uint64_t{0} - total ? ~std::uint64_t{0} : total + measure;
  }
  return total;
}

// How making the directories ended.
struct DirectoriesMade {
  // The entries the workers may take: all, those before the first whose directory could not be
  // made, or none after a cancel.
  std::size_t entriesToWrite;
  // The directory that could not be made (Outcome::writeFailed), else Outcome::complete.
  TableExtraction failure;
  bool cancelled;
};

// Makes (and holds) the directories of every entry before the first file, in table order, so no
// worker ever makes one; one that cannot be made ends the extraction at the first entry that
// needs it, after the entries before it. Meanwhile the window is kept as the workers' wait keeps
// it: reported every interval, its Cancel taken.
DirectoriesMade makeDirectories(ParentDirectories& parents, const std::vector<Entry>& entries,
                                ExtractionProgress& progress) {
  using Clock = std::chrono::steady_clock;
  DirectoriesMade result{entries.size(), {}, !progress.report(0, 0)};
  Clock::time_point nextReport = Clock::now() + reportInterval;
  for (std::size_t index = 0; index < entries.size() && !result.cancelled; ++index) {
    try {
      parents.make(entries[index].relativePath, index);
    } catch (const FileError& error) {
      const Entry& entry = entries[index];
      result.failure = {TableExtraction::Outcome::writeFailed, entry.resourceId, entry.destination};
      result.failure.error = error.code();
      result.failure.failedPath = error.path1().empty() ? entry.destination : error.path1();
      result.entriesToWrite = index;
      break;
    }
    if (Clock::now() >= nextReport) {
      result.cancelled = !progress.report(0, 0);
      nextReport = Clock::now() + reportInterval;
    }
  }
  if (result.cancelled) result.entriesToWrite = 0;
  return result;
}

// Tells the progress, in table order, the complete entries that follow the last one told.
class FinishedFiles {
 public:
  FinishedFiles(const TableWork& work, ExtractionProgress& progress, std::size_t entriesToWrite)
      : work_(work), progress_(progress), entriesToWrite_(entriesToWrite) {}
  void tell() {
    while (told_ < entriesToWrite_ && work_.state(told_) == EntryState::complete) {
      progress_.fileFinished(static_cast<unsigned>(told_ + 1), work_.entry(told_).destination);
      ++told_;
    }
  }

 private:
  const TableWork& work_;
  ExtractionProgress& progress_;
  const std::size_t entriesToWrite_;
  std::size_t told_ = 0;
};

// Starts the workers and, until they have all ended, tells the finished files and reports the
// progress every interval; the first report that asks to cancel, unless the run is cancelled
// already, cancels the work.
void writeEntries(TableWork& work, unsigned threads, ExtractionProgress& progress,
                  FinishedFiles& finished, bool cancelled) {
  const std::size_t entriesToWrite = work.entriesToWrite();
  Workers workers(
      work, entriesToWrite == 0 ? 0 : std::min<std::size_t>(std::max(threads, 1u), entriesToWrite));
  while (!work.waitForWorkers(reportInterval)) {
    finished.tell();
    if (!progress.report(work.finished(), work.done()) && !cancelled) {
      cancelled = true;
      work.cancel();
    }
  }
  workers.join();
}

// What stays is the entries before the first that is not complete, whose index is returned;
// anything a worker wrote after it goes again.
std::size_t removeWrittenAfterFirstIncomplete(const TableWork& work, std::size_t entriesToWrite) {
  std::size_t firstIncomplete = 0;
  while (firstIncomplete < entriesToWrite && work.state(firstIncomplete) == EntryState::complete)
    ++firstIncomplete;
  for (std::size_t index = firstIncomplete + 1; index < entriesToWrite; ++index) {
    const EntryState state = work.state(index);
    if (state == EntryState::complete ||
        (state == EntryState::failed && work.failure(index).created)) {
      // A file that cannot go stays: the run's directory goes with it, or the user keeps it.
      boost::system::error_code ignored;
      removeEntry(work.entry(index).destination, ignored);
    }
  }
  return firstIncomplete;
}

// The outcome of the entry at index, which failed on a worker; an exception none of the outcomes
// names is rethrown.
TableExtraction workerFailure(MessageChannels& channels, const TableWork& work, std::size_t index) {
  const Entry& entry = work.entry(index);
  const EntryFailure& failure = work.failure(index);
  if (failure.outcome == TableExtraction::Outcome::unexpectedError)
    std::rethrow_exception(failure.unexpected);
  TableExtraction failed{failure.outcome, entry.resourceId, entry.destination};
  // What stands at a missing entry's name stays: in extract mode it is the user's, and the
  // resource that would have replaced it is not there.
  if (failure.outcome == TableExtraction::Outcome::missingResource)
    tellMissing(channels, entry.resourceId, entry.destination);
  failed.error = failure.error;
  failed.failedPath = failure.failedPath;
  failed.damage = failure.damage;
  return failed;
}

}  // namespace

// A link at the destination is removed itself: following it would write outside the target
// directory.
void clearDestination(const fs::path& path) { removeEntry(path); }

bool extractFile(const ResourceFinder& resources, MessageChannels& channels,
                 std::uint32_t resourceId, const fs::path& destination) {
  const std::unique_ptr<Inflater> content = openPayload(resources, resourceId);
  if (!content) {
    tellMissing(channels, resourceId, destination);
    return false;
  }
  NewFile file;
  createReplacing(file, destination, [] { return true; });
  CopyBlock block;
  writeContent(*content, file, block, [](std::uint64_t) { return true; });
  return true;
}

unsigned extractionThreadCount(unsigned requested, unsigned processors, std::size_t files) {
  std::size_t count = requested == 0 ? defaultExtractionThreads : requested;
  count = std::min<std::size_t>({count, std::max(processors, 1u), files});
  return static_cast<unsigned>(std::max<std::size_t>(count, 1));
}

TableExtraction extractFileTable(const ResourceFinder& resources, MessageChannels& channels,
                                 const fs::path& target,
                                 const std::map<std::uint32_t, std::wstring>& files,
                                 ExtractionProgress& progress, const FileSizes* sizes,
                                 unsigned threads, const FileAliases& aliases) {
  if (std::optional<TableExtraction> refusal = refusalOfTable(target, files, aliases))
    return *refusal;
  std::vector<Entry> entries = entriesOf(resources, target, files, aliases, sizes);
  progress.begin(static_cast<unsigned>(entries.size()), totalMeasure(entries));
  if (entries.empty()) return {};

  ParentDirectories parents(target);
  const DirectoriesMade directories = makeDirectories(parents, entries, progress);
  const std::size_t entriesToWrite = directories.entriesToWrite;
  TableWork work(resources, std::move(entries), sizes != nullptr, parents, entriesToWrite);
  FinishedFiles finished(work, progress, entriesToWrite);
  writeEntries(work, threads, progress, finished, directories.cancelled);

  const std::size_t firstIncomplete = removeWrittenAfterFirstIncomplete(work, entriesToWrite);
  finished.tell();
  const bool failedHere =
      firstIncomplete < entriesToWrite && work.state(firstIncomplete) == EntryState::failed;
  const bool directoryFailed = firstIncomplete == entriesToWrite &&
                               directories.failure.outcome != TableExtraction::Outcome::complete;
  const bool stoppedShort = firstIncomplete < work.size();
  // The directories of the entry that failed stay, as one thread had made them before it.
  if (stoppedShort)
    parents.removeMadeFrom(failedHere || directoryFailed ? firstIncomplete + 1 : firstIncomplete);
  progress.report(static_cast<unsigned>(firstIncomplete), work.done());

  if (!stoppedShort) return {};
  if (directoryFailed) return directories.failure;
  if (!failedHere) return {TableExtraction::Outcome::cancelled, 0, {}};
  return workerFailure(channels, work, firstIncomplete);
}

std::string describeDamage(const std::exception& error) {
  const auto* streamError = dynamic_cast<const InvalidStream*>(&error);
  if (streamError == nullptr) return "its compressed data cannot be read";
  const int code = streamError->zlibResult();
  if (code == Z_BUF_ERROR) return "its compressed data ends before the file does";
  if (code == Z_DATA_ERROR) return "its compressed data is not valid";
  return "its compressed data cannot be inflated (code " + std::to_string(code) + ")";
}
