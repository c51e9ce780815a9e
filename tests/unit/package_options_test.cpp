// The SFXOPTIONS text: what the stub takes from it, in the form sfxpack writes and in the
// variants a hand-made or damaged resource may have.
#include "payload/package_options.h"

#include <gtest/gtest.h>

#include <string>

#include "packager/package_options_writer.h"

namespace {

// UTF-16 little-endian bytes of the text.
std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

struct OptionsCase {
  const char* what;
  std::string bytes;
  bool unattended;
};

TEST(PackageOptions, UnattendedOnlyForAWellFormedLineThatSaysSo) {
  const std::u16string padding(maxOptionsResourceSize / 2 - 14, u'#');
  const OptionsCase cases[] = {
      {"no text", "", false},
      {"CR LF", utf16le(u"unattended=1\r\n"), true},
      {"LF", utf16le(u"unattended=1\n"), true},
      {"CR", utf16le(u"unattended=1\r"), true},
      {"no line end", utf16le(u"unattended=1"), true},
      {"byte-order mark", utf16le(u"\xFEFFunattended=1\r\n"), true},
      {"blanks and tabs around name and value", utf16le(u" \tunattended = 1\t \r\n"), true},
      {"among unknown names, blank and malformed lines",
       utf16le(u"\r\nlater=x\r\n\r\nno equals sign\r\n=1\r\nunattended=1\r\nother=\r\n"), true},
      {"off", utf16le(u"unattended=0\r\n"), false},
      {"the later line wins", utf16le(u"unattended=1\r\nunattended=0\r\n"), false},
      {"the later line wins again", utf16le(u"unattended=0\nunattended=1\n"), true},
      {"a value it does not take leaves the earlier one",
       utf16le(u"unattended=1\r\nunattended=yes\r\n"), true},
      {"value yes", utf16le(u"unattended=yes\r\n"), false},
      {"value 01", utf16le(u"unattended=01\r\n"), false},
      {"value 10", utf16le(u"unattended=10\r\n"), false},
      {"value 1x", utf16le(u"unattended=1x\r\n"), false},
      {"a fullwidth one", utf16le(u"unattended=\uFF11\r\n"), false},
      {"a blank after the value, ignored", utf16le(u"unattended=1 \r\n"), true},
      {"name in capitals", utf16le(u"Unattended=1\r\n"), false},
      {"name with a prefix", utf16le(u"xunattended=1\r\n"), false},
      {"no value", utf16le(u"unattended\r\n"), false},
      {"a mark inside the text is no blank",
       utf16le(u"unattended=\xFEFF"
               u"1\r\n"),
       false},
      {"narrow text", "unattended=1\r\n", false},
      {"big-endian",
       std::string("\0u\0n\0a\0t\0t\0e\0n\0d\0e\0d\0=\0"
                   "1",
                   24),
       false},
      {"a last odd byte is dropped", utf16le(u"unattended=1") + "\n", true},
      {"the text ends at a NUL", utf16le(std::u16string(u"unattended=1\0garbage", 20)), true},
      {"nothing after a leading NUL counts", utf16le(std::u16string(u"\0unattended=1", 13)), false},
      {"exactly the largest size", utf16le(u"unattended=1\r\n" + padding), true},
      {"one byte over the largest size", utf16le(u"unattended=1\r\n" + padding) + " ", false},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parsePackageOptions(c.bytes).unattended, c.unattended);
  }
  EXPECT_EQ(utf16le(u"unattended=1\r\n" + padding).size(), maxOptionsResourceSize);
}

TEST(PackageOptions, TheWriterGivesOneCrLfLineWithoutMarkThatReadsBack) {
  const std::string written = writePackageOptions(PackageOptions{true});
  EXPECT_EQ(written, utf16le(u"unattended=1\r\n"));
  EXPECT_TRUE(parsePackageOptions(written).unattended);
  EXPECT_EQ(writePackageOptions(PackageOptions{}), "");
}

}  // namespace
