/*
 * Redraws a terminal status line from a background thread that polls atomic counters; the
 * destructor stops that thread, then writes the closing line itself.
 */
#include "packager/progress.h"

#include <chrono>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

ProgressLine::ProgressLine(std::FILE* stream, std::size_t files, std::uint64_t bytes)
    : stream_(stream), files_(files), bytes_(bytes) {
  // With no thread started, the destructor finds thread_ unjoinable and prints nothing either.
  if (!isatty(fileno(stream_))) return;
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; }))
      draw(false);
  });
}

ProgressLine::~ProgressLine() {
  if (!thread_.joinable()) return;
  {
    // Without the mutex, the notification could fall between the thread's check of stopping_ and
    // its wait, delaying the stop by up to 100 ms.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
  draw(true);
}

void ProgressLine::draw(bool last) {
  // The empty text under %30s prints 30 blanks, covering the tail of the longer running line.
  if (last) {
    // What was done, which is less than all when a file failed.
    std::fprintf(stream_, "\rsfxpack: compressed %zu of %zu files, %.1f MiB%30s\n",
                 compressedFiles_.load(), files_, mebibytes(compressedBytes_.load()), "");
  } else {
    std::fprintf(stream_,
                 "\rsfxpack: compressed %zu of %zu files, %.1f of %.1f MiB (%.1f MiB read)",
                 compressedFiles_.load(), files_, mebibytes(compressedBytes_.load()),
                 mebibytes(bytes_), mebibytes(read_.load()));
  }
  std::fflush(stream_);
}
