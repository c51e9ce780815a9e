// UTF-8 of the UTF-16 code units every Windows text is held in (std::wstring on every platform),
// for what is written as UTF-8: the deployment log, sfxpack's output.
#pragma once

#include <cstdint>
#include <string>

inline bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// UTF-8 of UTF-16 code units, surrogate pairs joined. A lone surrogate, which no UTF-8 text can
/// hold, becomes U+FFFD, or with keepLoneSurrogates its own code in UTF-8's form (generalized
/// UTF-8, which only a reader that expects it takes).
std::string utf8OfUnits(const std::wstring& units, bool keepLoneSurrogates = false);
