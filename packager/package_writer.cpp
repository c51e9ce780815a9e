#include "packager/package_writer.h"

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "packager/compression.h"
#include "packager/input_files.h"
#include "packager/output_file.h"
#include "packager/text.h"

namespace fs = boost::filesystem;

namespace {

// What the threads of makeInOrder share: the streams made and not yet written, and which stream
// is made and written next.
class OrderedStreams {
 public:
  OrderedStreams(std::size_t count, const std::function<std::string(std::size_t)>& make,
                 std::size_t maxWaiting)
      : make_(make), maxWaiting_(maxWaiting), made_(count) {}

  // A worker thread's loop: makes the next stream no thread has claimed, and hands it over, until
  // every stream is claimed or the threads are stopped.
  void makeStreams() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && nextToMake_ < made_.size()) {
      const std::size_t stream = nextToMake_++;
      lock.unlock();
      Made made = makeOne(stream);
      lock.lock();
      if (!handOver(lock, stream, std::move(made))) return;
    }
  }

  // Hands each stream to write on the calling thread in order, calling whileWaiting while the
  // next is not done yet; rethrows what making a stream threw when that stream's turn comes.
  void writeInOrder(const std::function<void(const std::string&)>& write,
                    const std::function<void(std::size_t)>& whileWaiting) {
    while (nextToWrite_ < made_.size()) {
      const Made next = takeNext(whileWaiting);
      if (next.error) std::rethrow_exception(next.error);
      write(next.stream);
    }
  }

  // Tells every worker to end after the stream it is making, and wakes those holding one.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    roomToWait_.notify_all();
  }

 private:
  struct Made {
    std::string stream;
    std::exception_ptr error;
    bool done = false;
  };

  Made makeOne(std::size_t stream) const {
    Made made;
    try {
      made.stream = make_(stream);
    } catch (...) {
      made.error = std::current_exception();
    }
    made.done = true;
    return made;
  }

  // The stream the writer waits for never waits itself, and one that fits nowhere waits alone;
  // any other is held until it fits beside those that wait.
  bool mayWait(std::size_t stream, std::size_t bytes) const {
    return stream == nextToWrite_ || waitingBytes_ == 0 || waitingBytes_ + bytes <= maxWaiting_;
  }

  // Holds a made stream until it may wait for the writer, then gives it; false when the threads
  // are stopped first.
  bool handOver(std::unique_lock<std::mutex>& lock, std::size_t stream, Made made) {
    const std::size_t bytes = made.stream.capacity();
    roomToWait_.wait(lock, [&] { return stopping_ || mayWait(stream, bytes); });
    if (stopping_) return false;
    waitingBytes_ += bytes;
    made_[stream] = std::move(made);
    if (stream == nextToWrite_) nextIsDone_.notify_one();
    return true;
  }

  // Waits until the next stream to write is done, calling whileWaiting about ten times a second
  // meanwhile, and takes it from those that wait.
  Made takeNext(const std::function<void(std::size_t)>& whileWaiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!nextIsDone_.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return made_[nextToWrite_].done; })) {
      if (whileWaiting) {
        const std::size_t written = nextToWrite_;
        lock.unlock();
        whileWaiting(written);
        lock.lock();
      }
    }
    Made next = std::move(made_[nextToWrite_]);
    waitingBytes_ -= next.stream.capacity();
    // Every held stream may fit now, and the next to be written passes whatever waits.
    ++nextToWrite_;
    roomToWait_.notify_all();
    return next;
  }

  const std::function<std::string(std::size_t)>& make_;
  const std::size_t maxWaiting_;
  std::vector<Made> made_;
  std::mutex mutex_;
  // Each side is woken only when the other gives it something to do: a thread when the writer
  // takes a stream, the writer when the stream it waits for is done.
  std::condition_variable roomToWait_;
  std::condition_variable nextIsDone_;
  std::size_t nextToMake_ = 0;
  std::size_t nextToWrite_ = 0;   // written by the writer's thread alone
  std::size_t waitingBytes_ = 0;  // in made streams not yet taken by the writer
  bool stopping_ = false;
};

// The threads that make the streams: stopped and joined however makeInOrder is left.
class Workers {
 public:
  explicit Workers(OrderedStreams& streams) : streams_(streams) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    streams_.stop();
    for (std::thread& thread : running_) thread.join();
  }

  void start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) running_.emplace_back([this] { streams_.makeStreams(); });
  }

 private:
  OrderedStreams& streams_;
  std::vector<std::thread> running_;
};

}  // namespace

void makeInOrder(std::size_t count, unsigned jobs,
                 const std::function<std::string(std::size_t)>& make,
                 const std::function<void(const std::string&)>& write,
                 const std::function<void(std::size_t)>& whileWaiting, std::size_t maxWaiting) {
  OrderedStreams streams(count, make, maxWaiting);
  Workers workers(streams);
  workers.start(std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(count))));
  streams.writeInOrder(write, whileWaiting);
}

