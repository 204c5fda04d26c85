#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/text.hpp"
#include "src/core/unicode_tables.hpp"
#include "src/core/utf8.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {
namespace {

struct TextCase {
  std::string_view input;
  std::string_view expected;
};

// std::string_view literals keep embedded NULs.
using namespace std::string_view_literals;

TEST(QuoteMessage, EscapesByTheMessageRule) {
  const TextCase cases[] = {
      {"", R"("")"},
      {"Access is denied.", R"("Access is denied.")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {"\t\r\n\0|"sv, R"("\t\r\n\0|")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      // Grapheme_Extend is escaped wherever it stands, first or after a base.
      {"e\u0301", R"("e\u{301}")"},
      {"\u0301x", R"("\u{301}x")"},
      {"\u200b", R"("\u{200b}")"},    // Cf
      {"\u200d", R"("\u{200d}")"},    // Cf and Grapheme_Extend
      {"\ufe0f", R"("\u{fe0f}")"},    // variation selector
      {"a\u00a0b", R"("a\u{a0}b")"},  // Zs other than U+0020
      {"\u3000", R"("\u{3000}")"},
      {"\u00ad", R"("\u{ad}")"},                  // soft hyphen, Cf
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"\ue000", R"("\u{e000}")"},                // Co
      {"\xcd\xb8", R"("\u{378}")"},               // unassigned
      {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},
      {"\xef\xbb\xbf", R"("\u{feff}")"},
      // Printable characters outside ASCII stay as they are.
      {"caf\u00e9 \u65e5\u672c \U0001F600 \u00c3", "\"caf\u00e9 \u65e5\u672c \U0001F600 \u00c3\""},
      // Bytes that are not UTF-8 never pass through raw.
      {"a\xff", R"("a\xff")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_message(c.input), c.expected);
    std::string appended = "x=";
    append_quoted_message(appended, c.input);
    EXPECT_EQ(appended, "x=" + std::string(c.expected));
  }
}

TEST(CharLiteral, EscapesLikeAMessageButForTheQuotes) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'g', "'g'"},
      {U'x', "'x'"},
      {U'\'', R"('\'')"},
      {U'"', R"('"')"},
      {U'\\', R"('\\')"},
      {U'\n', R"('\n')"},
      {U'\0', R"('\0')"},
      {U' ', "' '"},
      {0x7f, R"('\u{7f}')"},
      {0xa0, R"('\u{a0}')"},
      {0xc3, "'\u00c3'"},
      {0xe9, "'\u00e9'"},
      {0x301, R"('\u{301}')"},
      {0x1f600, "'\U0001F600'"},
      {0xd800, R"('\u{d800}')"},
  };
  for (const auto& [c, expected] : cases) {
    EXPECT_EQ(char_literal(c), expected) << static_cast<std::uint32_t>(c);
  }
}

