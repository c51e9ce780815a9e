#include <gtest/gtest.h>

#include <stdexcept>

#include "packager/json_output.h"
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

// JSON carries each lone surrogate as its escape, so a name holding one never reads as a name
// holding U+FFFD, while pairs and other text stay as UTF-8.
TEST(PackagerText, JsonWritesLoneSurrogatesAsEscapes) {
  const struct {
    std::wstring text;
    const char* json;
  } cases[] = {
      {L"plain \"quoted\"", "\"plain \\\"quoted\\\"\""},
      {std::wstring{L'a', wchar_t(0xD800), L'b'}, "\"a\\uD800b\""},
      {std::wstring{wchar_t(0xDFFF)}, "\"\\uDFFF\""},
      {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\"\\uDC00\\uD800\""},
      {std::wstring{wchar_t(0xFFFD)}, "\"\xEF\xBF\xBD\""},
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDCE6)}, "\"\xF0\x9F\x93\xA6\""},
      {std::wstring{wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDCE6)},
       "\"\\uD83D\xF0\x9F\x93\xA6\""},
      {std::wstring{wchar_t(0xED), wchar_t(0xA0)}, "\"\xC3\xAD\xC2\xA0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonDocument(jsonString(c.text)), std::string(c.json) + "\n");
  }
  EXPECT_EQ(generalizedUtf8FromUtf16(std::wstring{wchar_t(0xD800)}), "\xED\xA0\x80");
}

TEST(PackagerText, JsonOfBytesKeepsUtf8AndReplacesTheRest) {
  const struct {
    std::string bytes;
    const char* json;
  } cases[] = {
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x93\xA6\x80", "\"\xF0\x9F\x93\xA6\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonDocument(jsonStringOfUtf8(c.bytes)), std::string(c.json) + "\n");
  }
}
