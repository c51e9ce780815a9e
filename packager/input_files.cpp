#include "packager/input_files.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "packager/arguments.h"
#include "packager/text.h"

namespace fs = boost::filesystem;

namespace {

#ifndef _WIN32
// A Linux file name is one component whatever it holds, but Windows takes each '\\' of the
// name it is given as a separator: the package would hold another tree than the one packed.
void checkLinuxName(const fs::path& path, const fs::path& name, const std::wstring& packaged) {
  if (name.native().find('\\') != std::string::npos)
    throw std::runtime_error(shownPath(path) + ": the name '" + utf8FromUtf16(packaged) +
                             "' holds a '\\' within one file name, which Windows takes as a "
                             "separator; rename the file, or name it with --as");
}
#endif

// Adds every regular file below root, sorted by name, each named relative to root, below
// placedBelow when it is not empty.
void collectDirectory(const fs::path& root, const std::wstring& placedBelow,
                      std::vector<InputFile>& files) {
  std::vector<InputFile> found;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const fs::file_status status = it->status();
    if (fs::is_directory(status)) {
      // The iterator does not follow links; a linked tree would be silently missing.
      if (fs::is_symlink(it->symlink_status()))
        throw std::runtime_error(shownPath(it->path()) + ": a link to a directory, not followed");
      continue;
    }
    if (!fs::is_regular_file(status))
      throw std::runtime_error(shownPath(it->path()) + ": not a regular file");
    std::wstring name;
    const fs::path relative = it->path().lexically_relative(root);
    for (const fs::path& part : relative) {
      if (!name.empty()) name += L'\\';
      name += wide(part.native());
    }
#ifndef _WIN32
    for (const fs::path& part : relative) checkLinuxName(it->path(), part, name);
#endif
    found.push_back({it->path(), name});
  }
  std::sort(found.begin(), found.end(),
            [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  if (!placedBelow.empty())
    for (InputFile& file : found) file.name = placedBelow + L'\\' + file.name;
  files.insert(files.end(), found.begin(), found.end());
}

}  // namespace

std::wstring packagedName(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

std::vector<InputFile> collectInputFiles(const std::vector<fs::path>& inputs,
                                         const std::vector<std::wstring>& names) {
  std::vector<InputFile> files;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const fs::path& input = inputs[i];
    const std::wstring given = i < names.size() ? names[i] : std::wstring();
    const fs::file_status status = fs::status(input);
    if (!fs::exists(status))
      throw std::runtime_error(shownPath(input) + ": no such file or directory");
    if (fs::is_directory(status)) {
      collectDirectory(input, given, files);
    } else if (fs::is_regular_file(status)) {
      const std::wstring name = given.empty() ? wide(input.filename().native()) : given;
#ifndef _WIN32
      if (given.empty()) checkLinuxName(input, input.filename(), name);
#endif
      files.push_back({input, name});
    } else {
      throw std::runtime_error(shownPath(input) + ": not a regular file or directory");
    }
  }
  return files;
}

std::string readWholeFile(const fs::path& path) {
  errno = 0;
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in)
    throw std::runtime_error(shownPath(path) +
                             ": cannot be opened for reading: " + systemReason(errno));
  boost::system::error_code unknown;
  const std::uintmax_t expected = fs::file_size(path, unknown);
  std::string data(unknown ? 0 : static_cast<std::size_t>(expected), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  char more[65536];
  errno = 0;
  while (in.read(more, sizeof more) || in.gcount() > 0)
    data.append(more, static_cast<std::size_t>(in.gcount()));
  if (in.bad())
    throw std::runtime_error(shownPath(path) + ": cannot be read: " + systemReason(errno));
  return data;
}