TEST(QuotePath, EscapesSingleQuotesAndBrokenBytes) {
  struct Case {
    std::string_view input;
    std::string_view bytes;  // POSIX rule
    std::string_view wtf8;   // Windows rule
  };
  const Case cases[] = {
      {R"(roms\Foo's notes.txt)", R"("roms\\Foo\'s notes.txt")", R"("roms\\Foo\'s notes.txt")"},
      {R"(a"b)", R"("a\"b")", R"("a\"b")"},
      {"tab\there\n", R"("tab\there\n")", R"("tab\there\n")"},
      {"e\u0301.bin", R"("e\u{301}.bin")", R"("e\u{301}.bin")"},
      {"\u200b.bin", R"("\u{200b}.bin")", R"("\u{200b}.bin")"},
      {"caf\u00e9/\U0001F600", "\"caf\u00e9/\U0001F600\"", "\"caf\u00e9/\U0001F600\""},
      // A lone surrogate: bytes on POSIX, the surrogate's value where names are WTF-8.
      {"a\xed\xa0\x80z", R"("a\xed\xa0\x80z")", R"("a\u{d800}z")"},
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")", R"("\u{dfff}")"},
      {"\xed\xa0\xbd\xed\xb8\x80", R"("\xed\xa0\xbd\xed\xb8\x80")", R"("\u{d83d}\u{de00}")"},
      // Other invalid bytes: each on its own, the valid rest unchanged.
      {"a\xffz", R"("a\xffz")", R"("a\xffz")"},
      {"\x80", R"("\x80")", R"("\x80")"},
      {"\xc3", R"("\xc3")", R"("\xc3")"},
      {"\xc3(", R"("\xc3(")", R"("\xc3(")"},
      {"\xe2\x82z", R"("\xe2\x82z")", R"("\xe2\x82z")"},
      {"\xc0\xaf", R"("\xc0\xaf")", R"("\xc0\xaf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")", R"("\xe0\x80\xaf")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")", R"("\xf4\x90\x80\x80")"},
      {"\xfe\xff", R"("\xfe\xff")", R"("\xfe\xff")"},
      {"\xe9t\xe9", R"("\xe9t\xe9")", R"("\xe9t\xe9")"},  // Latin-1 name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_path(c.input, PathEncoding::Bytes), c.bytes);
    EXPECT_EQ(quote_path(c.input, PathEncoding::Wtf8), c.wtf8);
  }
}

// Whatever the bytes, a quoted path is valid UTF-8 between its quotes with no raw
// control character: nothing hostile in a name reaches the terminal as it is.
TEST(QuotePath, AnyBytesGiveCleanText) {
  std::mt19937 rng(12345);
  // Bytes weighted toward the interesting ones: lead and continuation bytes, ED, controls.
  const unsigned char pool[] = {'a',  '\\', '"',  '\'', 0x00, 0x0a, 0x1b, 0x7f,
                                0x80, 0x9f, 0xa0, 0xbf, 0xc2, 0xc3, 0xcc, 0x81,
                                0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1), length(0, 12);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes(length(rng), '\0');
    for (auto& b : bytes) b = static_cast<char>(pool[pick(rng)]);
    for (const auto encoding : {PathEncoding::Bytes, PathEncoding::Wtf8}) {
      const std::string quoted = quote_path(bytes, encoding);
      ASSERT_TRUE(is_valid_utf8(quoted)) << quoted;
      ASSERT_GE(quoted.size(), 2u);
      ASSERT_EQ(quoted.front(), '"');
      ASSERT_EQ(quoted.back(), '"');
      // Walk the escapes: every quote and backslash inside must belong to one.
      for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        const auto b = static_cast<unsigned char>(quoted[i]);
        ASSERT_TRUE(b >= 0x20 && b != 0x7f && b != '"' && b != '\'') << quoted;
        if (b != '\\') continue;
        ASSERT_LT(i + 2, quoted.size()) << quoted;
        const char e = quoted[++i];
        if (e == 'x') {
          i += 2;
        } else if (e == 'u') {
          ASSERT_EQ(quoted[i + 1], '{') << quoted;
          i = quoted.find('}', i);
          ASSERT_NE(i, std::string::npos) << quoted;
        } else {
          ASSERT_NE(std::string_view("\\\"'trn0").find(e), std::string_view::npos) << quoted;
        }
      }
    }
    if (is_valid_utf8(bytes)) {
      EXPECT_EQ(quote_path(bytes, PathEncoding::Bytes), quote_path(bytes, PathEncoding::Wtf8));
    }
  }
}

TEST(QuotePath, NativeFormFollowsThePlatform) {
  const std::string_view lone = "x\xed\xa0\x80";
  const auto native = platform::paths_are_wtf8() ? PathEncoding::Wtf8 : PathEncoding::Bytes;
  EXPECT_EQ(platform::quote_path(lone), quote_path(lone, native));
  std::string out = "> ";
  append_quoted_path(out, lone, native);
  EXPECT_EQ(out, "> " + quote_path(lone, native));
}

TEST(Utf8, ValidationIsStrict) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain ascii longer than one word", true},
      {"abcdefg\u00e9xyz", true},  // a multi-byte character across the 8-byte step
      {"\u00e9\u65e5\U0001F600", true},
      {"\x7f\0"sv, true},
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},  // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},
      {"\xef\xbf\xbf", true},
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\x80", false},
      {"\xbf", false},
      {"\xc0\x80", false},  // overlong NUL
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xed\xa0\x80", false},  // surrogates
      {"\xed\xbf\xbf", false},
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xc3", false},  // truncated
      {"\xe2\x82", false},
      {"\xf0\x9f\x98", false},
      {"\xe2\x82z", false},
      {"\xc3\xc3", false},
      {"abcdefgh\xff", false},  // invalid right after a whole ASCII word
      {"abcdefghijklmno\x80p", false},
      {"abcdefghijklmnopqrstuvwxyz012345\xc3", false},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(bytes), valid) << quote_path(bytes, PathEncoding::Bytes);
  }
  // Checked as it grows, cut anywhere (once or twice), before, inside or after a
  // character, and after runs of continuation bytes: the same answer.
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.emplace_back(c.first);
  texts.push_back(
      "a\x80\x80\x80\x80\x80"
      "b");
  texts.push_back("\xf0\x9f\x98\x80\x80\xf0\x9f\x98\x80");
  for (const std::string& text : texts) {
    const bool valid = is_valid_utf8(text);
    for (std::size_t a = 0; a <= text.size(); ++a) {
      for (std::size_t b = a; b <= text.size(); ++b) {
        Utf8Checker checker;
        checker.advance(std::string_view(text).substr(0, a));
        checker.advance(std::string_view(text).substr(0, b));
        EXPECT_EQ(checker.finish(text), valid) << quote_path(text, PathEncoding::Bytes) << a << b;
      }
    }
  }
}

