#include "payload/file_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "payload/file_operations.h"
#include "payload/resource_stream.h"
#include "payload/windows_paths.h"

namespace {

// Characters the Windows file systems refuse in a name; `:` also opens an alternate data
// stream or names a drive.
bool isForbidden(wchar_t c) {
  if (static_cast<std::uint32_t>(c) < 32) return true;
  switch (c) {
    case L'<':
    case L'>':
    case L'"':
    case L'|':
    case L'?':
    case L'*':
    case L':':
      return true;
    default:
      return false;
  }
}

bool equalsIgnoringCase(const std::wstring& text, const wchar_t* word) {
  std::size_t i = 0;
  for (; word[i] != L'\0'; ++i) {
    if (i == text.size() || upperCaseOf(text[i]) != word[i]) return false;
  }
  return i == text.size();
}

// Windows opens a device for a reserved base name whatever follows its first dot, and ignores
// blanks at the end of the base name: "nul.txt" and "CON .log" are devices.
bool isDeviceName(const std::wstring& component) {
  std::wstring base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();

  static constexpr std::array<const wchar_t*, 6> plain{L"CON", L"PRN",    L"AUX",
                                                       L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : plain) {
    if (equalsIgnoringCase(base, device)) return true;
  }
  if (base.size() != 4) return false;
  const std::wstring stem = base.substr(0, 3);
  if (!equalsIgnoringCase(stem, L"COM") && !equalsIgnoringCase(stem, L"LPT")) return false;
  const wchar_t digit = base[3];
  // The superscript digits one to three count as digits to the device parser.
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
         digit == L'\u00B3';
}

bool isSafeComponent(const std::wstring& component) {
  if (component.empty()) return false;
  // Windows strips trailing dots and blanks, so "a." would be "a", and "." or ".." climb.
  if (component.back() == L'.' || component.back() == L' ') return false;
  for (wchar_t c : component) {
    if (isForbidden(c)) return false;
  }
  return !isDeviceName(component);
}

// A safe name in the form that sorts every directory's descendants right after it: folded, with
// each separator as 1, below every character a safe name may hold.
std::wstring sortKeyOf(const std::wstring& name) {
  std::wstring key = foldedName(name);
  std::replace(key.begin(), key.end(), L'\\', L'\x01');
  return key;
}

bool isBelow(const std::wstring& key, const std::wstring& directoryKey) {
  return key.size() > directoryKey.size() && key[directoryKey.size()] == L'\x01' &&
         key.compare(0, directoryKey.size(), directoryKey) == 0;
}

// Past every table position, so that "no clash" never passes for one.
constexpr std::uint64_t noEntry = std::numeric_limits<std::uint64_t>::max();

// One file name of the table, with the earliest table position of each kind of clash found for
// it.
struct TableName {
  std::wstring key;
  std::vector<std::size_t> entries;     // ascending: the positions with this very name
  std::uint64_t lowestAbove = noEntry;  // of entries that are files where this needs a directory
  std::uint64_t lowestBelow = noEntry;  // of entries that need this as a directory
};

}  // namespace

