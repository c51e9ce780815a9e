#include "packager/package_writer.h"

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "packager/text.h"

namespace fs = boost::filesystem;

namespace {

// A file's whole content; read to its end, so a file that grows while it is read is not cut.
std::string readInputFile(const fs::path& path) {
  // Opened by the name as the system spells it (UTF-16 on Windows), so any name opens.
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) throw std::runtime_error(shownPath(path) + ": cannot be opened for reading");
  boost::system::error_code unknown;
  const std::uintmax_t expected = fs::file_size(path, unknown);
  std::string data(unknown ? 0 : static_cast<std::size_t>(expected), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  char more[65536];
  while (in.read(more, sizeof more) || in.gcount() > 0)
    data.append(more, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw std::runtime_error(shownPath(path) + ": cannot be read");
  return data;
}

// A file written under a temporary name beside its destination, renamed into place once
// complete and removed when anything fails before.
class OutputFile {
 public:
  explicit OutputFile(const fs::path& destination)
      : destination_(destination),
        temporary_(destination.parent_path() / fs::unique_path(destination.filename().native() +
                                                               fs::path(".%%%%%%%%.tmp").native())),
        out_(temporary_.c_str(), std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error(shownPath(destination_) + ": cannot be created");
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (committed_) return;
    out_.close();
    boost::system::error_code ignored;
    fs::remove(temporary_, ignored);
  }
  std::ostream& stream() { return out_; }
  void commit() {
    out_.close();
    if (!out_) throw std::runtime_error(shownPath(destination_) + ": cannot be written");
    fs::rename(temporary_, destination_);
    committed_ = true;
  }

 private:
  fs::path destination_;
  fs::path temporary_;
  std::ofstream out_;
  bool committed_ = false;
};

// Reads and compresses the files on jobs threads and hands each stream to write on the calling
// thread, in order. A thread takes the next file only while it is close enough to the one being
// written (see maxWaitingStreams), so a slow file cannot let the finished ones behind it pile up. A
// file's fault is thrown when its turn comes; a fault of write stops the threads after the files
// they are on.
void compressInOrder(const std::vector<fs::path>& files, int level, unsigned jobs,
                     const std::function<void(const std::string&)>& write,
                     const PackageProgress& progress) {
  struct Slot {
    std::string stream;
    std::exception_ptr error;
    bool done = false;
  };
  std::vector<Slot> slots(files.size());
  std::mutex mutex;
  // Each side is woken only when the other gives it something to do: a thread when the window
  // moves on, the writer when the stream it waits for is done.
  std::condition_variable roomToClaim;
  std::condition_variable nextIsDone;
  std::size_t nextClaim = 0;
  std::size_t nextWrite = 0;
  std::size_t waitingBytes = 0;  // in finished streams not yet taken by the writer
  bool stop = false;
  std::atomic<std::uint64_t> compressedBytes{0};
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
  const std::size_t window = jobs + maxWaitingStreams;

  const auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      roomToClaim.wait(lock, [&] {
        return stop || nextClaim >= files.size() || nextClaim < nextWrite + window ||
               waitingBytes < maxWaitingBytes;
      });
      if (stop || nextClaim >= files.size()) return;
      const std::size_t i = nextClaim++;
      lock.unlock();
      Slot result;
      try {
        result.stream = compressReleasingInput(
            readInputFile(files[i]), level,
            [&compressedBytes](std::size_t bytes) { compressedBytes += bytes; });
      } catch (...) {
        result.error = std::current_exception();
      }
      result.done = true;
      lock.lock();
      waitingBytes += result.stream.capacity();
      slots[i] = std::move(result);
      if (i == nextWrite) nextIsDone.notify_one();
    }
  };

  // Stops and joins the threads however this function is left.
  struct Threads {
    std::vector<std::thread> running;
    std::mutex& mutex;
    std::condition_variable& roomToClaim;
    bool& stop;
    ~Threads() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      roomToClaim.notify_all();
      for (std::thread& thread : running) thread.join();
    }
  } threads{{}, mutex, roomToClaim, stop};
  for (unsigned t = 0; t < jobs; ++t) threads.running.emplace_back(work);

  std::unique_lock<std::mutex> lock(mutex);
  while (nextWrite < files.size()) {
    if (!nextIsDone.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return slots[nextWrite].done; })) {
      if (progress) {
        const std::size_t written = nextWrite;
        lock.unlock();
        progress(written, compressedBytes.load());
        lock.lock();
      }
      continue;
    }
    const Slot slot = std::move(slots[nextWrite]);
    waitingBytes -= slot.stream.capacity();
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    write(slot.stream);
    lock.lock();
    ++nextWrite;
    roomToClaim.notify_one();
  }
}

}  // namespace

void writePackage(const PackageSpec& spec, const fs::path& output,
                  const PackageProgress& progress) {
  std::vector<NewResource> resources = spec.resources;
  resources.push_back({configurationResourceType, configurationResourceName,
                       compressZlib(spec.configurationArchive, spec.level)});
  std::optional<ResourceImageWriter> writer;
  try {
    writer.emplace(spec.stub, std::move(resources),
                   StreamedResources{payloadResourceType, spec.firstId, spec.files.size()},
                   spec.replacePackage, spec.replacedTypes);
  } catch (const PackagingError& e) {
    throw std::runtime_error(shownPath(spec.stubPath) + ": " + e.what());
  }
  OutputFile file(output);
  try {
    writer->begin(file.stream());
    compressInOrder(
        spec.files, spec.level, spec.jobs, [&](const std::string& stream) { writer->add(stream); },
        progress);
    writer->finish();
  } catch (const PackagingError& e) {
    throw std::runtime_error(shownPath(output) + ": " + e.what());
  }
  file.commit();
}
