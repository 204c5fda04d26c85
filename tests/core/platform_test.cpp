// The platform layer on the platform the tests run on.
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#ifdef _WIN32
#include "platform/windows/wide.hpp"
#endif

namespace romaudit::platform {
namespace {

#ifdef _WIN32
TEST(Wide, RoundTripsEveryUtf16IncludingLoneSurrogates) {
  struct Case {
    std::wstring utf16;
    std::string wtf8;
  };
  const Case cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {L"\xd83d\xde00", "\xf0\x9f\x98\x80"},          // a pair is one four-byte scalar
      {L"a\xd800z", "a\xed\xa0\x80z"},                // lone lead
      {L"\xdfff", "\xed\xbf\xbf"},                    // lone trail
      {L"\xdc00\xd800", "\xed\xb0\x80\xed\xa0\x80"},  // trail before lead: two lone units
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_wide(c.utf16), c.wtf8);
    EXPECT_EQ(to_wide(c.wtf8), c.utf16);
  }
}

TEST(Wide, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(to_wide("a\xff"
                    "b"),
            L"a\xfffd"
            L"b");
  EXPECT_EQ(to_wide("\xc0\xaf"), L"\xfffd\xfffd");                      // overlong
  EXPECT_EQ(to_wide("\xe2\x82"), L"\xfffd");                            // truncated
  EXPECT_EQ(to_wide("\xf4\x90\x80\x80"), L"\xfffd\xfffd\xfffd\xfffd");  // beyond U+10FFFF
  EXPECT_FALSE(is_valid_utf16(L"\xd800"));
  EXPECT_TRUE(is_valid_utf16(L"\xd83d\xde00"));
}

TEST(Wide, AbsolutePathsTakeTheVerbatimForm) {
  EXPECT_EQ(to_wide_path("C:/dir/./sub/../f.txt"), L"\\\\?\\C:\\dir\\f.txt");
  EXPECT_EQ(to_wide_path("c:\\dir\\"), L"\\\\?\\c:\\dir\\");
  EXPECT_EQ(to_wide_path("\\\\server\\share\\f"), L"\\\\?\\UNC\\server\\share\\f");
  EXPECT_EQ(to_wide_path("\\\\?\\C:\\x/y"), L"\\\\?\\C:\\x/y");
  EXPECT_EQ(to_wide_path("rel/f.txt"), L"rel/f.txt");
  EXPECT_EQ(to_wide_path(""), L"");
  const std::string long_rel(300, 'a');
  const std::wstring wide = to_wide_path(long_rel);
  EXPECT_TRUE(wide.starts_with(L"\\\\?\\")) << from_wide(wide);
  EXPECT_TRUE(wide.ends_with(L"\\" + std::wstring(300, L'a')));
}
#endif

}  // namespace
}  // namespace romaudit::platform
