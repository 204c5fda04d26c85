// ClrMamePro text catalogues: a tokenizer over the whole text and blocks read in one
// loop. Record levels are fixed (a block of games of items); any other block, however
// deep, is passed over with a depth counter.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "src/core/ascii.hpp"
#include "src/core/text.hpp"
#include "src/lib/input/catalogue/impl.hpp"

namespace romaudit::catalogue {

namespace {

// Bytes that end a bare word: ASCII white space and the other control characters.
constexpr std::array<bool, 256> kSeparator = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c <= 0x20; ++c) table[c] = true;
  table[0x7F] = true;
  return table;
}();

enum class Token : std::uint8_t { End, Open, Close, Word };

bool is(std::string_view word, std::string_view key) {
  return ascii::equals_ignoring_case(word, key);
}

class CmproReader {
 public:
  explicit CmproReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  std::expected<DatFile, CatalogueError> read() {
    for (;;) {
      auto token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      if (*token == Token::End) return records_.finish();
      if (*token != Token::Word) return std::unexpected(unexpected_token(*token, "a block's name"));
      const std::string_view keyword = word_;
      const char* opened = word_.data();
      token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      if (*token != Token::Open) {
        return std::unexpected(error_at(opened, "expected ( after " + quote_message(keyword)));
      }
      std::expected<void, CatalogueError> read;
      if (is(keyword, "game") || is(keyword, "machine") || is(keyword, "resource")) {
        read = read_game(opened);
      } else if (is(keyword, "clrmamepro") && !header_seen_) {
        header_seen_ = true;
        read = read_header(opened);
      } else {
        read = skip_block(opened);
      }
      if (!read) return std::unexpected(std::move(read.error()));
    }
  }

 private:
  // The next token; a word's text is left in word_.
  std::expected<Token, CatalogueError> next() {
    while (p_ < end_ && kSeparator[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_) return Token::End;
    const char c = *p_;
    if (c == '(' || c == ')') {
      ++p_;
      return c == '(' ? Token::Open : Token::Close;
    }
    if (c == '"') {
      const char* start = p_ + 1;
      const char* q = start;
      while (q < end_ && *q != '"' && *q != '\n') ++q;
      if (q == end_ || *q != '"')
        return std::unexpected(error_at(p_, "a quoted text is not closed on its line"));
      word_ = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return Token::Word;
    }
    const char* start = p_;
    while (p_ < end_ && !kSeparator[static_cast<unsigned char>(*p_)]) ++p_;
    word_ = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return Token::Word;
  }

  // Reads `key value` pairs up to the block's closing parenthesis, handing each to
  // pair(key, value) and each nested block to nested(key, opened), which reads or skips
  // it. A key right before the closing parenthesis has no value and is passed over.
  template <class Pair, class Nested>
  std::expected<void, CatalogueError> read_pairs(const char* opened, Pair&& pair, Nested&& nested) {
    for (;;) {
      auto token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      if (*token == Token::Close) return {};
      if (*token == Token::End) return std::unexpected(unclosed(opened));
      if (*token != Token::Word) return std::unexpected(unexpected_token(*token, "a key"));
      const std::string_view key = word_;
      if (pair.takes_no_value(key)) continue;
      token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      std::expected<void, CatalogueError> read;
      switch (*token) {
        case Token::Close:
          return {};
        case Token::End:
          return std::unexpected(unclosed(opened));
        case Token::Open:
          read = nested(key, key.data());
          break;
        case Token::Word:
          read = pair(key, word_);
          break;
      }
      if (!read) return read;
    }
  }

  struct NoFlags {
    static bool takes_no_value(std::string_view) { return false; }
  };

  std::expected<void, CatalogueError> read_header(const char* opened) {
    struct Header : NoFlags {
      Records& records;
      std::expected<void, CatalogueError> operator()(std::string_view key, std::string_view value) {
        if (is(key, "name") && !records.has_header_name()) records.set_header_name(value);
        if (is(key, "header") && !records.has_declared_header()) records.set_declared_header(value);
        return {};
      }
    } header{{}, records_};
    return read_pairs(opened, header,
                      [&](std::string_view, const char* inner) { return skip_block(inner); });
  }

  std::expected<void, CatalogueError> read_game(const char* opened) {
    records_.begin_game();
    struct GameFields : NoFlags {
      Records& records;
      std::expected<void, CatalogueError> operator()(std::string_view key, std::string_view value) {
        if (is(key, "name")) {
          records.set_name(value);
        } else if (is(key, "description")) {
          records.set_description(value);
        } else if (is(key, "cloneof")) {
          records.set_cloneof(value);
        } else if (is(key, "romof")) {
          records.set_romof(value);
        }
        return {};
      }
    } fields{{}, records_};
    auto read = read_pairs(opened, fields, [&](std::string_view key, const char* inner) {
      const bool rom = is(key, "rom");
      if (!rom && !is(key, "disk")) return skip_block(inner);
      return read_item(inner, rom);
    });
    if (!read) return read;
    records_.end_game();
    return {};
  }

  std::expected<void, CatalogueError> read_item(const char* opened, bool rom) {
    struct ItemFields {
      ItemTexts item;
      // Some files write a rom's flag without its key.
      bool takes_no_value(std::string_view key) {
        const DumpStatus status = parse_status(key);
        if (status == DumpStatus::Good) return false;
        item.status = status;
        return true;
      }
      std::expected<void, CatalogueError> operator()(std::string_view key, std::string_view value) {
        if (is(key, "name")) {
          item.name = value;
        } else if (is(key, "sha1")) {
          item.sha1 = value;
        } else if (is(key, "crc")) {
          item.crc = value;
        } else if (is(key, "size")) {
          item.size = value;
        } else if (is(key, "md5")) {
          item.md5 = value;
        } else if (is(key, "flags") || is(key, "status")) {
          if (const DumpStatus status = parse_status(value); status != DumpStatus::Good)
            item.status = status;
        }
        return {};
      }
    } fields;
    auto read = read_pairs(opened, fields,
                           [&](std::string_view, const char* inner) { return skip_block(inner); });
    if (!read) return read;
    auto added = rom ? records_.add_rom(fields.item) : records_.add_disk(fields.item);
    if (!added) return std::unexpected(error_at(opened, std::move(added.error().reason)));
    return {};
  }

  // Passes over the rest of a block whose opening parenthesis was just read.
  std::expected<void, CatalogueError> skip_block(const char* opened) {
    for (std::uint64_t depth = 1; depth > 0;) {
      auto token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      if (*token == Token::End) return std::unexpected(unclosed(opened));
      if (*token == Token::Open) ++depth;
      if (*token == Token::Close) --depth;
    }
    return {};
  }

  CatalogueError error_at(const char* at, std::string reason) const {
    const auto line = 1 + std::count(begin_, at, '\n');
    return CatalogueError{"line " + std::to_string(line) + ": " + std::move(reason)};
  }

  CatalogueError unclosed(const char* opened) const {
    return error_at(opened, "the block opened here is not closed");
  }

  CatalogueError unexpected_token(Token token, std::string_view expected) const {
    return error_at(p_ - 1, std::string("unexpected ") + (token == Token::Open ? "(" : ")") +
                                " where " + std::string(expected) + " belongs");
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string_view word_;
  Records records_;
  bool header_seen_ = false;
};

}  // namespace

std::expected<DatFile, CatalogueError> read_cmpro_catalogue(std::string_view utf8) {
  CmproReader reader(utf8);
  return reader.read();
}

}  // namespace romaudit::catalogue
