// The benchmarks' payload: data shaped like an installer's, made by code, and the plain zlib
// inflate that extraction is measured against.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

/// Data shaped like an installer's payload: text, code-like bytes with many repeats, random
/// (already compressed) stretches and zero padding, so that it compresses to about half. The
/// same sequence every time.
class PayloadGenerator {
 public:
  /// Fills the whole chunk with the next bytes of the sequence.
  void fill(std::vector<unsigned char>& chunk);

 private:
  std::uint32_t next();
  std::uint32_t state_ = 2463534242u;
};

/// Inflates one zlib stream with zlib alone, in 64 KiB steps, into a new file written with the C
/// library. Throws std::runtime_error on a damaged stream or a failed write.
void plainInflate(const void* stream, std::size_t size, const boost::filesystem::path& destination);
