/*
 * Reads what comes before the root element's content: an optional XML declaration, then comments,
 * processing instructions and at most one document type declaration in a loop that ends with the
 * root's start tag. The readers take the position by reference and those defined here move it only
 * on success. The declaration also sets the cursor's version and encoding flags, and may cause the
 * document to be re-encoded, so it has to be handled before anything after it is read.
 */
#include "src/core/ascii.hpp"
#include "xml/impl.hpp"

namespace romaudit::xml {

using namespace detail;

namespace {

// A processing instruction (the XML declaration included) that goes wrong at `at`, its
// target's name starting at `name`.
bool pi_unexpected(Cursor& cur, const char* name, const char* at, const char* end) {
  // `at` must not lie before `name`: the message quotes everything between them, so "<?a?b?>"
  // failing at its first '?' is quoted as "<?a" followed by the token found there.
  return cur.fail(at, "Unexpected token inside processing instruction: <?" + std::string(name, at) +
                          cur.token_name(at, end));
}

}  // namespace

bool Parser::Impl::prolog() {
  Source& s = sources[0];
  const char* p = s.p;
  const char* end = s.end;
  // The byte after "<?xml" is tested so that a target such as "xml-stylesheet" is left to
  // processing_instruction.
  if (starts_with(p, end, "<?xml") && p + 5 < end && (is_space(p[5]) || p[5] == '?')) {
    if (!xml_declaration(p, end)) return false;
    // Re-encoding replaces sources[0], so the old end may point into a text that is gone; p was
    // already updated through the reference.
    end = sources[0].end;
  }
  bool seen_doctype = false;
  for (;;) {
    p = skip_space(p, end);
    if (p >= end) return cur.fail(p, "Unexpected end of stream: no root element found");
    if (*p != '<')
      return cur.fail(p,
                      "Unexpected characters outside the root element: " + cur.token_name(p, end));
    if (p + 1 >= end) return cur.fail_eof(p + 1);
    const char c = p[1];
    if (c == '?') {
      if (!processing_instruction(p, end)) return false;
    } else if (c == '!') {
      if (starts_with(p, end, "<!--")) {
        if (!comment(p, end)) return false;
      } else if (starts_with(p, end, "<!DOCTYPE") && !seen_doctype) {
        // Set before the declaration is read; a second one fails the condition above and ends as
        // an unexpected token.
        seen_doctype = true;
        if (!doctype(p, end)) return false;
      } else {
        return cur.unexpected(p, end);
      }
    } else if (c == '/') {
      return cur.unexpected(p, end);
    } else {
      if (!start_tag(p, end)) return false;
      // Content reading resumes from the source, not from the local p, so the position after the
      // root's tag has to be stored.
      sources[0].p = p;
      return true;
    }
  }
}

// ---- the XML declaration --------------------------------------------------------------

bool Parser::Impl::xml_declaration(const char*& p, const char* end) {
  const char* start = p;
  const char* q = p + 5;
  int stage = 0;  // 0: version expected; 1: encoding or standalone; 2: standalone; 3: end
  auto pi_error = [&](const char* at) { return pi_unexpected(cur, start + 2, at, end); };
  for (;;) {
    const char* before = q;
    q = skip_space(q, end);
    if (q >= end) return cur.fail_eof(q);
    if (starts_with(q, end, "?>")) {
      if (stage == 0) return pi_error(q);
      p = q + 2;
      break;
    }
    // White space must separate the parts: in version="1.0"encoding="utf-8" nothing is skipped
    // before "encoding", so q still equals `before` and the declaration is refused.
    if (q == before || !cur.starts_name(q, end)) return pi_error(q);
    const char* ne = cur.scan_name(q, end);
    if (ne == nullptr) return false;
    const std::string_view name(q, static_cast<std::size_t>(ne - q));
    // The stage makes order and uniqueness one test. After version (stage 1) a standalone moves to
    // stage 3, where no name is accepted, so a later encoding or a repeated standalone is refused.
    int kind = -1;
    if (name == "version" && stage == 0) kind = 0;
    if (name == "encoding" && stage == 1) kind = 1;
    if (name == "standalone" && (stage == 1 || stage == 2)) kind = 2;
    if (kind < 0)
      return cur.fail(q, "Unexpected name inside XML declaration: " + std::string(name));
    q = skip_space(ne, end);
    if (q >= end) return cur.fail_eof(q);
    if (*q != '=') return pi_error(q);
    q = skip_space(q + 1, end);
    if (q >= end) return cur.fail_eof(q);
    if (*q != '"' && *q != '\'') return pi_error(q);
    const char quote = *q;
    const char* vs = q + 1;
    const char* ve = vs;
    while (ve < end && *ve != quote && *ve != '<' && *ve != '>') ++ve;
    if (ve >= end) return cur.fail_eof(ve);
    // The scan also stops at '<' and '>', so a missing closing quote is reported near the
    // declaration instead of swallowing the markup that follows.
    if (*ve != quote) return pi_error(ve);
    const std::string_view value(vs, static_cast<std::size_t>(ve - vs));
    if (!cur.check_run(vs, ve)) return false;
    if (kind == 0) {
      if (value == "1.1") {
        cur.xml11 = true;
      } else if (value != "1.0") {
        return cur.fail(vs, "Invalid XML version: " + std::string(value));
      }
      stage = 1;
    } else if (kind == 1) {
      if (!declare_encoding(vs, value)) return false;
      stage = 2;
    } else {
      if (value != "yes" && value != "no")
        return cur.fail(vs, "Invalid standalone declaration value: " + std::string(value));
      stage = 3;
    }
    q = ve + 1;
  }
  // Conversion waits until the whole declaration is read, because q, vs and ve point into the text
  // being replaced. The position is carried across as an offset, and both p and the source are
  // rebuilt from the new buffer.
  if (cur.latin1_pending) {
    const std::size_t head = static_cast<std::size_t>(p - cur.doc.data());
    cur.reencode_latin1(head);
    p = cur.doc.data() + head;
    sources[0] = {p, cur.doc.data() + cur.doc.size(), 0};
  }
  return true;
}

bool Parser::Impl::declare_encoding(const char* at, std::string_view name) {
  auto mismatch = [&](std::string_view declared) {
    return cur.fail(at, "Declared encoding " + std::string(declared) + ", but uses UTF-8");
  };
  if (ascii::equals_ignoring_case(name, "utf-8") || ascii::equals_ignoring_case(name, "utf8"))
    return true;
  if (ascii::equals_ignoring_case(name, "iso-8859-1") ||
      ascii::equals_ignoring_case(name, "latin1")) {
    // A byte order mark has already settled the encoding as UTF-8, so a declaration of another one
    // contradicts it.
    if (cur.bom) return mismatch("ISO-8859-1");
    cur.latin1_pending = true;
    return true;
  }
  if (ascii::equals_ignoring_case(name, "ascii") || ascii::equals_ignoring_case(name, "us-ascii")) {
    if (cur.bom) return mismatch("US-ASCII");
    cur.ascii_only = true;
    return true;
  }
  // Refused with or without a mark: the declaration was matched byte by byte, which UTF-16 text
  // would not have allowed.
  if (ascii::equals_ignoring_case(name, "utf-16") || ascii::equals_ignoring_case(name, "utf16"))
    return mismatch("UTF-16");
  return cur.fail(at, "Unsupported encoding: " + std::string(name));
}

// ---- comments and processing instructions ---------------------------------------------

bool Parser::Impl::comment(const char*& p, const char* end) {
  const char* q = p + 4;
  for (;;) {
    const void* hit = std::memchr(q, '-', static_cast<std::size_t>(end - q));
    if (hit == nullptr) {
      // Characters are checked before the missing end is reported, so a forbidden character
      // earlier in the comment is the error given.
      if (!cur.check_run(p + 4, end)) return false;
      return cur.fail_eof(end);
    }
    const char* d = static_cast<const char*>(hit);
    // The first "--" must be the end. "<!---->" is an empty comment, with d at offset 4 and p
    // moved to 7, while "<!--a--->" fails because the third character from d is '-', not '>'.
    if (d + 1 < end && d[1] == '-') {
      if (!cur.check_run(p + 4, d)) return false;
      if (d + 2 >= end) return cur.fail_eof(d + 2);
      if (d[2] != '>')
        return cur.fail(d, "Unexpected token '--' before '" + cur.char_at(d + 2, end) + "'");
      p = d + 3;
      return true;
    }
    q = d + 1;
  }
}

bool Parser::Impl::processing_instruction(const char*& p, const char* end) {
  const char* start = p;
  const char* q = p + 2;
  if (!cur.starts_name(q, end)) {
    if (q >= end) return cur.fail_eof(q);
    return cur.fail(q, "Encountered processing instruction without a name");
  }
  const char* e = cur.scan_name(q, end);
  if (e == nullptr) return false;
  const std::string_view name(q, static_cast<std::size_t>(e - q));
  // Matches the whole name in any letter case. A declaration in its proper place was consumed by
  // prolog, so one arriving here is misplaced or malformed.
  if (ascii::equals_ignoring_case(name, "xml"))
    return cur.fail(start,
                    "Invalid processing instruction: <?" + std::string(name) +
                        " - \"<?xml\"-like PI is only valid at the beginning of the document");
  if (e >= end) return cur.fail_eof(e);
  if (starts_with(e, end, "?>")) {
    p = e + 2;
    return true;
  }
  if (!is_space(*e)) return pi_unexpected(cur, q, e, end);
  const char* body = e;
  for (;;) {
    const void* hit = std::memchr(body, '?', static_cast<std::size_t>(end - body));
    if (hit == nullptr) {
      if (!cur.check_run(e, end)) return false;
      return cur.fail_eof(end);
    }
    const char* m = static_cast<const char*>(hit);
    if (m + 1 < end && m[1] == '>') {
      if (!cur.check_run(e, m)) return false;
      p = m + 2;
      return true;
    }
    body = m + 1;
  }
}

}  // namespace romaudit::xml