std::vector<RefusedName> refusedNames(const std::map<std::uint32_t, std::wstring>& files,
                                      const FileAliases& aliases) {
  // The table in its order: the stored files by ID, then the aliases. Clashes are judged by
  // that order, so of two entries the earlier keeps its name, as one thread writes them.
  std::vector<std::pair<std::uint32_t, const std::wstring*>> table;
  table.reserve(files.size() + aliases.size());
  for (const auto& [id, name] : files) table.emplace_back(id, &name);
  for (const FileAlias& alias : aliases) table.emplace_back(alias.id, &alias.name);
  // A fault of the entry's own names no earlier entry: its earlierId stays 0.
  const auto refusal = [&](std::size_t entry, NameFault fault, std::size_t earlier) {
    return RefusedName{table[entry].first, fault, earlier == entry ? 0 : table[earlier].first,
                       entry, earlier};
  };

  std::vector<RefusedName> refused;
  // The resource lookup takes the low 16 bits of an ID alone, so of stored IDs equal there the
  // lowest keeps the resource and each other is refused, whatever the names. Such an entry's
  // name still clashes with others, as the files would.
  std::map<std::uint16_t, std::size_t> lowestOfResource;
  std::map<std::size_t, std::size_t> sharedResource;  // entry to the first of its resource
  for (std::size_t entry = 0; entry < files.size(); ++entry) {
    const auto [lowest, first] =
        lowestOfResource.emplace(payloadResourceName(table[entry].first), entry);
    if (!first) sharedResource.emplace(entry, lowest->second);
  }
  std::vector<std::pair<std::wstring, std::size_t>> keyed;
  for (std::size_t entry = 0; entry < table.size(); ++entry) {
    const std::wstring& name = *table[entry].second;
    if (!isSafeFileName(name)) {
      refused.push_back(refusal(entry, NameFault::unsafe, entry));
      continue;
    }
    if (!overlongPartOf(name).empty()) {
      refused.push_back(refusal(entry, NameFault::partTooLong, entry));
      continue;
    }
    const auto shared = sharedResource.find(entry);
    if (shared != sharedResource.end())
      refused.push_back(refusal(entry, NameFault::sameResource, shared->second));
    // An alias shares a stored file's content: one whose ID the table lacks has none.
    const bool orphan = entry >= files.size() && files.count(table[entry].first) == 0;
    if (orphan) {
      refused.push_back(refusal(entry, NameFault::noSuchFile, entry));
      sharedResource.emplace(entry, entry);
    }
    keyed.emplace_back(sortKeyOf(name), entry);
  }
  std::sort(keyed.begin(), keyed.end());

  std::vector<TableName> names;
  for (auto& [key, entry] : keyed) {
    if (names.empty() || names.back().key != key) names.push_back({std::move(key), {}});
    names.back().entries.push_back(entry);
  }

  // In sorted order a name's descendants follow it at once, so the names above the current one
  // form a stack. Each name takes the earliest position above it from the stack, and hands the
  // earliest of itself and its descendants to the name above when it leaves.
  std::vector<std::size_t> above;
  const auto leave = [&] {
    const TableName& name = names[above.back()];
    above.pop_back();
    if (!above.empty()) {
      TableName& parent = names[above.back()];
      parent.lowestBelow =
          std::min({parent.lowestBelow, name.lowestBelow, std::uint64_t{name.entries.front()}});
    }
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    while (!above.empty() && !isBelow(names[i].key, names[above.back()].key)) leave();
    if (!above.empty()) {
      const TableName& parent = names[above.back()];
      names[i].lowestAbove = std::min(parent.lowestAbove, std::uint64_t{parent.entries.front()});
    }
    above.push_back(i);
  }
  while (!above.empty()) leave();

  for (const TableName& name : names) {
    const std::uint64_t directoryClash = std::min(name.lowestAbove, name.lowestBelow);
    for (const std::size_t entry : name.entries) {
      const std::uint64_t sameFile = entry == name.entries.front() ? noEntry : name.entries.front();
      if (std::min(sameFile, directoryClash) > entry || sharedResource.count(entry) != 0) continue;
      refused.push_back(
          sameFile < directoryClash
              ? refusal(entry, NameFault::sameFile, static_cast<std::size_t>(sameFile))
              : refusal(entry, NameFault::fileAndDirectory,
                        static_cast<std::size_t>(directoryClash)));
    }
  }
  std::sort(refused.begin(), refused.end(),
            [](const RefusedName& a, const RefusedName& b) { return a.entry < b.entry; });
  return refused;
}

bool isSafeFileName(const std::wstring& name) {
  // An empty first component is a root directory (`\x`) or a UNC or device prefix (`\\server`,
  // `\\?\`); a drive (`C:`) is caught by its colon.
  for (const std::wstring& component : pathComponents(name)) {
    if (!isSafeComponent(component)) return false;
  }
  return true;
}

std::wstring overlongPartOf(const std::wstring& name) {
  for (const std::wstring& component : pathComponents(name)) {
    if (component.size() > maxNamePartUnits) return component;
  }
  return {};
}

boost::filesystem::path relativePathOf(const std::wstring& name) {
  boost::filesystem::path relative;
  for (const std::wstring& component : pathComponents(name))
    relative = joinedPath(relative, boost::filesystem::path(component));
  return relative;
}
