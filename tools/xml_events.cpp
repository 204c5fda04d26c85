// Writes every event the XML parser gives for a set of documents, and the error it ends
// with, one line each: tools/xml_compare.sh builds this against two versions of xml/
// and compares what they write, byte for byte.
//
//   xml_events <file>...
//
// Each file is read whole, then every prefix of it (for files of at most 4 KiB) and
// 64 mutations of it (bytes replaced, dropped, doubled or markup pasted in, from a seed
// fixed per file) are read as documents of their own.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mutate.hpp"
#include "xml/xml.hpp"

namespace {

using romaudit::xml::EventType;

void append_name(std::string& out, const romaudit::xml::QName& name) {
  out.append(name.prefix).append(":").append(name.local).append("{").append(name.namespace_uri);
  out += '}';
}

// Text with line feeds and backslashes escaped, so that one event stays one line.
void append_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
}

void dump(std::string_view doc, std::string& out) {
  romaudit::xml::Parser parser(doc);
  romaudit::xml::Event ev;
  for (std::size_t events = 0;; ++events) {
    if (!parser.next(ev)) {
      out += "error ";
      append_text(out, parser.error().debug());
      out += '\n';
      return;
    }
    switch (ev.type) {
      case EventType::StartElement:
        out += "start ";
        append_name(out, ev.name);
        for (const auto& a : ev.attributes) {
          out += ' ';
          append_name(out, a.name);
          out += '=';
          append_text(out, a.value);
        }
        out += " | ";
        append_text(out, parser.render_start_element());
        break;
      case EventType::EndElement:
        out += "end ";
        append_name(out, ev.name);
        break;
      case EventType::Text:
        out += "text ";
        append_text(out, ev.text);
        break;
      case EventType::EndDocument:
        out += "done\n";
        return;
    }
    out += '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> pastes = {
      "<a>",       "</a>", "<!--",  "-->",
      "<![CDATA[", "]]>",  "&amp;", "&#x1F600;",
      "&e;",       "\xC3", "\r",    "<?x ?>",
      "\"",        "'",    "=",     "<!DOCTYPE a [<!ENTITY e 'x'>]>"};
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    out.clear();
    out.append("== ").append(argv[i]).append("\n");
    dump(doc, out);
    if (doc.size() <= 4096) {
      for (std::size_t n = 0; n < doc.size(); ++n) {
        out.append("-- prefix ").append(std::to_string(n)).append("\n");
        dump(std::string_view(doc).substr(0, n), out);
      }
    }
    std::mt19937 rng(static_cast<std::uint32_t>(doc.size() * 2654435761u + 12345u));
    for (int m = 0; m < 64 && !doc.empty(); ++m) {
      const std::string text = romaudit::mutate(doc, rng, pastes);
      out.append("-- mutation ").append(std::to_string(m)).append("\n");
      dump(text, out);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
