/*
 * Feeds whole catalogues, as text, to `read_catalogue_text` and checks what comes out of it, in
 * Logiqx XML, software list XML and CMPro form. Cases on records go through `read_rendered`, which
 * flattens the result or its error into one string, so a single comparison covers each field that
 * `render` prints. The encoding and refusal cases look at the returned value directly, as they
 * care about one name or one error text. The last test guards the cost of deep nesting rather than
 * the content.
 */
#include "src/lib/input/catalogue/catalogue.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace romaudit {
namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when `DumpStatus` grows.
const char* status_name(DumpStatus status) {
  switch (status) {
    case DumpStatus::Good:
      return "good";
    case DumpStatus::BadDump:
      return "baddump";
    case DumpStatus::NoDump:
      return "nodump";
  }
  // Reached only by a value outside the three cases; the odd mark then fails the comparison
  // instead of passing for a real status.
  return "?";
}

// Everything the records hold, one line per record, so that a case states all of it.
std::string render(const DatFile& dat) {
  std::string out = "header [" + std::string(dat.header_name) + "] rule [" +
                    std::string(dat.declared_header) + "]\n";
  for (const Game& game : dat.game) {
    out += "game [" + std::string(game.name) + "] [" + std::string(game.description) + "] [" +
           std::string(game.cloneof) + "] [" + std::string(game.romof) + "]\n";
    for (const Rom& rom : game.rom) {
      // The dash tells a rom without a CRC from one whose CRC is zero, which prints as 00000000.
      // Eight digits and the terminator fit well inside the 16 bytes.
      char crc[16] = "-";
      if (rom.has_crc) std::snprintf(crc, sizeof crc, "%08x", rom.crc_value);
      // Size and CRC appear twice: first as parsed numbers, then between "kept [" and "]" as the
      // text the record keeps. A size given as 0x80000 thus prints 524288 in front and 0x80000
      // behind, and a mistake in either form shows. An absent size prints a dash, so it differs
      // from a declared 0.
      out += " rom [" + std::string(rom.name) + "] " +
             (rom.has_size ? std::to_string(rom.size_value) : "-") + " " + crc + " " +
             (rom.md5_digest() ? "md5 " : "") + "[" + std::string(rom.sha1) + "] " +
             status_name(rom.status) + " kept [" + std::string(rom.size()) + "|" +
             std::string(rom.crc()) + "|" + std::string(rom.md5()) + "]\n";
    }
    for (const Disk& disk : game.disk) {
      out += " disk [" + std::string(disk.name) + "] [" + std::string(disk.sha1) + "] " +
             status_name(disk.status) + "\n";
    }
  }
  return out;
}

// A refusal becomes text too, so a catalogue that unexpectedly fails to read shows its reason in
// the failed comparison, and the missing value is not dereferenced.
std::string read_rendered(std::string_view text) {
  auto dat = read_catalogue_text(text);
  if (!dat) return "error: " + dat.error().debug();
  return render(*dat);
}

// Forty digits with both letter cases on purpose: the expected texts repeat it unchanged, so a
// reader that folded the case of the kept SHA-1 would fail.
constexpr std::string_view kSha1 = "0123456789abcdef0123456789ABCDEF01234567";
constexpr std::string_view kMd5 = "00112233445566778899aabbccddeeff";