namespace {

// One block of one payload file: the unit of work of a thread.
struct BlockTask {
  std::size_t file;
  std::uint64_t offset;
  std::size_t length;
  bool first;
  bool last;
};

[[noreturn]] void throwChanged(const fs::path& path, std::uint64_t expected, std::uint64_t found) {
  throw std::runtime_error(shownPath(path) + ": changed while it was packed (" +
                           std::to_string(expected) + " bytes, then " + std::to_string(found) +
                           ")");
}

// Reads one block of a file, which must still have the size it was planned with.
std::string readBlock(const fs::path& path, const BlockTask& task, std::uint64_t expectedSize) {
  errno = 0;
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in)
    throw std::runtime_error(shownPath(path) +
                             ": cannot be opened for reading: " + systemReason(errno));
  std::string block(task.length, '\0');
  errno = 0;
  if (task.offset != 0) in.seekg(static_cast<std::streamoff>(task.offset));
  if (in) in.read(block.data(), static_cast<std::streamsize>(block.size()));
  if (in.bad())
    throw std::runtime_error(shownPath(path) + ": cannot be read: " + systemReason(errno));
  const auto got = static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount()));
  if (got != block.size()) throwChanged(path, expectedSize, task.offset + got);
  if (task.last) {
    in.clear();
    if (in.peek() != std::char_traits<char>::eof()) {
      boost::system::error_code unknown;
      const std::uintmax_t now = fs::file_size(path, unknown);
      throwChanged(path, expectedSize, unknown ? expectedSize + 1 : now);
    }
  }
  return block;
}

}  // namespace

void writePackage(const PackagePlan& plan, const fs::path& output,
                  const PackageProgress& progress) {
  std::vector<NewResource> resources = plan.resources;
  resources.push_back(configurationResource(plan.configurationArchive, plan.level));
  std::optional<ResourceImageWriter> writer;
  try {
    writer.emplace(plan.stub, std::move(resources),
                   StreamedResources{payloadResourceType, plan.firstId, plan.files.size()},
                   plan.replacePackage, plan.replacedTypes);
  } catch (const PackagingError& e) {
    throw std::runtime_error(shownPath(plan.stubPath) + ": " + e.what());
  }
  // Every file is cut into blocks of a fixed size, and the blocks of all files are made in one
  // sequence, so a large file keeps every thread busy as many small ones do, and the package's
  // bytes do not depend on the threads.
  std::vector<std::uint64_t> sizes = plan.sizes;
  if (sizes.empty()) {
    for (const fs::path& path : plan.files) {
      boost::system::error_code error;
      const std::uintmax_t size = fs::file_size(path, error);
      if (error)
        throw std::runtime_error(shownPath(path) +
                                 ": cannot be opened for reading: " + systemReason(error.value()));
      sizes.push_back(size);
    }
  }
  std::vector<BlockTask> tasks;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const std::size_t count = blockCount(sizes[i]);
    for (std::size_t b = 0; b < count; ++b) {
      const std::uint64_t offset = std::uint64_t{b} * compressionBlockSize;
      tasks.push_back({i, offset,
                       static_cast<std::size_t>(
                           std::min<std::uint64_t>(compressionBlockSize, sizes[i] - offset)),
                       b == 0, b + 1 == count});
    }
  }
  // Each block's Adler-32, set by the thread that made it before the block is handed over.
  std::vector<std::uint32_t> adlers(tasks.size());
  OutputFile file(output);
  try {
    writer->begin(file.stream());
    std::atomic<std::uint64_t> compressedBytes{0};
    std::size_t filesWritten = 0;
    std::uint32_t fileAdler = 1;
    std::size_t nextTask = 0;
    // A compressor per thread: libdeflate's state is large at the high levels.
    std::mutex compressorsMutex;
    std::vector<std::unique_ptr<BlockCompressor>> idle;
    makeInOrder(
        tasks.size(), plan.jobs,
        [&](std::size_t k) {
          const BlockTask& task = tasks[k];
          std::string block = readBlock(plan.files[task.file], task, sizes[task.file]);
          adlers[k] = adler32Of(block);
          std::unique_ptr<BlockCompressor> compressor;
          {
            const std::lock_guard<std::mutex> lock(compressorsMutex);
            if (!idle.empty()) {
              compressor = std::move(idle.back());
              idle.pop_back();
            }
          }
          if (!compressor) compressor = std::make_unique<BlockCompressor>(plan.level);
          std::string deflated = compressor->compress(block, task.last);
          {
            const std::lock_guard<std::mutex> lock(compressorsMutex);
            idle.push_back(std::move(compressor));
          }
          compressedBytes += block.size();
          return deflated;
        },
        [&](const std::string& deflated) {
          const BlockTask& task = tasks[nextTask];
          if (task.first) {
            writer->append(zlibHeader(plan.level));
            fileAdler = adlers[nextTask];
          } else {
            fileAdler = combineAdler32(fileAdler, adlers[nextTask], task.length);
          }
          writer->append(deflated);
          if (task.last) {
            writer->append(zlibTrailer(fileAdler));
            writer->endResource();
            ++filesWritten;
          }
          ++nextTask;
        },
        [&](std::size_t) {
          if (progress) progress(filesWritten, compressedBytes.load());
        });
    writer->finish();
  } catch (const PackagingError& e) {
    throw std::runtime_error(shownPath(output) + ": " + e.what());
  }
  file.commit();
}

NewResource configurationResource(const std::string& archive, int level) {
  return {configurationResourceType, configurationResourceName, compressZlib(archive, level)};
}

std::string assemblePackage(std::string_view stub, const std::optional<std::string>& archive,
                            PayloadStreams streams, int level) {
  std::vector<NewResource> resources;
  if (archive) resources.push_back(configurationResource(*archive, level));
  for (auto& [id, stream] : streams)
    resources.push_back({payloadResourceType, id, std::move(stream)});
  return addResources(stub, resources);
}
