// The package's file: written under a temporary name beside its destination and renamed into
// place once complete, so a failed or interrupted run never leaves a partial package there.
#pragma once

#include <boost/filesystem/path.hpp>
#include <fstream>
#include <ostream>

/// A file written under a temporary name beside its destination, renamed into place by commit
/// and removed when it is destroyed before.
class OutputFile {
 public:
  /// Throws std::runtime_error naming the destination when the temporary file cannot be made.
  explicit OutputFile(const boost::filesystem::path& destination);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  std::ostream& stream() { return out_; }
  /// Closes the file, makes it executable (0755 less the umask, on Linux) and renames it into
  /// place; throws when it could not be written.
  void commit();

 private:
  boost::filesystem::path destination_;
  boost::filesystem::path temporary_;
  std::ofstream out_;
  bool committed_ = false;
};