// One catalogue written in each kind reads into the same records.
TEST(Catalogue, ReadsEachKindIntoTheSameRecords) {
  const std::string sha1(kSha1), md5(kMd5);
  // What both spellings must give. The CRC prints as 0000abcd from the number but stays 0000ABCD
  // in the kept text. The clone's size of 0 is a declared size, so it prints 0 and not a dash,
  // while gone.bin has no CRC and shows both a dash and an empty kept field.
  const std::string expected =
      "header [Sys] rule [No-Intro_NES.xml]\n"
      "game [Parent] [Parent (World)] [] []\n"
      " rom [p.bin] 1024 0000abcd md5 [" +
      sha1 + "] good kept [1024|0000ABCD|" + md5 +
      "]\n"
      " rom [gone.bin] 16 - [] nodump kept [16||]\n"
      " disk [disc] [" +
      sha1 +
      "] good\n"
      "game [Clone] [Clone] [Parent] [Parent]\n"
      " rom [c.bin] 0 ffffffff [] baddump kept [0|ffffffff|]\n";

  // Several traps sit in this text: the second header must not replace the name Sys, `machine`
  // must read like `game`, the status "verified" must come out as good, and the game without a
  // name must leave no record although it holds a rom.
  const std::string logiqx =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"datafile.dtd\">\n"
      "<datafile>\n"
      "  <header><name>Sys</name><description>d</description>"
      "<clrmamepro header=\"No-Intro_NES.xml\"/></header>\n"
      "  <header><name>Second</name></header>\n"
      "  <game name=\"Parent\"><description>Parent (World)</description><year>1990</year>\n"
      "    <rom name=\"p.bin\" size=\"1024\" crc=\"0000ABCD\" md5=\"" +
      md5 + "\" sha1=\"" + sha1 +
      "\" status=\"verified\"/>\n"
      "    <rom name=\"gone.bin\" size=\"16\" status=\"nodump\"/>\n"
      "    <disk name=\"disc\" sha1=\"" +
      sha1 +
      "\"/>\n"
      "  </game>\n"
      "  <machine name=\"Clone\" cloneof=\"Parent\" romof=\"Parent\">"
      "<description>Clone</description>\n"
      "    <rom name=\"c.bin\" size=\"0\" crc=\"ffffffff\" status=\"baddump\"/>"
      "<device_ref name=\"x\"/>\n"
      "  </machine>\n"
      "  <game><rom name=\"nameless game\" size=\"1\"/></game>\n"
      "</datafile>";

  // Lines mean nothing; keys of no meaning and blocks of any depth are passed over.
  const std::string cmpro =
      "clrmamepro (\n\tname \"Sys\"\n\theader No-Intro_NES.xml\n\tforcemerging none\n)\n"
      "emulator ( name x nested ( a ( b ) ) )\n"
      "game ( name Parent description \"Parent (World)\" year 1990 manufacturer \"A ( B )\"\n"
      "\trom ( name p.bin size 1024 crc 0x0000ABCD md5 " +
      md5 + " sha1 " + sha1 +
      " )\n"
      "\trom ( name gone.bin size 16 flags nodump ) disk ( name disc sha1 " +
      sha1 +
      " )\n"
      "\tsample x.wav\n)\n"
      "machine ( name \"Clone\" cloneof Parent romof Parent description Clone\n"
      "rom ( name c.bin size 0 crc ffffffff baddump ) )\n"
      "resource ( rom ( name \"nameless game\" size 1 ) )\n";
  EXPECT_EQ(read_rendered(logiqx), expected);
  // The CMPro text reaches the same records by other ways: the status comes once after `flags` and
  // once as a bare word, the 0x before the CRC is gone from the kept text, and the parentheses
  // inside the quoted manufacturer open no block. The `resource` block holds a rom but adds no
  // game.
  EXPECT_EQ(read_rendered(cmpro), expected);
}

TEST(Catalogue, ReadsSoftwareLists) {
  // The raw literals are cut around the digest: the quote just before the closing parenthesis
  // still belongs to the XML, and the next piece starts with the quote that ends the attribute.
  // The DOCTYPE carries an internal subset, which has to be passed over.
  const std::string one_list = R"(<?xml version="1.0"?>
<!DOCTYPE softwarelist [
<!ELEMENT softwarelist (software*)>
<!ATTLIST softwarelist name CDATA #REQUIRED>
]>
<softwarelist name="snes" description="Super NES cartridges">
  <software name="game1" cloneof="game0" supported="no">
    <description>Game One</description><year>1993</year>
    <info name="alt_title" value="x"/>
    <part name="cart" interface="snes_cart">
      <feature name="slot" value="lorom"/>
      <dataarea name="rom" size="0x100000">
        <rom name="g1.bin" size="0x80000" crc="12345678" sha1=")" +
                               std::string(kSha1) + R"(" offset="0x000000"/>
        <rom size="524288" offset="0x080000" loadflag="reload"/>
        <rom name="dump.bin" size="8" status="nodump"/>
      </dataarea>
      <diskarea name="cdrom"><disk name="cd1" sha1=")" +
                               std::string(kSha1) + R"("/></diskarea>
    </part>
  </software>
</softwarelist>)";
  // The list's own name stands in for a header name. Roms and disks are found below `part` and its
  // areas and land directly in the game. The `reload` rom has no name and gives no record, so two
  // roms remain of three. 0x80000 is read as hexadecimal, 8 * 65536 = 524288.
  EXPECT_EQ(read_rendered(one_list),
            "header [snes] rule []\n"
            "game [game1] [Game One] [game0] []\n"
            " rom [g1.bin] 524288 12345678 [" +
                std::string(kSha1) +
                "] good kept [0x80000|12345678|]\n"
                " rom [dump.bin] 8 - [] nodump kept [8||]\n"
                " disk [cd1] [" +
                std::string(kSha1) + "] good\n");

  // Several lists: their software in order, the first list naming the catalogue; a
  // `game` in a list is no game of it.
  EXPECT_EQ(read_rendered(R"(<softwarelists>
  <softwarelist name="a"><software name="s1"/><game name="not one"/></softwarelist>
  <softwarelist name="b"><software name="s2"><part><dataarea><rom name="r" size="1"/></dataarea></part></software></softwarelist>
</softwarelists>)"),
            "header [a] rule []\ngame [s1] [] [] []\ngame [s2] [] [] []\n rom [r] 1 - [] good "
            "kept [1||]\n");
}

