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

void makeInOrder(std::size_t count, unsigned jobs,
                 const std::function<std::string(std::size_t)>& make,
                 const std::function<void(const std::string&)>& write,
                 const std::function<void(std::size_t)>& whileWaiting, std::size_t maxWaiting) {
  struct Slot {
    std::string stream;
    std::exception_ptr error;
    bool done = false;
  };
  std::vector<Slot> slots(count);
  std::mutex mutex;
  // Each side is woken only when the other gives it something to do: a thread when the writer
  // takes a stream, the writer when the stream it waits for is done.
  std::condition_variable roomToWait;
  std::condition_variable nextIsDone;
  std::size_t nextClaim = 0;
  std::size_t nextWrite = 0;
  std::size_t waitingBytes = 0;  // in finished streams not yet taken by the writer
  bool stop = false;
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(count)));

  const auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop && nextClaim < count) {
      const std::size_t i = nextClaim++;
      lock.unlock();
      Slot result;
      try {
        result.stream = make(i);
      } catch (...) {
        result.error = std::current_exception();
      }
      result.done = true;
      lock.lock();
      // The stream the writer waits for never waits itself, and one that fits nowhere waits
      // alone; any other is held here until it fits beside those that wait.
      const std::size_t size = result.stream.capacity();
      roomToWait.wait(lock, [&] {
        return stop || i == nextWrite || waitingBytes == 0 || waitingBytes + size <= maxWaiting;
      });
      if (stop) return;
      waitingBytes += size;
      slots[i] = std::move(result);
      if (i == nextWrite) nextIsDone.notify_one();
    }
  };

  // Stops and joins the threads however this function is left.
  struct Threads {
    std::vector<std::thread> running;
    std::mutex& mutex;
    std::condition_variable& roomToWait;
    bool& stop;
    ~Threads() {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      roomToWait.notify_all();
      for (std::thread& thread : running) thread.join();
    }
  } threads{{}, mutex, roomToWait, stop};
  for (unsigned t = 0; t < jobs; ++t) threads.running.emplace_back(work);

  std::unique_lock<std::mutex> lock(mutex);
  while (nextWrite < count) {
    if (!nextIsDone.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return slots[nextWrite].done; })) {
      if (whileWaiting) {
        const std::size_t written = nextWrite;
        lock.unlock();
        whileWaiting(written);
        lock.lock();
      }
      continue;
    }
    const Slot slot = std::move(slots[nextWrite]);
    waitingBytes -= slot.stream.capacity();
    // Every held stream may fit now, and the next to be written passes whatever waits.
    ++nextWrite;
    roomToWait.notify_all();
    lock.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    write(slot.stream);
    lock.lock();
  }
}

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
    std::atomic<std::uint64_t> compressedBytes{0};
    makeInOrder(
        plan.files.size(), plan.jobs,
        [&](std::size_t i) {
          std::string content = readWholeFile(plan.files[i]);
          if (!plan.sizes.empty() && content.size() != plan.sizes[i])
            throw std::runtime_error(shownPath(plan.files[i]) + ": changed while it was packed (" +
                                     std::to_string(plan.sizes[i]) + " bytes, then " +
                                     std::to_string(content.size()) + ")");
          return compressReleasingInput(
              std::move(content), plan.level,
              [&compressedBytes](std::size_t bytes) { compressedBytes += bytes; });
        },
        [&](const std::string& stream) { writer->add(stream); },
        [&](std::size_t written) {
          if (progress) progress(written, compressedBytes.load());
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
