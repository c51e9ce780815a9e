#include "packager/input_files.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <fstream>
#include <map>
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

// The walk of one input directory: its canonical path, the rules, and what is found.
struct DirectoryWalk {
  fs::path root;           // as given, for messages
  fs::path canonicalRoot;  // links resolved, for judging where a link leads
  const CollectRules& rules;
  InputNotes* notes;
  std::vector<InputFile> found;
  std::vector<fs::path> ancestry;  // the canonical directories being walked, outermost first
};

std::wstring joined(const std::wstring& parent, const std::wstring& part) {
  return parent.empty() ? part : parent + L'\\' + part;
}

const NamePattern* excludingPattern(const CollectRules& rules, const std::wstring& name) {
  for (const NamePattern& pattern : rules.excludes)
    if (pattern.matches(name)) return &pattern;
  return nullptr;
}

bool isInside(const fs::path& path, const fs::path& directory) {
  const fs::path relative = path.lexically_relative(directory);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

void walkDirectory(DirectoryWalk& walk, const fs::path& directory, const std::wstring& name);

// One entry of a directory walked: a link is followed when it leads inside the input directory
// (or anywhere, with --follow-links) and refused when it dangles or leads outside, so that
// neither a file outside the tree nor a missing one is packed in silence.
void walkEntry(DirectoryWalk& walk, const fs::path& path, const std::wstring& name) {
  if (const NamePattern* pattern = excludingPattern(walk.rules, name)) {
    if (walk.notes) walk.notes->excluded.push_back({name, pattern->text()});
    return;
  }
  const fs::file_status own = fs::symlink_status(path);
  if (fs::is_symlink(own)) {
    boost::system::error_code error;
    const std::string target = shownPath(fs::read_symlink(path, error));
    const fs::path resolved = fs::canonical(path, error);
    if (error)
      throw std::runtime_error(shownPath(path) + ": a link to '" + target +
                               "', which does not exist; not packed");
    if (!isInside(resolved, walk.canonicalRoot) && !walk.rules.followLinks)
      throw std::runtime_error(shownPath(path) + ": a link to '" + target + "', outside " +
                               shownPath(walk.root) +
                               "; not packed (--follow-links packs what it leads to)");
  }
  const fs::file_status status = fs::status(path);
  if (fs::is_directory(status)) {
    walkDirectory(walk, path, name);
  } else if (fs::is_regular_file(status)) {
#ifndef _WIN32
    for (const fs::path& part : path.lexically_relative(walk.root))
      checkLinuxName(path, part, name);
#endif
    walk.found.push_back({path, name});
  } else {
    throw std::runtime_error(shownPath(path) + ": not a regular file");
  }
}

void walkDirectory(DirectoryWalk& walk, const fs::path& directory, const std::wstring& name) {
  const fs::path canonical = fs::canonical(directory);
  for (const fs::path& above : walk.ancestry)
    if (above == canonical)
      throw std::runtime_error(shownPath(directory) +
                               ": a link to a directory above it, so the tree would never end");
  walk.ancestry.push_back(canonical);
  bool empty = true;
  for (fs::directory_iterator it(directory), end; it != end; ++it) {
    empty = false;
    const std::wstring part = wide(it->path().filename().native());
    const std::wstring entryName = joined(name, part);
    walkEntry(walk, it->path(), entryName);
  }
  walk.ancestry.pop_back();
  if (empty && walk.ancestry.size() > 0 && walk.notes) walk.notes->emptyDirectories.push_back(name);
}

// Adds every regular file below root, sorted by name, each named relative to root, below
// placedBelow when it is not empty.
void collectDirectory(const fs::path& root, const std::wstring& placedBelow,
                      const CollectRules& rules, InputNotes* notes, std::vector<InputFile>& files) {
  DirectoryWalk walk{root, fs::canonical(root), rules, notes, {}, {}};
  const std::size_t excludedBefore = notes ? notes->excluded.size() : 0;
  const std::size_t emptyBefore = notes ? notes->emptyDirectories.size() : 0;
  walkDirectory(walk, root, placedBelow);
  if (notes) {
    // In name order, as the files are, whatever order the directories list their entries in.
    std::sort(notes->excluded.begin() + static_cast<std::ptrdiff_t>(excludedBefore),
              notes->excluded.end());
    std::sort(notes->emptyDirectories.begin() + static_cast<std::ptrdiff_t>(emptyBefore),
              notes->emptyDirectories.end());
  }
  std::sort(walk.found.begin(), walk.found.end(),
            [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  files.insert(files.end(), walk.found.begin(), walk.found.end());
}

// Opens the file to read it in binary; throws naming the file and the system's reason when it
// cannot be opened.
std::ifstream openForReading(const fs::path& path) {
  errno = 0;
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in)
    throw std::runtime_error(shownPath(path) +
                             ": cannot be opened for reading: " + systemReason(errno));
  return in;
}

}  // namespace

std::wstring packagedName(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

std::vector<InputFile> collectInputFiles(const std::vector<fs::path>& inputs,
                                         const std::vector<std::wstring>& names,
                                         const CollectRules& rules, InputNotes* notes) {
  std::vector<InputFile> files;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const fs::path& input = inputs[i];
    const std::wstring given = i < names.size() ? names[i] : std::wstring();
    const fs::file_status status = fs::status(input);
    if (!fs::exists(status))
      throw std::runtime_error(shownPath(input) + ": no such file or directory");
    if (fs::is_directory(status)) {
      collectDirectory(input, given, rules, notes, files);
    } else if (fs::is_regular_file(status)) {
      const std::wstring name = given.empty() ? wide(input.filename().native()) : given;
#ifndef _WIN32
      if (given.empty()) checkLinuxName(input, input.filename(), name);
#endif
      if (const NamePattern* pattern = excludingPattern(rules, name)) {
        if (notes) notes->excluded.push_back({name, pattern->text()});
        continue;
      }
      files.push_back({input, name});
    } else {
      throw std::runtime_error(shownPath(input) + ": not a regular file or directory");
    }
  }
  return files;
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in = openForReading(path);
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

namespace {

constexpr std::size_t comparedBlock = 64 * 1024;

// Reads the next block; throws naming the file when the system cannot read it.
std::size_t readBlock(std::ifstream& in, const fs::path& path, char* block) {
  errno = 0;
  in.read(block, static_cast<std::streamsize>(comparedBlock));
  if (in.bad())
    throw std::runtime_error(shownPath(path) + ": cannot be read: " + systemReason(errno));
  return static_cast<std::size_t>(in.gcount());
}

// 64-bit FNV-1a of the whole content: cheap, and only a guide to which files to compare.
std::uint64_t contentHash(const fs::path& path) {
  std::ifstream in = openForReading(path);
  std::vector<char> block(comparedBlock);
  std::uint64_t hash = 0xcbf29ce484222325u;
  while (const std::size_t count = readBlock(in, path, block.data()))
    for (std::size_t i = 0; i < count; ++i)
      hash = (hash ^ static_cast<unsigned char>(block[i])) * 0x100000001b3u;
  return hash;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream inA = openForReading(a);
  std::ifstream inB = openForReading(b);
  std::vector<char> blockA(comparedBlock);
  std::vector<char> blockB(comparedBlock);
  for (;;) {
    const std::size_t countA = readBlock(inA, a, blockA.data());
    const std::size_t countB = readBlock(inB, b, blockB.data());
    if (countA != countB || !std::equal(blockA.begin(), blockA.begin() + countA, blockB.begin()))
      return false;
    if (countA == 0) return true;
  }
}

}  // namespace

std::vector<std::size_t> firstEqualFiles(const std::vector<fs::path>& files,
                                         const std::vector<std::uint64_t>& sizes) {
  std::vector<std::size_t> first(files.size());
  std::map<std::uint64_t, std::vector<std::size_t>> bySize;
  for (std::size_t i = 0; i < files.size(); ++i) {
    first[i] = i;
    bySize[sizes.at(i)].push_back(i);
  }
  for (const auto& [size, group] : bySize) {
    if (group.size() < 2) continue;
    // Of each hash, the first file of every distinct content seen so far.
    std::map<std::uint64_t, std::vector<std::size_t>> stored;
    for (const std::size_t i : group) {
      std::vector<std::size_t>& candidates = stored[contentHash(files[i])];
      const auto equal = std::find_if(candidates.begin(), candidates.end(),
                                      [&](std::size_t j) { return sameBytes(files[j], files[i]); });
      if (equal != candidates.end()) {
        first[i] = *equal;
      } else {
        candidates.push_back(i);
      }
    }
  }
  return first;
}
