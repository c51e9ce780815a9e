// Move-only owners of Windows kernel handles, one name per kind, each knowing its own invalid
// value: CreateFileW fails with INVALID_HANDLE_VALUE, most other calls with null.
#pragma once

#include <windows.h>

#include <utility>

/// Owns one handle and closes it with CloseHandle; Traits::invalid() is the value that owns none.
template <typename Traits>
class UniqueHandleOf {
 public:
  UniqueHandleOf() noexcept = default;
  /// Takes over handle, which may be the invalid value.
  explicit UniqueHandleOf(HANDLE handle) noexcept : handle_(handle) {}
  ~UniqueHandleOf() { reset(); }
  UniqueHandleOf(UniqueHandleOf&& other) noexcept : handle_(other.release()) {}
  UniqueHandleOf& operator=(UniqueHandleOf&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandleOf(const UniqueHandleOf&) = delete;
  UniqueHandleOf& operator=(const UniqueHandleOf&) = delete;

  /// The handle, still owned.
  HANDLE get() const noexcept { return handle_; }
  /// True when a handle is owned.
  explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }
  /// Closes the owned handle, if any, and takes over handle.
  void reset(HANDLE handle = Traits::invalid()) noexcept {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }
  /// Gives up ownership without closing.
  HANDLE release() noexcept { return std::exchange(handle_, Traits::invalid()); }

 private:
  HANDLE handle_ = Traits::invalid();
};

struct NullInvalidHandle {
  static HANDLE invalid() noexcept { return nullptr; }
};
struct MinusOneInvalidHandle {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
};

/// Processes, threads, events: null when there is none.
using UniqueHandle = UniqueHandleOf<NullInvalidHandle>;
/// Files opened with CreateFileW: INVALID_HANDLE_VALUE when there is none.
using UniqueFileHandle = UniqueHandleOf<MinusOneInvalidHandle>;
