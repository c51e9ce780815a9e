// The error of a file or directory that could not be looked at, made, written or removed: what
// was being done, the path it was done to and the system's error, for the extraction to report.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <stdexcept>

class FileError : public std::runtime_error {
 public:
  /// what is one of the message::cannot... texts; what() adds the cause and the quoted path.
  FileError(const char* what, const boost::filesystem::path& path,
            const boost::system::error_code& code);

  /// The file or directory the operation failed on.
  const boost::filesystem::path& path1() const { return path_; }
  /// The system's error.
  const boost::system::error_code& code() const { return code_; }

 private:
  boost::filesystem::path path_;
  boost::system::error_code code_;
};
