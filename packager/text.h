// UTF-8 for the packager's console and file names beside the UTF-16 code units of every Windows
// text a package carries: file names, the configuration, resource names, version texts, options.
// Those are held in std::wstring as UTF-16 code units on every platform, one unit a wchar_t also
// where wchar_t has 32 bits, so that the stub's and sfxpack's shared code in payload/ takes them
// as they are; they are converted only where they meet the console, a file system or JSON.
#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <string>
#include <string_view>

/// UTF-16 code units of UTF-8 text; throws std::invalid_argument when the text is not UTF-8.
std::wstring utf16FromUtf8(std::string_view text);

/// UTF-8 of UTF-16 code units, surrogate pairs joined; a lone surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::wstring& text);

/// UTF-8 of UTF-16 code units as utf8FromUtf16 gives it, except that a lone surrogate keeps its
/// own code, as the three bytes ED A0 80 to ED BF BF that no UTF-8 text holds: two names that
/// differ only there never give one text.
std::string generalizedUtf8FromUtf16(const std::wstring& text);

/// The value as 8 upper-case hexadecimal digits.
std::string hexDigits(std::uint32_t value);

/// The system's reason for an errno value, for messages; "unknown reason" for 0.
std::string systemReason(int errorNumber);

/// The text with A to Z in lower case and every other unit as it is: the fold of names that are
/// ASCII by their nature (`.exe`, `Users`), where Windows' own fold would give the same.
std::wstring asciiLowerCase(std::wstring text);

/// A file system path as UTF-8, for messages.
std::string shownPath(const boost::filesystem::path& path);

/// UTF-8 text as plain output shows it: each C0 control character, DEL and each C1 control
/// character (U+0080 to U+009F) as \x and its code in two upper-case hexadecimal digits
/// ("\x1B"), so that a name read from a package cannot move the cursor, retitle or clear a
/// terminal. Everything else, bytes that are no UTF-8 included, is kept.
std::string visibleText(std::string_view text);
