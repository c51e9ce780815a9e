#include "packager/tree_comparison.h"

#include <array>
#include <fstream>
#include <map>

#include "packager/text.h"

namespace {

std::string quotedName(const std::wstring& name) { return "'" + utf8FromUtf16(name) + "'"; }

// Whether the file holds exactly the bytes the stream inflates to; nothing when the stream
// cannot be inflated. Both are read in blocks, so no file is held whole.
std::optional<bool> sameBytes(const ResourceBytes& stream, const boost::filesystem::path& file) {
  std::ifstream in(file.c_str(), std::ios::binary);
  if (!in) return false;
  try {
    const std::unique_ptr<std::istream> inflated = openCompressedBytes(stream.data, stream.size);
    std::array<char, 65536> packed, given;
    while (true) {
      inflated->read(packed.data(), packed.size());
      const std::streamsize count = inflated->gcount();
      in.read(given.data(), count);
      if (in.gcount() != count ||
          !std::equal(packed.begin(), packed.begin() + count, given.begin()))
        return false;
      if (count == 0 || !*inflated) break;
    }
    return in.peek() == std::char_traits<char>::eof();
  } catch (const InvalidStream&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<PackageFault> treeDifferences(const PackageResources& package,
                                          const SfxConfiguration& configuration,
                                          const std::vector<InputFile>& files) {
  std::map<std::wstring, const InputFile*> given;
  for (const InputFile& file : files) given.emplace(file.name, &file);
  std::map<std::wstring, std::uint32_t> packed;
  for (const auto& [id, name] : configuration.files) packed.emplace(name, id);
  // An alias is a file of the directory like any other, with its ID's bytes.
  for (const FileAlias& alias : configuration.aliases) packed.emplace(alias.name, alias.id);

  std::vector<PackageFault> faults;
  auto g = given.begin();
  auto p = packed.begin();
  while (g != given.end() || p != packed.end()) {
    if (p == packed.end() || (g != given.end() && g->first < p->first)) {
      faults.push_back({quotedName(g->first) + " of the directory is not in the package (" +
                            shownPath(g->second->path) + ")",
                        {},
                        "against-missing"});
      ++g;
    } else if (g == given.end() || p->first < g->first) {
      faults.push_back({"file " + std::to_string(p->second) + " " + quotedName(p->first) +
                            " is not in the directory",
                        {p->second},
                        "against-extra"});
      ++p;
    } else {
      const std::optional<ResourceBytes> stream =
          package.find(payloadResourceType, payloadResourceName(p->second));
      if (stream && sameBytes(*stream, g->second->path) == false)
        faults.push_back({"file " + std::to_string(p->second) + " " + quotedName(p->first) +
                              " differs from " + shownPath(g->second->path),
                          {p->second},
                          "against-changed"});
      ++g;
      ++p;
    }
  }
  return faults;
}
