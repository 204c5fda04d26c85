/*
 * Feeds catalogue XML to the dat reader and compares the result with expected text, from
 * well-formed and malformed documents to files on disk. Table rows run through one path: check
 * hands the document to outcome, which parses it and flattens either the records or the error into
 * a single string. Tests of texts that render leaves out, such as the header name, a description
 * or a rom's size, parse the document themselves and look at the fields. Two tests stand beside
 * the parsing: one stores texts in a TextArena and moves it, the other pins the debug text of
 * hand-built errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/dat/mod.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

// A DatFile as one line: <game>{<rom>=<sha1>,...};... with every text in angle
// brackets so that blanks at either end stay visible.
std::string render(const DatFile& dat) {
  // The separator depends on the text so far, not on an index. That holds even for a game with an
  // empty name and no roms, which leaves `<>{}` behind. A catalogue without games renders as the
  // empty text, which is what rows with no games expect.
  std::string out;
  for (const Game& game : dat.game) {
    if (!out.empty()) out += ';';
    out.append("<").append(game.name).append(">{");
    for (std::size_t i = 0; i < game.rom.size(); ++i) {
      if (i > 0) out += ',';
      // Only the name and sha1 of a rom are shown, so a row in the tables cannot notice a change
      // in size, crc or md5; those have tests of their own further down.
      out.append("<").append(game.rom[i].name).append(">=<").append(game.rom[i].sha1).append(">");
    }
    out += '}';
  }
  return out;
}

// The records, or the error's variant and its raw texts (renderings are tested apart).
std::string outcome(std::string_view text) {
  // Success gives either nothing or a text starting with `<`, while each failure starts with a
  // word such as `custom` or `syntax`. A rejected document can therefore not pass for an accepted
  // one.
  auto result = parse_dat_text(text);
  if (result) return render(*result);
  const auto& value = result.error().value;
  if (auto* e = std::get_if<DatError::UnexpectedToken>(&value)) {
    return "unexpected " + e->token + " at " + e->found;
  }
  if (auto* e = std::get_if<DatError::Custom>(&value)) return "custom: " + e->field;
  if (auto* e = std::get_if<DatError::Io>(&value)) return "io: " + e->source.debug();
  // By elimination this is a syntax error; std::get throws for any other alternative, so a variant
  // added to DatError needs its own branch above. The kind inside holds either the parser's
  // message or an IoError, and the two get different prefixes.
  const auto& kind = std::get<DatError::Syntax>(value).source.kind;
  if (auto* message = std::get_if<std::string>(&kind)) return "syntax: " + *message;
  return "syntax io: " + std::get<IoError>(kind).debug();
}

// The expected text is a std::string, not a literal, because some rows append the rendering of an
// IoError made at run time.
struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

// Runs the rows in order. EXPECT_EQ does not stop the loop, so one bad row does not hide the
// others, and the trace puts the row's name beside the failure.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

// The rows settle what counts as a field: an attribute or a child element, matched by local name
// and exact case, and only at its own level. A game counts directly under the root and a rom
// directly under its game; the same names deeper down, inside an unknown element, are skipped.
TEST(DatReader, MapsDocumentsToRecords) {
  // Two rows worth tracing: in the CDATA row the pieces ` x `, `<`, `<y>`, `A` and a blank are
  // joined first and trimmed last, giving `x <<y>A`. In the ISO-8859-1 row the bytes C3 A9 are
  // read as the two characters U+00C3 and U+00A9, which come out in UTF-8 as C3 83 C2 A9.
  check({
      {"root of any name without games", "<anything><header><name>x</name></header></anything>",
       ""},
      {"game without roms", R"(<d><game name="A"/></d>)", "<A>{}"},
      {"usual attribute form with extra data",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//X//DTD Y//EN\" \"x.dtd\">\n"
       "<datafile><header><name>Sys</name><description>Sys (2024)</description></header>\n"
       "<game name=\"A\" cloneof=\"B\"><description>A</description>\n"
       "  <rom name=\"a.bin\" size=\"4\" crc=\"0\" sha1=\"s1\" status=\"verified\"/>\n"
       "  <rom name=\"b.bin\" sha1=\"s2\"/></game>\n"
       "<game name=\"C\"><rom sha1=\"s3\" name=\"c.bin\"/></game></datafile>",
       "<A>{<a.bin>=<s1>,<b.bin>=<s2>};<C>{<c.bin>=<s3>}"},
      {"child elements are trimmed, attributes keep every blank",
       "<d><game><name>\n  A  B \n</name><rom><sha1> s </sha1><name>r</name></rom></game>"
       "<game name=\"  C \"><rom name=\" r \" sha1=\"&#9;\"/></game></d>",
       "<A  B>{<r>=<s>};<  C >{< r >=<\t>}"},
      {"empty, blank and comment-only child elements give the empty text",
       "<d><game><name/><rom><name>  </name><sha1><!-- none --></sha1></rom></game></d>",
       "<>{<>=<>}"},
      {"a text field's own attributes are ignored",
       R"(<d><game><name lang="en" name="no">A</name></game></d>)", "<A>{}"},
      {"CDATA and references join the text",
       "<d><game><name> x &lt;<![CDATA[<y>]]>&#x41; </name></game></d>", "<x <<y>A>{}"},
      {"entity in an attribute value", R"(<d><game name="A &amp; B &#39;C&#39;"/></d>)",
       "<A & B 'C'>{}"},
      {"games nested in an unknown element are not games",
       R"(<d><header><game name="X"/></header><game name="A"><info><rom name="no" sha1="0"/></info></game></d>)",
       "<A>{}"},
      {"rom list interrupted only by text, comments and instructions",
       "<d><game name=\"A\"><rom name=\"1\" sha1=\"a\"/> stray <!-- c --><?pi x?>\n"
       "<rom name=\"2\" sha1=\"b\"/></game></d>",
       "<A>{<1>=<a>,<2>=<b>}"},
      {"a field right after a list, and games after the header",
       "<d><header/><game><rom name=\"r\" sha1=\"s\"/><desc/><name>A</name></game>"
       "<game><rom name=\"q\" sha1=\"t\"/><name>B</name></game></d>",
       "<A>{<r>=<s>};<B>{<q>=<t>}"},
      {"text directly inside records is dropped", "<d>t<game name=\"A\">u</game>v</d>", "<A>{}"},
      {"namespace prefixes are ignored",
       R"(<p:d xmlns:p="urn:p" xmlns:q="urn:q"><p:game q:name="A"><q:rom p:name="r"><p:sha1>s</p:sha1></q:rom></p:game></p:d>)",
       "<A>{<r>=<s>}"},
      {"names differing in case are not fields",
       R"(<d><Game name="X"/><game name="A" NAME="B"><Rom name="x" sha1="0"/></game></d>)",
       "<A>{}"},
      {"an empty name attribute is a name", R"(<d><game name=""><rom name="" sha1=""/></game></d>)",
       "<>{<>=<>}"},
      {"nothing after the root is examined", "<d><game name=\"A\"/></d><d></x>&undefined; <<",
       "<A>{}"},
      {"byte order mark", "\xEF\xBB\xBF<d><game name=\"A\"/></d>", "<A>{}"},
      {"declared ISO-8859-1 turns each UTF-8 byte into a character",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d><game name=\"\xC3\xA9\"/></d>",
       "<\xC3\x83\xC2\xA9>{}"},
  });
}

// Rejection is all or nothing: a fault in a later game discards the good ones before it. The rows
// also pin which error wins when several would fit, for example `name` before `sha1` when a rom
// has neither.
TEST(DatReader, RejectsBadDocuments) {
  // Built from IoError itself, so the rows follow its debug format and pin only the kind and the
  // message.
  const std::string not_utf8 =
      "io: " +
      IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8").debug();
  // Duplicates are caught at two levels. The same attribute written twice is refused by the XML
  // parser as a syntax error, while `name` and `p:name` differ for the parser and collide only
  // once the reader drops the prefix. A list cut by another element counts as a duplicate too:
  // `rom`, `disk`, `rom` gives a second `rom` field, though text or comments between the roms are
  // accepted.
  check({
      {"empty file", "", "syntax: Unexpected end of stream: no root element found"},
      {"game without name", R"(<d><game><rom name="r" sha1="s"/></game></d>)",
       "custom: missing field `name`"},
      {"rom with other checksums only",
       R"(<d><game name="A"><rom name="r" crc="0" md5="1"/></game></d>)",
       "custom: missing field `sha1`"},
      {"rom lacking both fields reports name first",
       R"(<d><game name="A"><rom NAME="r" SHA1="s"/></game></d>)", "custom: missing field `name`"},
      {"a missing field in a later game rejects the whole catalogue",
       R"(<d><game name="A"><rom name="r" sha1="s"/></game><game name="B"><rom name="q"/></game></d>)",
       "custom: missing field `sha1`"},
      {"name as attribute and as child", R"(<d><game name="A"><name>B</name></game></d>)",
       "custom: duplicate field `name`"},
      {"two name children", "<d><game><name>A</name><name>B</name></game></d>",
       "custom: duplicate field `name`"},
      {"two name attributes", R"(<d><game name="A" name="B"/></d>)",
       "syntax: Attribute 'name' is redefined"},
      {"prefixed attributes with one local name",
       R"(<d xmlns:p="urn:p"><game name="A" p:name="B"/></d>)", "custom: duplicate field `name`"},
      {"interrupted rom list",
       R"(<d><game name="A"><rom name="1" sha1="a"/><disk name="x"/><rom name="2" sha1="b"/></game></d>)",
       "custom: duplicate field `rom`"},
      {"interrupted game list", R"(<d><game name="A"/><header/><game name="B"/></d>)",
       "custom: duplicate field `game`"},
      {"an attribute named rom", R"(<d><game name="A" rom="x &quot;y&quot;"/></d>)",
       "custom: invalid type: string \"x \\\"y\\\"\", expected a sequence"},
      {"an attribute named game on the root", R"(<d game=""/>)",
       "custom: invalid type: string \"\", expected a sequence"},
      {"markup where a text must start", "<d><game><name><b>A</b></name></game></d>",
       "unexpected Text at StartElement(b, {\"\": \"\", \"xml\": "
       "\"http://www.w3.org/XML/1998/namespace\", \"xmlns\": \"http://www.w3.org/2000/xmlns/\"})"},
      {"markup after a text",
       R"(<d><game><name xmlns:h="urn:h">A <h:b k="v" l="&lt;"/></name></game></d>)",
       "unexpected EndElement at StartElement({urn:h}h:b, {\"\": \"\", \"h\": \"urn:h\", "
       "\"xml\": \"http://www.w3.org/XML/1998/namespace\", \"xmlns\": "
       "\"http://www.w3.org/2000/xmlns/\"}, [k -> v, l -> <])"},
      {"markup inside a rom's sha1 child",
       R"(<d><game name="A"><rom name="r"><sha1><x/></sha1></rom></game></d>)",
       "unexpected Text at StartElement(x, {\"\": \"\", \"xml\": "
       "\"http://www.w3.org/XML/1998/namespace\", \"xmlns\": \"http://www.w3.org/2000/xmlns/\"})"},
      {"markup in a text field that ends a list",
       R"(<d><game><rom name="r" sha1="s"/><name><i/></name></game></d>)",
       "unexpected Text at StartElement(i, {\"\": \"\", \"xml\": "
       "\"http://www.w3.org/XML/1998/namespace\", \"xmlns\": \"http://www.w3.org/2000/xmlns/\"})"},
      {"undefined entity", R"(<d><game name="&nbsp;"/></d>)", "syntax: Undefined entity: nbsp"},
      {"malformed markup inside the root", "<d><game name=\"A\"></d>",
       "syntax: Unexpected closing tag: d != game"},
      {"Latin-1 bytes", "<d><game name=\"caf\xE9\"/></d>", not_utf8},
      {"declared UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><d/>",
       "syntax: Declared encoding UTF-16, but uses UTF-8"},
      {"declared ISO-8859-1 after a byte order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"latin1\"?><d/>",
       "syntax: Declared encoding ISO-8859-1, but uses UTF-8"},
      {"encoding outside the table", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?><d/>",
       "syntax: Unsupported encoding: Windows-1252"},
      {"declared US-ASCII with a byte above 0x7F",
       "<?xml version=\"1.0\" encoding=\"us-ascii\"?><d><game name=\"\xC3\xA9\"/></d>",
       "syntax io: " +
           IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII").debug()},
  });
}

// The UTF-8 check passes over ASCII a block at a time: a sequence must be judged the
// same wherever it falls relative to a block, up to the very last byte of the file.
TEST(DatReader, ChecksUtf8AtEveryOffset) {
  const std::string not_utf8 =
      "io: " +
      IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8").debug();
  // Besides plain damage, the invalid rows hold sequences whose bytes have the right lead and
  // continuation shape but an illegal value, such as C0 AF for a slash or ED A0 80 for a
  // surrogate. A check that only counted continuation bytes would let them through.
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } sequences[] = {
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x8E\xAE", true},
      {"lone continuation byte", "\xA9", false},
      {"cut short", "\xE2\x82", false},
      {"overlong", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const auto& seq : sequences) {
    // The head is 8 bytes without padding, so the sequence starts at each offset from 8 to 147.
    for (std::size_t pad = 0; pad < 140; ++pad) {
      SCOPED_TRACE(std::string(seq.name) + ", after " + std::to_string(pad) + " bytes");
      // In a comment after the root, so that only the UTF-8 check can refuse it.
      const std::string head = "<d/><!--" + std::string(pad, 'x');
      const std::string doc = head + seq.bytes + "-->";
      // The document has no games, so acceptance shows as the empty text. The second check below
      // leaves the comment unclosed, which is no error because nothing after the root is parsed.
      EXPECT_EQ(outcome(doc), seq.valid ? "" : not_utf8);
      // At the end of the file, where no block is whole.
      EXPECT_EQ(outcome(head + seq.bytes), seq.valid ? "" : not_utf8);
    }
  }
}

// Texts of every size around the arena's block sizes keep their bytes, also after the
// arena has been moved (views must not point into the arena object itself).
TEST(TextArena, KeepsTextsAcrossBlocksAndMoves) {
  TextArena arena;
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  // The sizes sit at and just below powers of two (262143 and 262144, 524288, 1048575), with an
  // empty text and one of 3 MiB among them. Small texts follow large ones, so that storing goes on
  // after an unusually big request.
  const std::size_t sizes[] = {0,       1, 40,      100000, 262143, 262144,
                               3 << 20, 7, 1048575, 1,      524288, 90};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string text(sizes[i], '\0');
    // The letter depends on both the text and the position: text 2 starts with `c`, text 3 with
    // `d`. A view that points at another text or is shifted by a byte therefore fails to compare
    // equal.
    for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + (i + k) % 26);
    views.push_back(arena.store(text));
    texts.push_back(std::move(text));
  }
  // The views were taken before this move and are compared after it, so the stored bytes have to
  // stay at their addresses while ownership changes hands.
  TextArena moved = std::move(arena);
  // The moved-from arena still works, with storage of its own: it must not write into
  // the tail of a block that now belongs to the other.
  const std::string_view later = arena.store("after the move");
  // Stored second on purpose: were both arenas still filling the same block, this text would land
  // on the one stored just before. Both are compared at the end, after the older texts.
  const std::string_view next = moved.store("next in the moved arena");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(views[i], texts[i]);
  }
  EXPECT_EQ(later, "after the move");
  EXPECT_EQ(next, "next in the moved arena");
}

TEST(DatReader, SkipsDeeplyNestedUnknownElements) {
  // Deep enough to overflow the stack if skipping (or parsing) recursed per level.
  constexpr int depth = 100000;
  // The unknown element comes before the game's real rom, so the reader has to find its way back
  // to the right level to see it.
  std::string text = "<d><game name=\"A\"><extra>";
  // Each level also carries a complete rom. If the skipping lost count of the depth, one of these
  // would turn up in the result.
  for (int i = 0; i < depth; ++i) text += "<x><rom name=\"no\" sha1=\"0\"/>";
  for (int i = 0; i < depth; ++i) text += "</x>";
  text += "</extra><rom name=\"r\" sha1=\"s\"/></game></d>";
  EXPECT_EQ(outcome(text), "<A>{<r>=<s>}");
}

// The errors are built by hand, so the texts are checked without the parser, including the
// escaping of quotes and backslashes in nested strings. outcome takes its texts from the variants,
// so the tables above do not cover these renderings.
TEST(DatError, DebugRenderings) {
  const struct {
    DatError error;
    std::string expected;
  } cases[] = {
      {DatError{DatError::UnexpectedToken{"Text", "StartElement(b, {\"\": \"\"})"}},
       R"x(UnexpectedToken { token: "Text", found: "StartElement(b, {\"\": \"\"})" })x"},
      {DatError{DatError::Custom{"missing field `sha1`"}},
       "Custom { field: \"missing field `sha1`\" }"},
      {DatError{DatError::Io{IoError::from_kind(ErrorKind::OutOfMemory)}},
       "Io { source: Kind(OutOfMemory) }"},
      {DatError{DatError::Syntax{xml::XmlError{{3, 7}, std::string("Unexpected token: \"")}}},
       R"(Syntax { source: Error { pos: 3:7, kind: Syntax("Unexpected token: \"") } })"},
      {DatError{DatError::Syntax{xml::XmlError{
           {1, 1}, IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII")}}},
       "Syntax { source: Error { pos: 1:1, kind: Io(" +
           IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII").debug() + ") } }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.expected);
}

TEST(DatReader, ReadsFilesFromDisk) {
  // The fixture is found from the source directory, so the test does not depend on the folder it
  // is started in.
  auto dat = read_dat_file(test::source_dir() + "/tests/lib/fixtures/dat/bom_crlf_doctype.dat");
  ASSERT_TRUE(dat) << dat.error().debug();
  EXPECT_EQ(render(*dat),
            "<Alpha & Omega (World)>{<Alpha & Omega (World).bin>="
            "<0123456789abcdef0123456789abcdef01234567>};"
            "<Beta (Disc)>{<Beta (Track 1).bin>=<89abcdef0123456789abcdef0123456789abcdef>,"
            "<Beta (Track 2).bin>=<FEDCBA9876543210FEDCBA9876543210FEDCBA98>}");

  // Texts kept in place in the file's bytes and texts the parser rewrote (a reference,
  // white space in a value, CDATA) alike, and still after the records move.
  test::TempDir dir;
  // The document mixes both kinds of text: `s`, `t` and `plain` can stay as written, while `A
  // &amp; B` loses its reference and the tab in the first rom's name becomes a space, as XML
  // prescribes for attribute values.
  const std::string text =
      "<datafile><header><name>H</name></header><game name=\"A &amp; B\">"
      "<description><![CDATA[d]]></description><rom name=\"x\ty\" sha1=\"s\" size=\"1\"/>"
      "<rom name=\"plain\" sha1=\"t\"/></game><game name=\"C\"/></datafile>";
  test::write_file(dir / "texts.dat", text);
  auto from_file = read_dat_file(dir / "texts.dat");
  ASSERT_TRUE(from_file) << from_file.error().debug();
  // Moving the records out leaves from_file without them, so the checks below read through the new
  // owner. Texts that pointed into the old object would show up here.
  const DatFile moved = std::move(*from_file);
  EXPECT_EQ(render(moved), "<A & B>{<x y>=<s>,<plain>=<t>};<C>{}");
  // Reading from disk and parsing from memory have to agree on the same bytes. The temporary
  // result lives until the end of this statement, long enough for render.
  EXPECT_EQ(render(moved), render(parse_dat_text(text).value()));
  EXPECT_EQ(moved.header_name, "H");
  EXPECT_EQ(moved.game[0].description, "d");
  EXPECT_EQ(moved.game[0].rom[0].size(), "1");

  // A file checked as UTF-8 while it is read, in pieces of 1 MiB: a character across
  // the first cut, whole or broken.
  const std::string head = "<datafile><game name=\"";
  // The head is 22 bytes, so 1048576 - 22 - 1 = 1048553 letters follow it. The byte C3 is then the
  // last of the first MiB, at offset 1048575, and A9 the first of the next.
  const std::string name = std::string((std::size_t{1} << 20) - head.size() - 1, 'a') + "\xC3\xA9";
  for (const bool broken : {false, true}) {
    std::string big = head + name + "\"/></datafile>";
    // Overwrites A9, leaving C3 at the end of one piece with no continuation byte at the start of
    // the next. The fault shows only if the check carries its state across the cut.
    if (broken) big[std::size_t{1} << 20] = 'z';
    test::write_file(dir / "big.dat", big);
    auto read = read_dat_file(dir / "big.dat");
    if (broken) {
      ASSERT_FALSE(read);
      // Looks for the message alone, leaving the error's wrapping open.
      EXPECT_NE(read.error().debug().find("stream did not contain valid UTF-8"), std::string::npos);
    } else {
      ASSERT_TRUE(read) << read.error().debug();
      EXPECT_EQ(read->game.at(0).name, name);
    }
  }

  // A file that cannot be opened has to arrive as the Io variant with the system's code intact,
  // not as a syntax error about an empty document.
  auto missing = read_dat_file(dir / "missing.dat");
  ASSERT_FALSE(missing);
  auto* io = std::get_if<DatError::Io>(&missing.error().value);
  // Has to be an ASSERT: the next lines dereference the pointer, which is null when the error is
  // another variant.
  ASSERT_NE(io, nullptr) << missing.error().debug();
  EXPECT_EQ(io->source.kind(), ErrorKind::NotFound);
  EXPECT_EQ(io->source.raw_os_error(), 2);  // ENOENT and ERROR_FILE_NOT_FOUND alike
}

// The texts the reader keeps for the fixdat.
TEST(DatReader, KeepsRomSizeCrcMd5AndTheHeaderNameWithoutRequiringThem) {
  auto dat = parse_dat_text(
      "<datafile><header><description>d</description><name>The &amp; Set</name></header>"
      "<game name=\"G\"><rom name=\"a\" size=\"12\" crc=\"ABCD0123\" md5=\"m\" sha1=\"s\"/>"
      "<rom crc=\"c\" name=\"b\" sha1=\"t\"/><rom name=\"c\" sha1=\"u\"/>"
      // Only attributes are kept: same-named child elements stay skipped, as before.
      "<rom name=\"d\" sha1=\"v\"><size>9</size><crc><x/></crc></rom></game>"
      "<header><name>second</name></header></datafile>");
  ASSERT_TRUE(dat.has_value());
  // The first header's name stays although a second header follows the games. That repeat is no
  // error either, unlike an interrupted list of games.
  EXPECT_EQ(dat->header_name, "The & Set");
  const auto& roms = dat->game.at(0).rom;
  ASSERT_EQ(roms.size(), 4u);
  EXPECT_EQ(roms[0].size(), "12");
  EXPECT_EQ(roms[0].crc(), "ABCD0123");
  EXPECT_EQ(roms[0].md5(), "m");
  EXPECT_EQ(roms[1].size(), "");
  EXPECT_EQ(roms[1].crc(), "c");
  EXPECT_EQ(roms[1].md5(), "");
  // The third rom has none of the optional attributes and the fourth has them only as child
  // elements. Both must look the same, with nothing kept at all.
  for (const Rom* rom : {&roms[2], &roms[3]}) {
    EXPECT_EQ(rom->kept, "");
    EXPECT_EQ(rom->size(), "");
    EXPECT_EQ(rom->md5(), "");
  }
}

TEST(DatReader, AHeaderNameHoldingMarkupIsNoNameAndNoError) {
  // In the third row the first name holds markup and so counts as empty, and the plain `later`
  // after it does not take its place. In the last row the name is not a direct child of the
  // header, so it is passed over.
  const std::string_view headers[] = {
      "<header/>",
      "<header><name/></header>",
      "<header><name>a<b>c</b>d</name><name>later</name></header>",
      "<header><other><name>deep</name></other></header>",
  };
  for (std::string_view header : headers) {
    auto dat = parse_dat_text("<datafile>" + std::string(header) +
                              "<game name=\"G\"><rom name=\"a\" sha1=\"s\"/></game></datafile>");
    ASSERT_TRUE(dat.has_value()) << header;
    EXPECT_EQ(dat->header_name, "") << header;
    // The game must still be read, which shows that the reader left the header at the right level
    // even after markup inside the name.
    EXPECT_EQ(dat->game.size(), 1u) << header;
  }
}

// A game's first description and its cloneof and romof attributes are kept; none is
// required, and markup or a repeat in them is no error.
TEST(DatReader, KeepsAGamesDescriptionAndReferencesWithoutRequiringThem) {
  // The game text holds the opening tag and perhaps some children, but not the closing tag; the
  // loop adds a rom and closes the element.
  struct GameCase {
    std::string_view game;
    std::string_view description, cloneof, romof;
  };
  // The attributes may come in any order around `name`. A description with markup gives the empty
  // text wherever the markup stands, so `a<b>c</b>` does not leave `a` behind.
  const GameCase cases[] = {
      {"<game name=\"G\" cloneof=\"P\" romof=\"Q\"><description> The &amp; G </description>",
       "The & G", "P", "Q"},
      {"<game name=\"G\"><description>first</description><description>again</description>", "first",
       "", ""},
      {"<game name=\"G\"><description/>", "", "", ""},
      {"<game name=\"G\"><description>a<b>c</b></description>", "", "", ""},
      {"<game name=\"G\"><description><b>c</b>d</description>", "", "", ""},
      {"<game romof=\"R\" name=\"G\">", "", "", "R"},
  };
  for (const GameCase& c : cases) {
    // The document is a temporary that is gone after this statement, so the checks below rely on
    // the result keeping its own storage for the texts.
    auto dat = parse_dat_text("<datafile>" + std::string(c.game) +
                              "<rom name=\"a\" sha1=\"s\"/></game></datafile>");
    ASSERT_TRUE(dat.has_value()) << c.game;
    const Game& game = dat->game.at(0);
    EXPECT_EQ(game.name, "G") << c.game;
    EXPECT_EQ(game.description, c.description) << c.game;
    EXPECT_EQ(game.cloneof, c.cloneof) << c.game;
    EXPECT_EQ(game.romof, c.romof) << c.game;
    // The rom follows the description, so finding it shows that the markup or repeat before it was
    // skipped completely.
    EXPECT_EQ(game.rom.size(), 1u) << c.game;
  }
}

}  // namespace
}  // namespace romaudit
