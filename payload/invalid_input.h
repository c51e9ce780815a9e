// The refusals of input that is not what it claims to be: one closed set of types, one per kind
// of input, each with what was being read and a plain text. The readers throw only these; a
// library's exception met while reading is translated where it is raised, so no library text
// and no library type reaches a user. The set: InvalidConfiguration and InvalidStream here, and
// sfxpack's PackagingError (packager/packaging_error.h) for PE images, icon files and the stub's
// version information and manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

/// What was being read: a file or resource (empty when the caller names it itself), and the
/// offset in it where the fault lies, when one place holds it.
struct InputPlace {
  std::string source;
  std::optional<std::uint64_t> offset;
};

/// The base of the set: what() is the text, after "SOURCE: " when the place names a source.
class InvalidInput : public std::runtime_error {
 public:
  const std::string& text() const noexcept { return text_; }
  const InputPlace& place() const noexcept { return place_; }

 protected:
  explicit InvalidInput(std::string text, InputPlace place = {})
      : std::runtime_error(place.source.empty() ? text : place.source + ": " + text),
        text_(std::move(text)),
        place_(std::move(place)) {}

 private:
  std::string text_;
  InputPlace place_;
};

/// The SFXCONFIGURATION archive.
class InvalidConfiguration final : public InvalidInput {
 public:
  explicit InvalidConfiguration(std::string text, InputPlace place = {})
      : InvalidInput(std::move(text), std::move(place)) {}
};

/// A zlib stream of a resource: damaged, cut off, or with a wrong Adler-32 trailer. Carries
/// zlib's result code, which tells a cut-off stream from a damaged one.
class InvalidStream final : public InvalidInput {
 public:
  InvalidStream(std::string text, int zlibResult, InputPlace place = {})
      : InvalidInput(std::move(text), std::move(place)), zlibResult_(zlibResult) {}
  int zlibResult() const noexcept { return zlibResult_; }

 private:
  int zlibResult_;
};
