// UTF-8 of the UTF-16 code units the stub's texts are held in (std::wstring on every platform),
// for what it writes as UTF-8: its deployment log.
#pragma once

#include <string>

/// UTF-8 of UTF-16 code units, surrogate pairs joined; a lone surrogate, which no UTF-8 text can
/// hold, becomes U+FFFD.
std::string utf8OfUnits(const std::wstring& units);
