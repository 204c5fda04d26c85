// The catalogue's encodings, decoded to UTF-8 before anything else reads it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "src/core/ascii.hpp"
#include "src/core/text.hpp"
#include "src/core/utf8.hpp"
#include "src/lib/input/catalogue/impl.hpp"

namespace romaudit::catalogue {

namespace {

// windows-1252's bytes 0x80-0x9F; the five it leaves undefined keep their own code
// point, as web browsers decode them.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

CatalogueError error(std::string reason) {
  return CatalogueError{std::move(reason)};
}

// Appends to `out`; the lone-surrogate position it reports counts from the start of the file only
// because its caller has cut a two-byte mark off `bytes`.
std::expected<void, CatalogueError> append_utf16(std::string& out, std::string_view bytes,
                                                 bool big_endian) {
  // The lambda below reads `bytes[at + 1]` unchecked, which holds only for an even size.
  if (bytes.size() % 2 != 0) return std::unexpected(error("UTF-16 text of an odd number of bytes"));
  // One and a half times the input is the worst case: a two-byte unit gives at most three bytes of
  // UTF-8, and a four-byte surrogate pair gives four.
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Zero stands for "no partner", both when `c` is itself a low surrogate and when the text
      // ends after a high one, so the one range test below rejects every broken pair.
      const char32_t low = c <= 0xDBFF && at + 2 < bytes.size() ? unit(at + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        return std::unexpected(
            error("UTF-16 text with a lone surrogate at byte " + std::to_string(at + 2)));
      }
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low half; the loop's own step passes the high one.
      at += 2;
    }
    append_utf8(out, c);
  }
  return {};
}

enum class Declared { Utf8, Utf16, Windows1252, Other };

// Case is ignored. ASCII counts as UTF-8, being a subset of it.
Declared classify(std::string_view name) {
  for (const std::string_view utf8 : {"utf-8", "utf8", "us-ascii", "ascii"})
    if (ascii::equals_ignoring_case(name, utf8)) return Declared::Utf8;
  for (const std::string_view utf16 : {"utf-16", "utf16", "utf-16le", "utf-16be"})
    if (ascii::equals_ignoring_case(name, utf16)) return Declared::Utf16;
  for (const std::string_view single :
       {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "windows-1252", "cp1252"})
    if (ascii::equals_ignoring_case(name, single)) return Declared::Windows1252;
  return Declared::Other;
}

constexpr bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the XML declaration's encoding value lies, [begin, end); begin == end when the
// document declares none. A declaration the parser would refuse is left to it.
std::pair<std::size_t, std::size_t> declared_encoding(std::string_view text) {
  // The white space test keeps out other instructions whose names merely begin this way, such as
  // `<?xml-stylesheet`.
  if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !is_xml_space(text[5])) return {0, 0};
  const std::size_t close = text.find("?>");
  if (close == std::string_view::npos) return {0, 0};
  // Cutting at the first `?>` keeps an "encoding" in the document's body from being found.
  const std::string_view declaration = text.substr(0, close);
  const std::size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {0, 0};
  std::size_t at = key + 8;
  while (at < declaration.size() && is_xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return {0, 0};
  ++at;
  while (at < declaration.size() && is_xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
    return {0, 0};
  const std::size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return {0, 0};
  // In `<?xml version="1.0" encoding="latin1"?>` the key is at 20 and the quote at 29, giving [30,
  // 36). An empty value gives begin == end too, and so counts as none declared.
  return {at + 1, end};
}

}  // namespace

// Keeps what `out` already holds, which xml_as_utf8 relies on when it has put the rewritten
// declaration there first.
void append_windows_1252(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 8);
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x80) {
      out.push_back(byte);
    } else {
      // From 0xA0 up the byte is its own code point (0xE9 is U+00E9); below that the table
      // decides, as 0x80 becomes U+20AC.
      append_utf8(out, b < 0xA0 ? static_cast<char32_t>(kHighControls[b - 0x80]) : char32_t{b});
    }
  }
}

// The result views either `bytes` or `storage`, so both must outlive it and `storage` must stay
// unchanged while the text is in use.
std::expected<Decoded, CatalogueError> decode_by_mark(std::string_view bytes,
                                                      std::string& storage) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Decoded{bytes.substr(3), true};
  const bool little = bytes.starts_with("\xFF\xFE");
  if (little || bytes.starts_with("\xFE\xFF")) {
    storage.clear();
    auto decoded = append_utf16(storage, bytes.substr(2), !little);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return Decoded{storage, true};
  }
  return Decoded{bytes, false};
}

// `decoded.text` may itself view `storage`, and so may the result.
std::expected<std::string_view, CatalogueError> xml_as_utf8(Decoded decoded, std::string& storage) {
  const std::string_view text = decoded.text;
  const auto [begin, end] = declared_encoding(text);
  const std::string_view name = text.substr(begin, end - begin);
  const Declared declared = begin == end ? Declared::Utf8 : classify(name);
  if (declared == Declared::Other)
    return std::unexpected(error("unsupported encoding " + quote_message(name)));
  if (declared == Declared::Utf16 && !decoded.by_mark)
    return std::unexpected(error("UTF-16 declared without a byte order mark"));
  // A byte order mark has said what the text is, whatever encoding is declared.
  if ((declared == Declared::Utf8 || decoded.by_mark) && !is_valid_utf8(text))
    return std::unexpected(error("the catalogue is not valid UTF-8"));
  if (declared == Declared::Utf8) return text;
  // The declaration is made to say UTF-8, and the text after it is decoded when no mark
  // said it was UTF-8 already.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  out.append(text.substr(0, begin)).append("UTF-8");
  if (decoded.by_mark) {
    out.append(text.substr(end));
  } else {
    append_windows_1252(out, text.substr(end));
  }
  // Replaced only now, after the last read of `text`, which may point into the old contents.
  storage = std::move(out);
  return std::string_view(storage);
}

// Pure ASCII passes the check and is returned uncopied; one invalid sequence makes the whole text
// windows-1252.
std::string_view text_as_utf8(Decoded decoded, std::string& storage) {
  if (decoded.by_mark || is_valid_utf8(decoded.text)) return decoded.text;
  std::string out;
  append_windows_1252(out, decoded.text);
  storage = std::move(out);
  return storage;
}

}  // namespace romaudit::catalogue