// The one decoder: what each mode accepts, and how far an invalid sequence reaches (the
// bytes one U+FFFD replaces when WTF-8 is converted).
TEST(Utf8, DecoderModesAndInvalidPrefixes) {
  struct Case {
    std::string_view bytes;
    Utf8Mode mode;
    bool valid;
    char32_t value;
    int length;
  };
  constexpr auto S = Utf8Mode::Strict;
  constexpr auto W = Utf8Mode::Wtf8;
  const Case cases[] = {
      {"A", S, true, U'A', 1},
      {"\xc3\xa9!", S, true, 0xe9, 2},
      {"\xf4\x8f\xbf\xbf", S, true, 0x10ffff, 4},
      {"\xed\x9f\xbf", S, true, 0xd7ff, 3},
      {"\xed\xa0\x80", S, false, 0xfffd, 1},  // a surrogate: refused at its second byte
      {"\xed\xa0\x80", W, true, 0xd800, 3},
      {"\xed\xbf\xbf", W, true, 0xdfff, 3},
      {"\xe0\x9f\xbf", W, false, 0xfffd, 1},  // overlong in either mode
      {"\xf4\x90\x80\x80", W, false, 0xfffd, 1},
      {"\xc0\x80", W, false, 0xfffd, 1},
      {"\xff", W, false, 0xfffd, 1},
      {"\x80", W, false, 0xfffd, 1},
      {"\xe2\x82", W, false, 0xfffd, 2},  // truncated: the whole started prefix
      {"\xf0\x9f\x98z", W, false, 0xfffd, 3},
      {"\xf0\x9f\x98", S, false, 0xfffd, 3},
      {"\xc3\xc3", S, false, 0xfffd, 1},
  };
  for (const Case& c : cases) {
    const Utf8Char d = decode_utf8(c.bytes, 0, c.mode);
    const std::string label = quote_path(c.bytes, PathEncoding::Bytes);
    EXPECT_EQ(d.valid, c.valid) << label;
    EXPECT_EQ(static_cast<std::uint32_t>(d.value), static_cast<std::uint32_t>(c.value)) << label;
    EXPECT_EQ(d.length, c.length) << label;
  }
  // A position inside the text, as the scanning loops pass it.
  const Utf8Char second = decode_utf8("a\xe6\x97\xa5", 1, Utf8Mode::Strict);
  EXPECT_TRUE(second.valid);
  EXPECT_EQ(static_cast<std::uint32_t>(second.value), 0x65e5u);
}

TEST(Utf8, EncodesEveryLength) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'A', "A"},
      {0xe9, "\xc3\xa9"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xd800, "\xed\xa0\x80"},
      {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& [c, expected] : cases) {
    std::string out;
    append_utf8(out, c);
    EXPECT_EQ(out, expected) << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeProperties, TableBoundaries) {
  struct Case {
    char32_t c;
    bool printable;
    bool extend;
  };
  const Case cases[] = {
      {0x1f, false, false},     {0x20, true, false},    {0x7e, true, false},
      {0x7f, false, false},     {0x9f, false, false},   {0xa0, false, false},
      {0xa1, true, false},      {0xad, false, false},   {0x2ff, true, false},
      {0x300, true, true},      {0x36f, true, true},    {0x370, true, false},
      {0x378, false, false},    {0x200b, false, false}, {0x200c, false, true},
      {0xd800, false, false},   {0xe000, false, false}, {0xfffd, true, false},
      {0x1f600, true, false},   {0xe0100, true, true},  {0x10ffff, false, false},
      {0x110000, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_printable(c.c), c.printable) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_grapheme_extend(c.c), c.extend) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

// Binary search needs each table sorted, disjoint and with no two ranges touching.
TEST(UnicodeProperties, TablesAreSortedAndDisjoint) {
  for (const auto table : {unicode::printable_ranges, unicode::grapheme_extend_ranges}) {
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_LE(table[i].first, table[i].last) << i;
      EXPECT_LE(table[i].last, char32_t{0x10ffff}) << i;
      if (i > 0) {
        EXPECT_GT(table[i].first, table[i - 1].last + 1) << i;
      }
    }
  }
}

}  // namespace
}  // namespace romaudit
