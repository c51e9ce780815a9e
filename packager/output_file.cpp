#include "packager/output_file.h"

#include <boost/filesystem/operations.hpp>
#include <stdexcept>

#include "packager/text.h"

namespace fs = boost::filesystem;

OutputFile::OutputFile(const fs::path& destination)
    : destination_(destination),
      temporary_(destination.parent_path() / fs::unique_path(destination.filename().native() +
                                                             fs::path(".%%%%%%%%.tmp").native())),
      out_(temporary_.c_str(), std::ios::binary | std::ios::trunc) {
  if (!out_) throw std::runtime_error(shownPath(destination_) + ": cannot be created");
}

OutputFile::~OutputFile() {
  if (committed_) return;
  out_.close();
  boost::system::error_code ignored;
  fs::remove(temporary_, ignored);
}

void OutputFile::commit() {
  out_.close();
  if (!out_) throw std::runtime_error(shownPath(destination_) + ": cannot be written");
  fs::rename(temporary_, destination_);
  committed_ = true;
}
