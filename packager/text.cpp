#include "packager/text.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "report/utf8.h"

namespace {

void appendUtf16(std::wstring& out, std::uint32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<wchar_t>(code));
  } else {
    code -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 | (code >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 | (code & 0x3FF)));
  }
}

}  // namespace

std::wstring utf16FromUtf8(std::string_view text) {
  const auto invalid = [&] {
    return std::invalid_argument("'" + std::string(text) + "' is not UTF-8 text");
  };
  static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t extra = lead < 0x80    ? 0
                              : lead >= 0xF8 ? 4
                              : lead >= 0xF0 ? 3
                              : lead >= 0xE0 ? 2
                              : lead >= 0xC0 ? 1
                                             : 4;
    if (extra > 3 || i + extra >= text.size() + (extra == 0)) throw invalid();
    std::uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw invalid();
      code = code << 6 | (next & 0x3Fu);
    }
    if (code < smallest[extra] || code > 0x10FFFF || isHighSurrogate(code) ||
        isLowSurrogate(code)) {
      throw invalid();
    }
    appendUtf16(out, code);
    i += extra + 1;
  }
  return out;
}

std::string utf8FromUtf16(const std::wstring& text) { return utf8OfUnits(text); }

std::string generalizedUtf8FromUtf16(const std::wstring& text) {
  return utf8OfUnits(text, /*keepLoneSurrogates=*/true);
}

std::string systemReason(int errorNumber) {
  return errorNumber == 0 ? "unknown reason" : std::generic_category().message(errorNumber);
}

std::wstring asciiLowerCase(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

std::string shownPath(const boost::filesystem::path& path) {
#ifdef _WIN32
  return utf8FromUtf16(path.wstring());
#else
  return path.string();
#endif
}

std::string hexDigits(std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[value >> shift & 0xF];
  return text;
}

std::string visibleText(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned code) {
    shown += "\\x";
    shown += digits[code >> 4];
    shown += digits[code & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      escape(next);  // U+0080 to U+009F, two bytes in UTF-8
      ++i;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}
