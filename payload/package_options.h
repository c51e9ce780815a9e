// The options a package carries beside its configuration: the SFXOPTIONS resource, UTF-16 text
// lines of name=value, and the settings the stub takes from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "payload/package_option_table.h"
#include "payload/resource_stream.h"

inline const ResourceKey optionsResourceType{std::wstring(L"SFXOPTIONS")};
inline const ResourceKey optionsResourceName{std::wstring(L"SFXOPTIONS")};

/// The stub's list of the option names it takes (type and name SFXOPTIONNAMES): ASCII names,
/// one a line. A stub without it takes `unattended` alone.
inline const ResourceKey optionNamesResourceType{std::wstring(L"SFXOPTIONNAMES")};
inline const ResourceKey optionNamesResourceName{std::wstring(L"SFXOPTIONNAMES")};

/// Largest options resource read, in bytes; a larger one is ignored as a whole.
inline constexpr std::size_t maxOptionsResourceSize = 16 * 1024;

struct PackageOptions {
  /// Nobody is at the screen: no progress window and no message box; their texts go to the
  /// debugger channel instead.
  bool unattended = false;
  /// Arguments the setup gets before the person's own argument text (UTF-16 code units, as
  /// every text of a package); empty for none.
  std::wstring setupArguments;
  /// The progress window's caption (UTF-16 code units); empty for the stub's own.
  std::wstring title;
  /// The deployment log the run appends to (UTF-16 code units), %NAME% references unexpanded;
  /// empty for none.
  std::wstring logPath;
  /// Threads to extract on, 1 to maxPackageThreads; 0 for the stub's default.
  unsigned threads = 0;
  /// Arguments that make a run unattended when the person's argument text holds one of them as
  /// a whole argument, compared without regard to ASCII case (UTF-16 code units, none holding a
  /// blank or a tab); empty for none.
  std::vector<std::wstring> quietSwitches;
  /// The run waits, before its cleanup, until every process the setup started (and they in turn)
  /// has ended, not only the setup: written `wait=tree`.
  bool waitForChildren = false;
};

/// The option names in this stub's list, in its order.
std::vector<std::string> knownOptionNames();

/// The names in the bytes of an SFXOPTIONNAMES resource: split at line ends, blanks and tabs,
/// ending at the first NUL.
std::vector<std::string> parseOptionNames(std::string_view bytes);

/// The options in a resource's bytes: UTF-16 little-endian, an optional byte-order mark first,
/// lines ended by CR LF, LF or CR, the text ending at its first NUL (or a last odd byte). A line
/// is `name=value` with blanks and tabs around either ignored; names are compared exactly. Lines
/// of unknown names, lines without `=` and values a known name does not take are skipped (wait
/// takes `tree` and `setup`, a text
/// option takes any value but an empty one, threads a decimal number of 1 to maxPackageThreads); of
/// two lines for one name the later wins. The quiet switches are one line, separated by blanks or
/// tabs. Bytes beyond maxOptionsResourceSize give the defaults.
PackageOptions parsePackageOptions(std::string_view bytes);

/// The characters the stub trims around an option's name and value, so a value that starts or
/// ends with one would not read back as written: the blank and the tab.
inline bool isOptionBlank(char32_t c) { return c == U' ' || c == U'\t'; }

/// The package's options from its SFXOPTIONS resource; the defaults when it has none.
PackageOptions loadPackageOptions(const ResourceFinder& resources);
