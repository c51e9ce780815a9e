// The options a package carries beside its configuration: the SFXOPTIONS resource, UTF-16 text
// lines of name=value, and the settings the stub takes from it.
#pragma once

#include <cstddef>
#include <string_view>

#include "payload/resource_stream.h"

inline const ResourceKey optionsResourceType{std::wstring(L"SFXOPTIONS")};
inline const ResourceKey optionsResourceName{std::wstring(L"SFXOPTIONS")};

/// Largest options resource read, in bytes; a larger one is ignored as a whole.
inline constexpr std::size_t maxOptionsResourceSize = 16 * 1024;

struct PackageOptions {
  /// Nobody is at the screen: no progress window and no message box; their texts go to the
  /// debugger channel instead.
  bool unattended = false;
};

/// The options in a resource's bytes: UTF-16 little-endian, an optional byte-order mark first,
/// lines ended by CR LF, LF or CR, the text ending at its first NUL (or a last odd byte). A line
/// is `name=value` with blanks and tabs around either ignored; names are compared exactly. Lines
/// of unknown names, lines without `=` and values a known name does not take are skipped; of
/// two lines for one name the later wins. Bytes beyond maxOptionsResourceSize give the defaults.
PackageOptions parsePackageOptions(std::string_view bytes);

/// The package's options from its SFXOPTIONS resource; the defaults when it has none.
PackageOptions loadPackageOptions(const ResourceFinder& resources);
