// Move-only owners of the system's handles, one name per kind, each knowing its own invalid value
// and how it is closed: CreateFileW fails with INVALID_HANDLE_VALUE, most other Windows calls with
// null, open(2) with -1.
#pragma once

#include <cstdint>
#include <utility>

/// Owns one Traits::Handle and closes it with Traits::close; Traits::invalid() owns none.
template <typename Traits>
class UniqueHandleOf {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandleOf() noexcept = default;
  /// Takes over handle, which may be the invalid value.
  explicit UniqueHandleOf(Handle handle) noexcept : handle_(handle) {}
  ~UniqueHandleOf() { reset(); }
  UniqueHandleOf(UniqueHandleOf&& other) noexcept : handle_(other.release()) {}
  UniqueHandleOf& operator=(UniqueHandleOf&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandleOf(const UniqueHandleOf&) = delete;
  UniqueHandleOf& operator=(const UniqueHandleOf&) = delete;

  /// The handle, still owned.
  Handle get() const noexcept { return handle_; }
  /// True when a handle is owned.
  explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }
  /// Closes the owned handle, if any, and takes over handle.
  void reset(Handle handle = Traits::invalid()) noexcept {
    if (*this) Traits::close(handle_);
    handle_ = handle;
  }
  /// Gives up ownership without closing.
  Handle release() noexcept { return std::exchange(handle_, Traits::invalid()); }

 private:
  Handle handle_ = Traits::invalid();
};

/// A file or directory the system opened: CreateFileW's handle on Windows, a descriptor elsewhere.
struct SystemFileTraits {
#ifdef _WIN32
  using Handle = void*;  // HANDLE
  static Handle invalid() noexcept {
    return reinterpret_cast<Handle>(~std::uintptr_t{0});  // INVALID_HANDLE_VALUE
  }
#else
  using Handle = int;
  static Handle invalid() noexcept { return -1; }
#endif
  /// Closes it, ignoring a failure: whoever must know closes it through release() instead.
  static void close(Handle handle) noexcept;
};

/// Files and directories opened with CreateFileW or open(2).
using UniqueFileHandle = UniqueHandleOf<SystemFileTraits>;
