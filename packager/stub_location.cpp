#include "packager/stub_location.h"

#include <boost/filesystem/operations.hpp>
#include <stdexcept>
#include <string>

#include "packager/input_files.h"
#include "packager/text.h"

namespace fs = boost::filesystem;

namespace {

// The build tree's note of its stub: its one line, trailing line end and blanks left out.
std::string noteText(const fs::path& note) {
  std::string text = readWholeFile(note);
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.erase(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

fs::path pathOf(const std::string& utf8) {
#ifdef _WIN32
  return fs::path(utf16FromUtf8(utf8));
#else
  return fs::path(utf8);
#endif
}

}  // namespace

std::vector<fs::path> stubPlaces(const fs::path& executable) {
  std::vector<fs::path> places = {installedStubPlace(executable)};
  const fs::path note = executable.parent_path() / SFX_BUILD_TREE_STUB_NOTE;
  boost::system::error_code error;
  if (fs::is_regular_file(note, error)) {
    const std::string text = noteText(note);
    if (!text.empty()) {
      const fs::path named = pathOf(text);
      places.push_back(named.is_absolute() ? named : note.parent_path() / named);
    }
  }
  return places;
}

fs::path findStub(const fs::path& executable) {
  const std::vector<fs::path> places = stubPlaces(executable);
  std::string looked;
  for (const fs::path& place : places) {
    boost::system::error_code error;
    if (fs::is_regular_file(place, error)) return place;
    looked += (looked.empty() ? "" : ", nor at ") + shownPath(place);
  }
  throw std::runtime_error("create: no stub at " + looked + "; give one with --stub STUB.exe");
}
