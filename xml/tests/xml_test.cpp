/*
 * Feeds small XML documents to the parser and checks what it delivers, in which order, and where
 * it stops. Most tests are tables of a document and its expected trace: one helper pulls events
 * until an error or the end of the document and writes them into a string, another compares that
 * string with the table. Inputs that are too large for a trace, or whose result is not an event,
 * drive a parser directly. Because a trace keeps the events before an error, each error row also
 * fixes how far parsing got.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xml/xml.hpp"

namespace romaudit::xml {
namespace {

// Writes a name as the namespace in braces, then prefix and colon, then the local part, leaving
// out what is empty. The name p:a bound to urn:p gives {urn:p}p:a, while an unprefixed r under the
// default namespace urn:d gives {urn:d}r, so a wrongly resolved namespace shows up in the trace.
void append_name(std::string& s, const QName& n) {
  if (!n.namespace_uri.empty()) s.append("{").append(n.namespace_uri).append("}");
  if (!n.prefix.empty()) s.append(n.prefix).append(":");
  s.append(n.local);
}

// The events of a document in a compact form: <a x=1>, [text], </a>; an error ends the
// trace as "!line:column message" ("!Io" for an I/O error).
std::string trace(std::string_view doc) {
  Parser parser(doc);
  std::string out;
  // The cap turns a parser that never reaches the end into a failed comparison instead of a hang.
  // A document with 1000 or more events before its end cannot be checked through this function.
  for (int guard = 0; guard < 1000; ++guard) {
    auto ev = parser.next();
    if (!ev) {
      // Events already written stay in front of the error, so an expected string that starts with
      // '!' also states that nothing was delivered before the failure.
      out +=
          "!" + std::to_string(ev.error().pos.line) + ":" + std::to_string(ev.error().pos.column);
      // The kind holds either the message of a syntax error or an I/O error. The latter is cut
      // down to "Io" here; its content is checked in RendersDebugForm.
      if (const auto* m = std::get_if<std::string>(&ev.error().kind)) {
        out.append(" ").append(*m);
      } else {
        out += " Io";
      }
      return out;
    }
    switch (ev->type) {
      case EventType::StartElement:
        out += '<';
        append_name(out, ev->name);
        // Attributes appear in the order the parser gives them. Namespace declarations are missing
        // from expected strings because the parser removes them from the list before it delivers
        // the tag.
        for (const Attribute& a : ev->attributes) {
          out += ' ';
          append_name(out, a.name);
          out.append("=").append(a.value);
        }
        out += '>';
        break;
      case EventType::EndElement:
        out += "</";
        append_name(out, ev->name);
        out += '>';
        break;
      case EventType::Text:
        // The brackets show where one text event ends: text split in two would read [one][two] and
        // not match [onetwo].
        out.append("[").append(ev->text).append("]");
        break;
      // The end of the document leaves no mark, so a trace without '!' or trailing dots means that
      // the document was accepted.
      case EventType::EndDocument:
        return out;
    }
  }
  // Reached only when the cap is used up; the dots keep such a trace from passing for a complete
  // one.
  return out + "...";
}

// One table row. Both members are views, so whatever they point to must outlive the table:
// literals do, and a document built at run time needs a named string.
struct Case {
  // A view made from a literal ends at its first zero byte, so a document containing one needs an
  // explicit length.
  std::string_view doc;
  std::string_view expected;
};

void run_table(const Case* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // A failed comparison does not stop the loop, so one run reports every wrong row, each with
    // its document.
    EXPECT_EQ(trace(cases[i].doc), cases[i].expected) << "document: " << cases[i].doc;
  }
}

TEST(XmlParser, DeliversElementsAttributesAndText) {
  // An empty-element tag and a start and end tag pair give the same trace. In the row with v and
  // w, CR LF becomes one space and the tab another, hence two spaces between x and y; of the two
  // after y, one belongs to the value and one is the separator written by the trace. White space
  // written as a reference survives in attributes, but is trimmed at the ends of text.
  static constexpr Case kCases[] = {
      {"<a/>", "<a></a>"},
      {"<a></a>", "<a></a>"},
      {"\xEF\xBB\xBF<a/>", "<a></a>"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<a x='1' y=\"2\"/>\n", "<a x=1 y=2></a>"},
      {"<a>\n  <b>text</b>\n  <c/>\n</a>", "<a><b>[text]</b><c></c></a>"},
      // Text trimmed at both ends, white-space-only text dropped, blanks inside kept.
      {"<a> \t\r\n one  two \n</a>", "<a>[one  two]</a>"},
      {"<a>x<b/>y</a>", "<a>[x]<b></b>[y]</a>"},
      // CDATA, references, comments and PIs join the text around them.
      {"<a>x <![CDATA[<y>&amp;]]> z</a>", "<a>[x <y>&amp; z]</a>"},
      {"<a>a&amp;b&lt;&gt;&quot;&apos;&#65;&#x42;</a>", "<a>[a&b<>\"'AB]</a>"},
      {"<a>one<!-- c -->two<?pi x?>three</a>", "<a>[onetwothree]</a>"},
      {"<a>&#32; x &#32;</a>", "<a>[x]</a>"},
      // Line ends normalised; attribute white space becomes spaces, references kept.
      {"<a>x\r\ny\rz</a>", "<a>[x\ny\nz]</a>"},
      {"<a v=' x\r\n\ty ' w='&#10;&amp;&#x9;'/>", "<a v= x  y  w=\n&\t></a>"},
      {"<a v=\"it's\" w='say \"hi\"'/>", "<a v=it's w=say \"hi\"></a>"},
      {"<a>\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE</a>", "<a>[\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE]</a>"},
      // Nothing after the root element's end is looked at.
      {"<a/><b></c>&bogus; \x01", "<a></a>"},
      {"<a></a>junk", "<a></a>"},
  };
  run_table(kCases, std::size(kCases));
}

TEST(XmlParser, ExpandsDeclaredEntities) {
  // Errors met inside replacement text are placed at the reference in the document, as with 'x<'
  // at column 38. In the row with &#38;#38; the declaration already turns the first reference into
  // '&', storing v&#38;&amp;, which the use then expands to v&&. An undeclared parameter entity is
  // an error by itself, but is passed over once an external one has been referenced and left
  // unread.
  static constexpr Case kCases[] = {
      {"<!DOCTYPE a [<!ENTITY e 'text'>]><a>x &e; y</a>", "<a>[x text y]</a>"},
      // Line ends are normalised in the declaration; a CR from a reference stays.
      {"<!DOCTYPE a [<!ENTITY e 'p\r\nq&#13;r'>]><a>&e;</a>", "<a>[p\nq\rr]</a>"},
      {"<!DOCTYPE a [<!ENTITY e 'v&#38;#38;&amp;'>]><a at='&e;'/>", "<a at=v&&></a>"},
      // Nested entities and markup inside them.
      {"<!DOCTYPE a [<!ENTITY i '<b>in</b>'><!ENTITY o 'x&i;y'>]><a>&o;</a>",
       "<a>[x]<b>[in]</b>[y]</a>"},
      // Declarations skipped, the first entity declaration wins, PIs/comments allowed.
      {"<!DOCTYPE a SYSTEM 'a.dtd' [\n<!ELEMENT a (#PCDATA)>\n<!ATTLIST a v CDATA 'x>y'>\n"
       "<!NOTATION n PUBLIC 'p'>\n<!ENTITY e '1'><!ENTITY e '2'><?pi?><!-- c -->]>\n<a>&e;</a>",
       "<a>[1]</a>"},
      // Parameter entities between declarations are read in place; external ones never.
      {"<!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"pe\">'> %p; ]><a>&e;</a>", "<a>[pe]</a>"},
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM 'p.dtd'> %p; %q; ]><a/>", "<a></a>"},
      {"<!DOCTYPE a [ %q; ]><a/>", "!1:15 Undefined entity: q"},
      {"<!DOCTYPE a [<!ENTITY % p 'x'> %p; ]><a/>", "!1:32 Unexpected token: x"},
      // Declarations are checked for form.
      {"<!DOCTYPE a [<!ELEMENT a (b, (c | d)*, e?)+>]><a/>", "<a></a>"},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA | b | c)*>]><a/>", "<a></a>"},
      {"<!DOCTYPE a [<!ELEMENT a (b, c | d)>]><a/>", "!1:32 Unexpected token: |"},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA | b)>]><a/>", "!1:39 Unexpected token: >"},
      {"<!DOCTYPE a [<!ATTLIST a x (p|q) 'p' y NOTATION (n) #IMPLIED z CDATA #FIXED 'v'>]><a/>",
       "<a></a>"},
      {"<!DOCTYPE a [<!ATTLIST a x CDATA '&u;'>]><a/>", "!1:35 Undefined entity: u"},
      {"<!DOCTYPE a [<!ATTLIST a x NAME #IMPLIED>]><a/>", "!1:28 Unexpected name: NAME"},
      {"<!DOCTYPE a [<!NOTATION n PUBLIC '[x]'>]><a/>", "!1:35 Unexpected token: ["},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a>&e;</a>", "<a>!1:45 Unexpected entity: e"},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e' NDATA n>]><a v='&e;'/>", "!1:52 Unexpected entity: e"},
      {"<a>&nope;</a>", "<a>!1:4 Undefined entity: nope"},
      {"<a v='&nope;'/>", "!1:7 Undefined entity: nope"},
      {"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</b></a>", "<a><b>!1:36 Unexpected end of stream"},
      {"<!DOCTYPE a [<!ENTITY e 'x<'>]><a v='&e;'/>", "!1:38 '<' is not allowed in attributes"},
      {"<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>", "<a>!1:36 Entity too big"},
      {"<!DOCTYPE a [<!FOO x>]><a/>", "!1:14 Unknown markup declaration: FOO"},
      {"<!DOCTYPE a [<!ENTITY e '%p;'>]><a/>", "!1:26 Unexpected token: %"},
  };
  run_table(kCases, std::size(kCases));
}

TEST(XmlParser, BillionLaughsFailsFast) {
  std::string doc = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
  // Each level refers ten times to the one below: l1 stands for 30 characters and l9 for
  // 3,000,000,000, from a document of a few hundred.
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  doc += "]><a v='&l9;'>&l9;</a>";
  // No declaration refers to l9, so the first match is the reference in the attribute. The
  // document is one line of ASCII, which makes the offset plus one its column. The start tag fails
  // as a whole, so no element comes before the error.
  EXPECT_EQ(trace(doc), "!1:" + std::to_string(doc.find("&l9;") + 1) + " Entity too big");
  // Cuts out the 8 characters of the attribute, leaving a blank before '>', which is allowed. The
  // first match is now the reference in the text, so the element is delivered before the error.
  doc.replace(doc.find("v='&l9;'"), 8, "");
  EXPECT_EQ(trace(doc), "<a>!1:" + std::to_string(doc.find("&l9;") + 1) + " Entity too big");
}

TEST(XmlParser, BoundsWhatReferencesExpandTo) {
  // One reference may bring up to 1,000,000 characters...
  const std::string big(1000000, 'x');
  const std::string head = "<!DOCTYPE a [<!ENTITY b '" + big + "'>]><a>";
  const std::string doc = head + "&b;</a>";
  Parser one(doc);
  // The first event is the start of the element; the text is the second.
  ASSERT_TRUE(one.next().has_value());
  auto text = one.next();
  ASSERT_TRUE(text.has_value());
  // Comparing sizes keeps a failure from printing a million characters.
  EXPECT_EQ(text->text.size(), big.size());
  // This entity is one character longer than the one in head, so the reference sits at offset
  // head.size() + 1, which is column head.size() + 2.
  EXPECT_EQ(trace("<!DOCTYPE a [<!ENTITY b '" + big + "x'>]><a>&b;</a>"),
            "<a>!1:" + std::to_string(head.size() + 2) + " Entity too big");
  // ...but a document cannot multiply a big entity by referencing it over and over.
  std::string many = head;
  // The opening tag is already part of head. Each round adds one more expansion of 1,000,000
  // characters to a document that is itself only slightly longer than that.
  for (int i = 0; i < 3; ++i) many += "<c>&b;</c>";
  const std::size_t third = many.rfind("&b;");
  // Two expansions are delivered in full and the third is refused at its own reference, after its
  // enclosing element has started. The limit therefore covers the document as a whole and not just
  // a single reference.
  EXPECT_EQ(trace(many + "</a>"), "<a><c>[" + big + "]</c><c>[" + big + "]</c><c>!1:" +
                                      std::to_string(third + 1) + " Entity too big");
}

TEST(XmlParser, DeepNestingNeedsNoRecursion) {
  // Gives 400,000 element events, far beyond the cap in trace, so this test pulls them itself. A
  // parser that used a call frame for each open element would risk running out of stack here.
  constexpr int kDepth = 200000;
  std::string doc;
  for (int i = 0; i < kDepth; ++i) doc += "<a>";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  Parser parser(doc);
  int starts = 0;
  for (;;) {
    auto ev = parser.next();
    // Leaves the test on an error, so the loop ends either here or at the end of the document.
    ASSERT_TRUE(ev.has_value());
    if (ev->type == EventType::EndDocument) break;
    if (ev->type == EventType::StartElement) ++starts;
  }
  EXPECT_EQ(starts, kDepth);
}

TEST(XmlParser, ResolvesNamespaces) {
  // Faults found once the tag has been read are placed at its '<', hence the many 1:1 positions;
  // faults in the spelling of a name point into the name. Declarations are bound before the names
  // of their own tag are resolved, so x:a may come before xmlns:x. The attributes p:x and q:x
  // differ as written and clash only after both prefixes resolve to u; the first of them is the
  // one reported.
  static constexpr Case kCases[] = {
      {"<r xmlns='urn:d' xmlns:p='urn:p'><p:a p:x='1' y='2'/><b/></r>",
       "<{urn:d}r><{urn:p}p:a {urn:p}p:x=1 y=2></{urn:p}p:a><{urn:d}b></{urn:d}b></{urn:d}r>"},
      {"<r xmlns='urn:d'><a xmlns=''/></r>", "<{urn:d}r><a></a></{urn:d}r>"},
      // A binding ends with its element.
      {"<a xmlns:p='u1'><b xmlns:p='u2'><p:c/></b><p:d/></a>",
       "<a><b><{u2}p:c></{u2}p:c></b><{u1}p:d></{u1}p:d></a>"},
      {"<a><b xmlns:p='u'/><p:c/></a>", "<a><b></b>!1:20 Element p:c prefix is unbound"},
      {"<x:a xml:lang='en' xmlns:x='urn:x'/>",
       "<{urn:x}x:a {http://www.w3.org/XML/1998/namespace}xml:lang=en></{urn:x}x:a>"},
      {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", "<a></a>"},
      {"<p:a/>", "!1:1 Element p:a prefix is unbound"},
      {"<a p:x='1'/>", "!1:1 Attribute p:x prefix is unbound"},
      {"<a xmlns:xmlns='urn:x'/>", "!1:1 Cannot redefine XMLNS prefix"},
      {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", "!1:1 Cannot redefine XMLNS prefix"},
      {"<a xmlns:xml='urn:x'/>", "!1:1 Default XMLNS prefix cannot be rebound to another value"},
      {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
       "!1:1 Namespace 'http://www.w3.org/XML/1998/namespace' cannot be default"},
      {"<a xmlns:p=''/>", "!1:1 Cannot undefine prefix 'p'"},
      {"<?xml version='1.1'?><a xmlns:p='urn:p'><b xmlns:p=''/></a>", "<a><b></b></a>"},
      {"<a xmlns:p='u' xmlns:p='v'/>", "!1:1 Attribute 'xmlns:p' is redefined"},
      {"<xmlns:a/>", "!1:1 'xmlns' cannot be an element name prefix"},
      {"<a x='1' x='2'/>", "!1:1 Attribute 'x' is redefined"},
      {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", "!1:1 Attribute 'p:x' is redefined"},
      {"<a:b:c/>", "!1:2 Qualified name is invalid: a:b:c"},
      {"<a:/>", "!1:2 Qualified name is invalid: a:"},
      {"<a:1/>", "!1:4 Unexpected token inside qualified name: 1"},
      {"<p:a xmlns:p='u'></q:a>", "<{u}p:a>!1:18 Unexpected closing tag: q:a != {u}p:a"},
  };
  run_table(kCases, std::size(kCases));
}

TEST(XmlParser, ReportsMalformedDocuments) {
  // Syntax errors point at the offending character, an early end at the column after the last one,
  // and a mismatched end tag at its '<'. A byte that cannot be decoded is reported at 1:1 wherever
  // it stands, as the last row shows with a bad byte in fourth place.
  static constexpr Case kCases[] = {
      {"", "!1:1 Unexpected end of stream: no root element found"},
      {"  \n <!-- c --> ", "!2:13 Unexpected end of stream: no root element found"},
      {"<a>", "<a>!1:4 Unexpected end of stream: still inside the root element"},
      {"<a", "!1:3 Unexpected end of stream"},
      {"<a x='1", "!1:8 Unexpected end of stream"},
      {"text<a/>", "!1:1 Unexpected characters outside the root element: t"},
      {"\n\n  &x;<a/>", "!3:3 Unexpected characters outside the root element: &"},
      {"<a></b>", "<a>!1:4 Unexpected closing tag: b != a"},
      {"<a><b></a>", "<a><b>!1:7 Unexpected closing tag: a != b"},
      {"<a></a >", "<a></a>"},
      {"<a></a x>", "<a>!1:8 Unexpected token inside closing tag: x"},
      {"<a x='1'y='2'/>", "!1:9 Unexpected token inside opening tag: y"},
      {"<a x/>", "!1:5 Unexpected token inside opening tag: /"},
      {"<a x=1/>", "!1:6 Unexpected token inside opening tag: 1"},
      {"<a / >", "!1:4 Unexpected token inside opening tag: /"},
      {"< a/>", "!1:2 Unexpected token inside opening tag:  "},
      {"<1a/>", "!1:2 Unexpected token inside qualified name: 1"},
      {"<a v='<'/>", "!1:7 '<' is not allowed in attributes"},
      {"<a>]]></a>", "<a>!1:4 Unexpected token: ]]>"},
      {"<a><![CDATA[x</a>", "<a>!1:4 Unclosed <![CDATA["},
      {"<a><!-- a -- b --></a>", "<a>!1:11 Unexpected token '--' before ' '"},
      {"<a><!-- a ---></a>", "<a>!1:11 Unexpected token '--' before '-'"},
      {"<a><!-- a </a>", "<a>!1:15 Unexpected end of stream"},
      {"<a><!DOCTYPE a></a>", "<a>!1:4 Unexpected token: <!DOCTYPE"},
      {"<a><!x></a>", "<a>!1:4 Unexpected token: <!"},
      {"<![CDATA[x]]><a/>", "!1:1 Unexpected token: <![CDATA["},
      {"</a>", "!1:1 Unexpected token: </"},
      {"<a>&;</a>", "<a>!1:4 Encountered empty entity"},
      {"<a>& x;</a>", "<a>!1:5 Unexpected token inside entity:  "},
      {"<a>&x </a>", "<a>!1:6 Unexpected token inside entity:  "},
      {"<a>&#xD800;</a>", "<a>!1:4 Invalid numeric entity: #xD800"},
      {"<a>&#0;</a>", "<a>!1:4 Invalid numeric entity: #0"},
      {"<a>&#99999999999;</a>", "<a>!1:4 Invalid numeric entity: #99999999999"},
      {"<a>&#x;</a>", "<a>!1:4 Invalid numeric entity: #x"},
      {"<a>&#12a;</a>", "<a>!1:8 Unexpected token inside entity: a"},
      {"<a>\xC3\xA9\x01</a>", "<a>!1:5 Invalid character U+0001"},
      {"<a>\xEF\xBF\xBF</a>", "<a>!1:4 Invalid character U+FFFF"},
      {"<a v='\x0C'/>", "!1:7 Invalid character U+000C"},
      {"<a><!-- \x02 --></a>", "<a>!1:9 Invalid character U+0002"},
      {"<a><? x?></a>", "<a>!1:6 Encountered processing instruction without a name"},
      {"<a><?pi-x\"?></a>", "<a>!1:10 Unexpected token inside processing instruction: <?pi-x\""},
      {"<a><?XmL x?></a>",
       "<a>!1:4 Invalid processing instruction: <?XmL - \"<?xml\"-like PI is only valid at the "
       "beginning of the document"},
      {" <?xml version='1.0'?><a/>",
       "!1:2 Invalid processing instruction: <?xml - \"<?xml\"-like PI is only valid at the "
       "beginning of the document"},
      {"<a>\xFF</a>", "<a>!1:1 Io"},
  };
  run_table(kCases, std::size(kCases));
}

TEST(XmlParser, ReadsTheXmlDeclaration) {
  // Faulty values are placed at their first character, column 31 for the encoding rows, with or
  // without a byte order mark. After such a mark, declaring any encoding other than UTF-8 is an
  // error, although ASCII and ISO-8859-1 are accepted without it. Bytes that do not fit the
  // encoding matter only up to the end of the root element.
  static constexpr Case kCases[] = {
      {"<?xml version='1.1' encoding='UTF-8' standalone='yes' ?><a/>", "<a></a>"},
      {"<?xml version=\"1.0\" encoding=\"Utf8\"?><a/>", "<a></a>"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><a/>", "<a></a>"},
      {"<?xml version='2.0'?><a/>", "!1:16 Invalid XML version: 2.0"},
      {"<?xml version='1.0' standalone='maybe'?><a/>",
       "!1:33 Invalid standalone declaration value: maybe"},
      {"<?xml version='1.0' foo='x'?><a/>", "!1:21 Unexpected name inside XML declaration: foo"},
      {"<?xml encoding='utf-8'?><a/>", "!1:7 Unexpected name inside XML declaration: encoding"},
      {"<?xml?><a/>", "!1:6 Unexpected token inside processing instruction: <?xml?>"},
      {"<?xml version='1.0'encoding='utf-8'?><a/>",
       "!1:20 Unexpected token inside processing instruction: <?xml version='1.0'e"},
      {"<?xml version='1.0' encoding='windows-1252'?><a/>",
       "!1:31 Unsupported encoding: windows-1252"},
      {"<?xml version='1.0' encoding='UTF-16'?><a/>",
       "!1:31 Declared encoding UTF-16, but uses UTF-8"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf16'?><a/>",
       "!1:31 Declared encoding UTF-16, but uses UTF-8"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><a/>",
       "!1:31 Declared encoding ISO-8859-1, but uses UTF-8"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='ASCII'?><a/>",
       "!1:31 Declared encoding US-ASCII, but uses UTF-8"},
      // After ISO-8859-1 every byte is one character: UTF-8 'é' becomes 'Ã' and '©'.
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a v='\xC3\xA9'>\xC3\xA9</a>",
       "<a v=\xC3\x83\xC2\xA9>[\xC3\x83\xC2\xA9]</a>"},
      {"<?xml version='1.0' encoding='iso-8859-1'?>\n<a>\xC3\xA9<</a>",
       "<a>[\xC3\x83\xC2\xA9]!2:7 Unexpected token inside opening tag: <"},
      {"<?xml version='1.0' encoding='us-ascii'?><a>x</a>", "<a>[x]</a>"},
      {"<?xml version='1.0' encoding='us-ascii'?><a>\xC3\xA9</a>", "<a>!1:1 Io"},
      {"<?xml version='1.0' encoding='us-ascii'?><a\xC3\xA9/>", "!1:1 Io"},
      {"<?xml version='1.0' encoding='us-ascii'?><a/>\xC3\xA9", "<a></a>"},
      {"<a\xC3/>", "!1:1 Io"},
      {"\xFF<a/>", "!1:1 Io"},
      {"<?xml version='1.0' encoding='ascii'?>\xC3\xA9<a/>", "!1:1 Io"},
  };
  run_table(kCases, std::size(kCases));
}

TEST(XmlParser, CountsColumnsInCharacters) {
  // The second line holds characters of 2, 3 and 4 bytes before the reference, which is therefore
  // at column 4; counting bytes would give 10.
  EXPECT_EQ(trace("<a>\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE&x;</a>"),
            "<a>!2:4 Undefined entity: x");
  // The byte order mark takes up no column.
  EXPECT_EQ(trace("\xEF\xBB\xBF<a>&x;</a>"), "<a>!1:4 Undefined entity: x");
  EXPECT_EQ(trace("<a>\r\n&x;</a>"), "<a>!2:1 Undefined entity: x");
}

TEST(XmlParser, TellsAttributesApart) {
  // Makes 17 attributes, enough for the check that sorts names instead of comparing pairs. The
  // name z is repeated first in the document, but b sorts before it and is the one reported.
  std::string many = " z='' z=''";
  for (int i = 0; i < 13; ++i) many += " a" + std::to_string(i) + "=''";
  many += " b='' b=''";
  const std::string many_doc = "<a" + many + "/>";
  // For "ax" the quick test computes 5*97 + 2*120 + 2 = 727 and for "cs" 5*99 + 2*115 + 2 = 727,
  // both giving bit 23. In the row with four attributes, the rewritten values share one buffer as
  // "&", "aA b" and "<" at offsets 0, 1 and 5; they are attached only after the whole tag is read,
  // since the buffer may move while it grows.
  const Case cases[] = {
      // "ax" and "cs" fall on one bit of the quick test: told apart by their bytes.
      {"<a ax='1' cs='2'/>", "<a ax=1 cs=2></a>"},
      {"<a ax='1' cs='2' ax='3'/>", "!1:1 Attribute 'ax' is redefined"},
      // The first name met again is the one reported; past 15 names, the least.
      {"<a b='' c='' c='' b=''/>", "!1:1 Attribute 'c' is redefined"},
      {many_doc, "!1:1 Attribute 'b' is redefined"},
      // The whole tag is read first: a later syntax error wins.
      {"<a x='1' x='2' y/>", "!1:17 Unexpected token inside opening tag: /"},
      // Values rewritten into the buffer land on their own attributes.
      {"<a x='&amp;' y='plain' z='a&#x41;\tb' w='&lt;'/>", "<a x=& y=plain z=aA b w=<></a>"},
      // The other quote and non-ASCII characters before a reference are kept with it.
      {"<a x=\"\xC3\xA9'&amp;b\" y='\xC3\xA9\"'/>", "<a x=\xC3\xA9'&b y=\xC3\xA9\"></a>"},
  };
  run_table(cases, std::size(cases));
}

TEST(XmlParser, EnforcesLimits) {
  const std::string too_complex =
      " This document is larger/more complex than allowed by the parser's configuration";
  // The longest name accepted; one more character fails at column 2, where the name starts.
  std::string name(262144, 'n');
  EXPECT_EQ(trace("<" + name + "/>"), "<" + name + "></" + name + ">");
  EXPECT_EQ(trace("<" + name + "n/>"), "!1:2" + too_complex);

  std::string attrs;
  // Exactly as many attributes as one tag may have, all with different names. One more is refused
  // at the '<' of the tag, not at the extra attribute.
  for (int i = 0; i < 65536; ++i) attrs += " a" + std::to_string(i) + "=''";
  const std::string many = "<a" + attrs + "/>";
  Parser ok(many);
  auto ev = ok.next();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->attributes.size(), 65536u);
  EXPECT_EQ(trace("<a" + attrs + " b=''/>"), "!1:1" + too_complex);
  std::string dup = attrs;
  // Renames the last attribute to a1, which the tag already has near its start. Comparing all
  // pairs would take about two billion steps; sorting brings the two together.
  dup.replace(dup.rfind(" a65535"), 7, " a1");
  EXPECT_EQ(trace("<a" + dup + "/>"), "!1:1 Attribute 'a1' is redefined");
}

TEST(XmlParser, RendersStartElements) {
  struct RenderCase {
    std::string_view doc;
    // Rendering describes the start tag read last, so the final event pulled has to be a start
    // tag.
    int events;  // how many events to pull before rendering
    std::string expected;
  };
  // These two bindings are in every rendering, declared or not, as is the empty prefix. Entries
  // are sorted by prefix, so p comes before this pair and z after it.
  static constexpr std::string_view kFixed =
      "\"xml\": \"http://www.w3.org/XML/1998/namespace\", \"xmlns\": "
      "\"http://www.w3.org/2000/xmlns/\"";
  // The second row renders the inner element, yet lists the bindings of the outer one, which are
  // still in scope. In the third, the quote in the namespace is escaped in the list of bindings
  // but not in the braces of the name.
  const RenderCase cases[] = {
      {"<a/>", 1, "StartElement(a, {\"\": \"\", " + std::string(kFixed) + "})"},
      {"<r xmlns:z='urn:z' xmlns='urn:d'><b x='1' z:y='a b'/></r>", 2,
       "StartElement({urn:d}b, {\"\": \"urn:d\", " + std::string(kFixed) +
           ", \"z\": \"urn:z\"}, [x -> 1, {urn:z}z:y -> a b])"},
      {"<r xmlns:p='u\"q'><p:b/></r>", 2,
       "StartElement({u\"q}p:b, {\"\": \"\", \"p\": \"u\\\"q\", " + std::string(kFixed) + "})"},
  };
  for (const RenderCase& c : cases) {
    Parser parser(c.doc);
    for (int i = 0; i < c.events; ++i) ASSERT_TRUE(parser.next().has_value());
    EXPECT_EQ(parser.render_start_element(), c.expected) << c.doc;
  }
}

TEST(XmlError, RendersDebugForm) {
  Parser parser("<a>\n  <b x='1' x='2'/></a>");
  ASSERT_TRUE(parser.next().has_value());
  auto ev = parser.next();
  ASSERT_FALSE(ev.has_value());
  // Position 2:3 is the '<' of the inner tag, after two blanks on the second line. The message is
  // quoted as a whole, while its own single quotes stay as they are.
  EXPECT_EQ(ev.error().debug(), "Error { pos: 2:3, kind: Syntax(\"Attribute 'x' is redefined\") }");
  // The error stays: pulling again gives it again.
  EXPECT_FALSE(parser.next().has_value());

  Parser ascii("<?xml version='1.0' encoding='ascii'?><a>\xC3\xA9</a>");
  auto io = ascii.next();
  // The start tag before the bad byte is still delivered; the error comes with the next pull.
  ASSERT_TRUE(io.has_value());
  io = ascii.next();
  ASSERT_FALSE(io.has_value());
  const auto* e = std::get_if<IoError>(&io.error().kind);
  // Stops the test when the error is of the other kind, since the pointer is dereferenced below.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, IoError::custom_message(ErrorKind::InvalidData, "char is not ASCII"));
  EXPECT_EQ(io.error().debug(), "Error { pos: 1:1, kind: Io(" + e->debug() + ") }");
}

}  // namespace
}  // namespace romaudit::xml
