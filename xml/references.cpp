/*
 * Decodes character references and resolves general entity references. A character reference is
 * appended to the output at once; for an entity, entity_name isolates the name and enter_entity
 * then looks it up and charges its size. The two expansion sums live in the entity table and carry
 * over between calls, so each expansion has to pass through enter_entity.
 */
#include "src/core/utf8.hpp"
#include "xml/impl.hpp"

namespace romaudit::xml {

using namespace detail;

namespace {

constexpr std::string_view kInEntity = "Unexpected token inside entity: ";

}  // namespace

bool Parser::Impl::char_reference(const char*& p, const char* end, std::string& out) {
  const char* start = p;
  const char* q = p + 2;
  const bool hex = q < end && *q == 'x';
  if (hex) ++q;
  const char* digits = q;
  std::uint32_t value = 0;
  bool overflow = false;
  while (q < end) {
    const char c = *q;
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = value * (hex ? 16u : 10u) + d;
    // Clamping to 0x110000 keeps the next multiplication within 32 bits. Without it
    // "&#x100000041;" would wrap round to 0x41 and pass as 'A'.
    if (value > 0x10FFFF) overflow = true, value = 0x110000;
    ++q;
  }
  if (q >= end) return cur.fail_eof(q);
  if (*q != ';') return cur.unexpected_char(q, end, kInEntity);
  const std::string written(start + 1, q);
  const char32_t c = value;
  // "&#;" has no digits and leaves value at 0, hence the separate test. The version declared in
  // the prolog selects the set of characters allowed.
  if (q == digits || overflow || !(cur.xml11 ? is_xml11_char(c) : is_xml_char(c)))
    return cur.fail(start, "Invalid numeric entity: " + written);
  append_utf8(out, c);
  p = q + 1;
  return true;
}

bool Parser::Impl::entity_name(const char*& p, const char* end, std::string_view& name) {
  const char* q = p + 1;
  if (q >= end) return cur.fail_eof(q);
  if (*q == ';') return cur.fail(p, "Encountered empty entity");
  if (!cur.starts_name(q, end)) return cur.unexpected_char(q, end, kInEntity);
  const char* e = cur.scan_name(q, end);
  if (e == nullptr) return false;
  if (e >= end) return cur.fail_eof(e);
  if (*e != ';') return cur.unexpected_char(e, end, kInEntity);
  name = std::string_view(q, static_cast<std::size_t>(e - q));
  p = e + 1;
  return true;
}

const Entity* Parser::Impl::enter_entity(const char* ref, std::string_view name,
                                         std::size_t depth) {
  const auto it = entities.general.find(name);
  if (it == entities.general.end()) {
    cur.fail(ref, "Undefined entity: " + std::string(name));
    return nullptr;
  }
  if (it->second.external) {
    cur.fail(ref, "Unexpected entity: " + std::string(name));
    return nullptr;
  }
  // A reference standing in the document itself is an outermost one and restarts expanded_now.
  // References inside replacement text add to it: a text of 10 characters that refers twice to one
  // of 5 brings it to 20. expanded_total is not reset here.
  if (cur.in_document(ref)) {
    cur.entity_ref = ref;
    entities.expanded_now = 0;
  }
  const std::size_t size = it->second.value.size();
  entities.expanded_now += size;
  entities.expanded_total += size;
  if (depth >= kMaxEntityDepth || entities.expanded_now > kMaxEntityChars ||
      entities.expanded_total > entities.budget) {
    cur.fail(ref, "Entity too big");
    return nullptr;
  }
  // Points at the map's own element, which unordered_map leaves in place when other entities are
  // added.
  return &it->second;
}

}  // namespace romaudit::xml
