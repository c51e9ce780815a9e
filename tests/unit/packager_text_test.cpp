#include <gtest/gtest.h>

#include <stdexcept>

#include "packager/text.h"

TEST(PackagerText, Utf8AndUtf16RoundTripIncludingSurrogatePairs) {
  const struct {
    const char* utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"setup.exe", L"setup.exe"},
      {"caf\xC3\xA9", std::wstring{L'c', L'a', L'f', wchar_t(0xE9)}},
      {"\xE2\x82\xAC", std::wstring{wchar_t(0x20AC)}},
      {"\xF0\x9F\x93\xA6.txt",
       std::wstring{wchar_t(0xD83D), wchar_t(0xDCE6), L'.', L't', L'x', L't'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(PackagerText, MalformedUtf8IsRefused) {
  for (const char* text : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                           "\xF8\x88\x80\x80\x80", "a\xE2\x82"}) {
    EXPECT_THROW(utf16FromUtf8(text), std::invalid_argument) << text;
  }
}

TEST(PackagerText, LoneSurrogateShowsAsReplacementCharacter) {
  EXPECT_EQ(utf8FromUtf16(std::wstring{L'a', wchar_t(0xD800), L'b'}),
            "a\xEF\xBF\xBD"
            "b");
}
