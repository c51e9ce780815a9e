#include "report/messages.h"

#include <iterator>

std::wstring widenBytes(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::wstring formatByteSize(std::uint64_t bytes, bool roundUp) {
  if (bytes < 1024) return std::to_wstring(bytes) + (bytes == 1 ? L" byte" : L" bytes");
  const wchar_t* const units[] = {L"KB", L"MB", L"GB", L"TB"};
  std::size_t index = 0;
  std::uint64_t unit = 1024;
  while (index + 1 < std::size(units) && bytes / unit >= 1024) {
    unit *= 1024;
    ++index;
  }
  // Tenths of the unit, without a product that could overflow.
  const std::uint64_t remainder = bytes % unit;
  std::uint64_t tenths = bytes / unit * 10 + remainder * 10 / unit;
  if (roundUp && remainder * 10 % unit != 0) ++tenths;
  return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" " + units[index];
}

std::wstring quotedPath(const std::wstring& path) {
  std::wstring quoted = L"\"";
  for (wchar_t c : path) {
    if (c == L'"' || c == L'&') quoted += L'&';
    quoted += c;
  }
  return quoted + L"\"";
}

std::wstring fillFormat(const wchar_t* format, const std::wstring* arguments, std::size_t count) {
  std::wstring text;
  std::size_t used = 0;
  for (const wchar_t* at = format; *at != L'\0'; ++at) {
    if (*at != L'%') {
      text += *at;
      continue;
    }
    ++at;
    if (*at == L'%') {
      text += L'%';
    } else if (*at == L's' || *at == L'd') {
      if (used == count) throw TooFewFormatArguments("a format directive has no argument");
      text += arguments[used++];
    } else {
      throw BadFormatString("a format directive is neither %s, %d nor %%");
    }
  }
  if (used < count) throw TooManyFormatArguments("an argument has no format directive");
  return text;
}
