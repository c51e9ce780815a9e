#include "ui/messages.h"

#include <gtest/gtest.h>

TEST(Messages, WidenBytesKeepsEveryByteCode) {
  EXPECT_EQ(widenBytes("a\x80\xff"), std::wstring(L"a\u0080\u00ff"));
}
