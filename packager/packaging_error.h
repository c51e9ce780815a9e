// sfxpack's refusal of a PE image, an icon file or a stub's version information or manifest that
// is not what it claims to be, or that what is asked of it would make invalid.
#pragma once

#include "payload/invalid_input.h"

/// A fault in the input image or in what is asked of it, with a one-line message.
class PackagingError : public InvalidInput {
 public:
  explicit PackagingError(std::string text, InputPlace place = {})
      : InvalidInput(std::move(text), std::move(place)) {}
};

/// An image that is no PE image at all, or one cut off before its headers or sections end: what
/// list and verify tell apart from a package that is damaged.
class NotAPeImage final : public PackagingError {
 public:
  NotAPeImage(std::string text, bool truncated)
      : PackagingError(std::move(text)), truncated_(truncated) {}
  bool truncated() const noexcept { return truncated_; }

 private:
  bool truncated_;
};
