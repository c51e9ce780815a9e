#include "packager/name_patterns.h"

#include "packager/arguments.h"
#include "packager/text.h"
#include "payload/windows_paths.h"

namespace {

std::vector<std::wstring> upperCaseParts(const std::wstring& text, const std::wstring& separators) {
  std::vector<std::wstring> parts(1);
  for (const wchar_t unit : text) {
    if (separators.find(unit) != std::wstring::npos)
      parts.emplace_back();
    else
      parts.back() += upperCaseOf(unit);
  }
  return parts;
}

// One component against one pattern component of '*' and '?': the last '*' is moved on by one
// unit at each mismatch, which finds a match whenever there is one.
bool matchesPart(const std::wstring& pattern, const std::wstring& part) {
  std::size_t p = 0, s = 0, star = std::wstring::npos, resume = 0;
  while (s < part.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == part[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = s;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// The pattern's parts from p on against the name's from n on; all of the pattern used up
// before the name's end is a directory above it.
bool matchesFrom(const std::vector<std::wstring>& pattern, std::size_t p,
                 const std::vector<std::wstring>& name, std::size_t n) {
  if (p == pattern.size()) return true;
  if (pattern[p] == L"**")
    return matchesFrom(pattern, p + 1, name, n) ||
           (n < name.size() && matchesFrom(pattern, p, name, n + 1));
  return n < name.size() && matchesPart(pattern[p], name[n]) &&
         matchesFrom(pattern, p + 1, name, n + 1);
}

}  // namespace

NamePattern::NamePattern(const std::wstring& pattern)
    : text_(pattern), parts_(upperCaseParts(pattern, L"/\\")) {
  for (const std::wstring& part : parts_)
    if (part.empty())
      throw UsageError("--exclude: '" + utf8FromUtf16(pattern) +
                       "' has an empty component; patterns are relative to the package's root");
}

bool NamePattern::matches(const std::wstring& packagedName) const {
  return matchesFrom(parts_, 0, upperCaseParts(packagedName, L"\\"), 0);
}