// The same one-game catalogue in each encoding the reader takes; the game's name
// holds "é" (E9 in the single-byte code pages) and "™" (99 in windows-1252).
TEST(Catalogue, DecodesEncodings) {
  // Joins bytes without converting them, so the caller must pass the name already in the encoding
  // that the declaration claims.
  auto xml = [](std::string_view declaration, std::string_view name) {
    return std::string(declaration) + "<datafile><game name=\"" + std::string(name) +
           "\"/></datafile>";
  };
  // Turns UTF-8 into UTF-16 with its byte order mark in front. It checks nothing, so the input
  // must be well-formed UTF-8.
  auto utf16 = [](std::string_view utf8, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
      // Without the cast, a byte from 0x80 up would be negative where char is signed and become a
      // huge char32_t, taking the four-byte branch whatever its real length.
      char32_t c = static_cast<unsigned char>(utf8[i]);
      std::size_t length = 1;
      if (c >= 0xF0) {
        c &= 0x07, length = 4;
      } else if (c >= 0xE0) {
        c &= 0x0F, length = 3;
      } else if (c >= 0xC0) {
        c &= 0x1F, length = 2;
      }
      // Each following byte adds its low six bits. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29
      // gives 0xE9, the é.
      for (std::size_t k = 1; k < length; ++k) c = c << 6 | (utf8[i + k] & 0x3F);
      i += length;
      auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
      };
      if (c >= 0x10000) {
        // Beyond 0xFFFF a character takes two units, the high one first. For U+1F3AE the rest is
        // 0xF3AE: its top bits 0x3C give D83C and its low ten bits 0x3AE give DFAE.
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit(c);
      }
    }
    return out;
  };
  // Holds characters of two, three and four bytes in UTF-8, so each branch of `utf16` runs and the
  // last one needs a surrogate pair.
  const std::string want = "Caf\xC3\xA9 \xE2\x84\xA2 \xF0\x9F\x8E\xAE";  // Café ™ 🎮
  // `name` is the expected result in UTF-8, whatever the encoding of `bytes`. Byte 81 has no
  // character in windows-1252 and must come through as U+0081, which is C2 81. CMPro text has no
  // declaration, so there the bytes decide: text that is not valid UTF-8 is read as windows-1252.
  const struct {
    const char* what;
    std::string bytes;
    std::string name;
  } cases[] = {
      {"UTF-8 undeclared", xml("", want), want},
      {"UTF-8 declared", xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>", want), want},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + xml("<?xml version=\"1.0\"?>", want), want},
      // The mark says what the text is, whatever the declaration claims.
      {"UTF-8 mark over a declaration",
       "\xEF\xBB\xBF" + xml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", want), want},
      {"UTF-16LE", utf16(xml("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", want), false), want},
      {"UTF-16BE", utf16(xml("<?xml version='1.0' encoding='utf-16' ?>\n", want), true), want},
      {"windows-1252",
       xml("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "Caf\xE9 \x99 \x81"),
       "Caf\xC3\xA9 \xE2\x84\xA2 \xC2\x81"},
      {"ISO-8859-1 read as windows-1252",
       xml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>", "Caf\xE9 \x99"),
       "Caf\xC3\xA9 \xE2\x84\xA2"},
      {"CMPro UTF-8", "game ( name \"" + want + "\" )", want},
      {"CMPro with a mark", "\xEF\xBB\xBFgame ( name \"" + want + "\" )", want},
      {"CMPro in windows-1252", "game ( name \"Caf\xE9 \x99\" )", "Caf\xC3\xA9 \xE2\x84\xA2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dat = read_catalogue_text(c.bytes);
    ASSERT_TRUE(dat) << dat.error().debug();
    // Checked with ASSERT because the next line indexes the first game.
    ASSERT_EQ(dat->game.size(), 1u);
    EXPECT_EQ(dat->game[0].name, c.name);
  }
}

TEST(Catalogue, RefusesWhatItCannotRead) {
  const std::string sha1_of_39 = std::string(kSha1.substr(0, 39));
  // `reason` need only be the beginning of the message, so the XML case stops at "Syntax(" and
  // leaves the parser's wording open. The surrogate case passes its length of 6, as a plain
  // literal would end at its first NUL; the lone D800 starts at byte 4, counting the mark. The
  // refused size is 2^64, one more than 64 bits hold, and the CRC has nine digits where eight fit.
  // For an unclosed block the line is where it opened, not where the text ends.
  const struct {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"", "the file is empty"},
      {" \r\n\t", "the file is empty"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><datafile/>",
       "unsupported encoding \"Shift_JIS\""},
      // A mark does not make an unknown declaration readable.
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><datafile/>",
       "unsupported encoding \"Shift_JIS\""},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><datafile/>",
       "UTF-16 declared without a byte order mark"},
      {"<datafile><game name=\"\xE9\"/></datafile>", "the catalogue is not valid UTF-8"},
      {"\xFF\xFE<\0a", "UTF-16 text of an odd number of bytes"},
      {std::string("\xFF\xFE<\0\x00\xD8", 6), "UTF-16 text with a lone surrogate at byte 4"},
      {"<datafile><game name=\"g\"></datafile>", "XML: Error { pos: 1:26, kind: Syntax("},
      {"<datafile><game name=\"g\"><rom name=\"r\" sha1=\"" + sha1_of_39 + "\"/></game></datafile>",
       "rom \"r\" of game \"g\": sha1 \"" + sha1_of_39 + "\" is not a SHA-1 digest"},
      {"<datafile><game name=\"g\"><rom name=\"r\" crc=\"123456789\"/></game></datafile>",
       "rom \"r\" of game \"g\": crc \"123456789\" is not a CRC-32"},
      {"<datafile><game name=\"g\"><rom name=\"r\" "
       "size=\"18446744073709551616\"/></game></datafile>",
       "rom \"r\" of game \"g\": size \"18446744073709551616\" is not a size"},
      {"<datafile><game name=\"g\"><rom name=\"r\" md5=\"xyz\"/></game></datafile>",
       "rom \"r\" of game \"g\": md5 \"xyz\" is not an MD5 digest"},
      {"<mame><machine name=\"m\"><disk name=\"d\" sha1=\"00\"/></machine></mame>",
       "disk \"d\" of game \"m\": sha1 \"00\" is not a SHA-1 digest"},
      {"game (\n name g\n rom ( name r crc 0xZZ )\n)", "line 3: rom \"r\" of game \"g\": crc "},
      {"clrmamepro ( name x )\n\ngame ( name g", "line 3: the block opened here is not closed"},
      {"game ( name g rom ( name r x ( )", "line 1: the block opened here is not closed"},
      {"game ( name \"g\n)", "line 1: a quoted text is not closed on its line"},
      {"game\nname ( x )", "line 1: expected ( after \"game\""},
      {"game ( name g ) )", "line 1: unexpected ) where a block's name belongs"},
      {"game ( ( name g ) )", "line 1: unexpected ( where a key belongs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto dat = read_catalogue_text(c.bytes);
    // ASSERT, since the lines below may ask for the error only when there is one.
    ASSERT_FALSE(dat);
    EXPECT_EQ(dat.error().debug().substr(0, c.reason.size()), c.reason);
    // The message must stay on one line even where the input it reports on has line breaks.
    EXPECT_EQ(dat.error().debug().find('\n'), std::string::npos);
  }
}

