#include "packager/text.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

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

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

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

namespace {

// Pairs joined; a lone surrogate as U+FFFD, or kept as its own code when keepLone.
std::string utf8Of(const std::wstring& text, bool keepLone) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    if (isHighSurrogate(unit) && i + 1 < text.size() &&
        isLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
      const auto low = static_cast<std::uint32_t>(text[++i]);
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit > 0x10FFFF || (!keepLone && (isHighSurrogate(unit) || isLowSurrogate(unit)))) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::string utf8FromUtf16(const std::wstring& text) { return utf8Of(text, false); }

std::string generalizedUtf8FromUtf16(const std::wstring& text) { return utf8Of(text, true); }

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
