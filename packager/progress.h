// The progress line sfxpack keeps on a terminal while it compresses: files and bytes done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

/// Redraws one line on stream every tenth of a second from its own thread, while it lives;
/// does nothing when stream is not a terminal. The counters may be bumped from any thread.
class ProgressLine {
 public:
  ProgressLine(std::FILE* stream, std::size_t files, std::uint64_t bytes);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  /// Draws the final line, with what was done, and stops.
  ~ProgressLine();

  /// Bytes of input read so far, so a large file shows movement while it is read.
  void addRead(std::uint64_t bytes) { read_ += bytes; }
  /// Input bytes compressed, as each piece of a file is done.
  void addCompressed(std::uint64_t bytes) { compressedBytes_ += bytes; }
  /// One file compressed whole.
  void fileDone() { ++compressedFiles_; }

 private:
  void draw(bool last);

  std::FILE* stream_;
  std::size_t files_;
  std::uint64_t bytes_;
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> compressedBytes_{0};
  std::atomic<std::size_t> compressedFiles_{0};
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};