// Nesting far deeper than any record, and a block never closed: read in one loop, in
// memory proportional to the input.
TEST(Catalogue, DeepNestingIsNoRecursion) {
  constexpr std::size_t kDepth = 200'000;
  // The rom under the `a` elements must not count as the game's, while the one after them must:
  // that shows the reader is back at the level of the game once all 200,000 are closed.
  std::string xml = "<datafile><game name=\"g\">";
  for (std::size_t i = 0; i < kDepth; ++i) xml += "<a>";
  xml += "<rom name=\"inside\" size=\"1\"/>";
  for (std::size_t i = 0; i < kDepth; ++i) xml += "</a>";
  xml += "<rom name=\"r\" size=\"1\"/></game></datafile>";
  EXPECT_EQ(read_rendered(xml),
            "header [] rule []\ngame [g] [] [] []\n rom [r] 1 - [] good kept [1||]\n");

  // The deep block is the value of the meaningless key `x`, so its bare parentheses are passed
  // over; straight inside a game the same parenthesis is an error. The rom behind it again proves
  // that the levels were counted back correctly.
  std::string cmpro = "game ( name g x ";
  for (std::size_t i = 0; i < kDepth; ++i) cmpro += "( ";
  for (std::size_t i = 0; i < kDepth; ++i) cmpro += ") ";
  cmpro += "rom ( name r size 1 ) )";
  EXPECT_EQ(read_rendered(cmpro),
            "header [] rule []\ngame [g] [] [] []\n rom [r] 1 - [] good kept [1||]\n");
  // Only the first 12 characters, "error: line ", are compared: the text must be refused with a
  // line number, and the reason is left open.
  EXPECT_EQ(read_rendered(std::string(kDepth, '(')).substr(0, 12), "error: line ");
}

}  // namespace
}  // namespace romaudit
