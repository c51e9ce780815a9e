#include "packager/package_writer.h"

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "packager/input_files.h"
#include "packager/output_file.h"
#include "packager/text.h"

namespace fs = boost::filesystem;

namespace {

// Reads and compresses the files on jobs threads and hands each stream to write on the calling
// thread, in order. A thread takes the next file only while it is close enough to the one being
// written (see maxWaitingStreams), so a slow file cannot let the finished ones behind it pile up. A
// file's fault is thrown when its turn comes; a fault of write stops the threads after the files
// they are on.
void compressInOrder(const std::vector<fs::path>& files, const std::vector<std::uint64_t>& sizes,
                     int level, unsigned jobs, const std::function<void(const std::string&)>& write,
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
        std::string content = readWholeFile(files[i]);
        if (!sizes.empty() && content.size() != sizes[i])
          throw std::runtime_error(shownPath(files[i]) + ": changed while it was packed (" +
                                   std::to_string(sizes[i]) + " bytes, then " +
                                   std::to_string(content.size()) + ")");
        result.stream = compressReleasingInput(
            std::move(content), level,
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
  OutputFile file(output);
  try {
    writer->begin(file.stream());
    compressInOrder(
        plan.files, plan.sizes, plan.level, plan.jobs,
        [&](const std::string& stream) { writer->add(stream); }, progress);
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
