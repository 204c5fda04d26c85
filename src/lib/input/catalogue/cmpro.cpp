// ClrMamePro text catalogues: a tokenizer over the whole text and blocks read in one
// loop. Record levels are fixed (a block of games of items); any other block, however
// deep, is passed over with a depth counter.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "src/core/ascii.hpp"
#include "src/core/text.hpp"
#include "src/lib/input/catalogue/impl.hpp"

namespace romaudit::catalogue {

namespace {

// White space and the other control characters separate tokens.
constexpr bool is_separator(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Bad: the text cannot be read on (the reason is kept by the reader).
enum class Token : std::uint8_t { End, Open, Close, Word, Bad };

bool is(std::string_view word, std::string_view key) {
  return ascii::equals_ignoring_case(word, key);
}

class CmproReader {
 public:
  explicit CmproReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  std::expected<DatFile, CatalogueError> read() {
    if (!read_blocks()) return std::unexpected(std::move(error_));
    return records_.finish();
  }

 private:
  // Every step below returns false once the text cannot be read on, the reason left in
  // error_.
  bool read_blocks() {
    for (;;) {
      Token token = next();
      if (token == Token::End) return true;
      if (token != Token::Word) return fail(token, "a block's name");
      const std::string_view keyword = word_;
      const char* opened = word_.data();
      token = next();
      if (token != Token::Open) {
        if (token == Token::Bad) return false;
        error_ = error_at(opened, "expected ( after " + quote_message(keyword));
        return false;
      }
      bool read = false;
      if (is(keyword, "game") || is(keyword, "machine") || is(keyword, "resource")) {
        read = read_game(opened);
      } else if (is(keyword, "clrmamepro") && !header_seen_) {
        header_seen_ = true;
        read = read_header(opened);
      } else {
        read = skip_block(opened);
      }
      if (!read) return false;
    }
  }

  // The next token; a word's text is left in word_.
  Token next() {
    while (p_ < end_ && is_separator(*p_)) ++p_;
    if (p_ == end_) return Token::End;
    const char c = *p_;
    if (c == '(' || c == ')') {
      ++p_;
      return c == '(' ? Token::Open : Token::Close;
    }
    if (c == '"') {
      const char* start = p_ + 1;
      const auto* quote =
          static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end_ - start)));
      const std::size_t length = quote == nullptr ? 0 : static_cast<std::size_t>(quote - start);
      if (quote == nullptr || std::memchr(start, '\n', length) != nullptr) {
        error_ = error_at(p_, "a quoted text is not closed on its line");
        return Token::Bad;
      }
      word_ = std::string_view(start, length);
      p_ = quote + 1;
      return Token::Word;
    }
    const char* start = p_;
    p_ = word_end(p_ + 1);
    word_ = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return Token::Word;
  }

  // The end of a bare word from `p` on: eight bytes at a time (digests are most of the
  // words), looking for a byte below 0x21 with the usual carry trick; the lowest flag
  // it raises is exact.
  const char* word_end(const char* p) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    while (end_ - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      if (const std::uint64_t hit = (x - kOnes * 0x21) & ~x & kHigh; hit != 0) {
        if constexpr (std::endian::native == std::endian::little)
          return p + std::countr_zero(hit) / 8;
        break;
      }
      p += 8;
    }
    while (p < end_ && !is_separator(*p)) ++p;
    return p;
  }

  // Reads `key value` pairs up to the block's closing parenthesis, handing each to
  // pair(key, value) and each nested block to nested(key, opened), which reads or skips
  // it. A key right before the closing parenthesis has no value and is passed over.
  template <class Pair, class Nested>
  bool read_pairs(const char* opened, Pair& pair, Nested&& nested) {
    for (;;) {
      Token token = next();
      if (token == Token::Close) return true;
      if (token != Token::Word) return fail(token, "a key", opened);
      const std::string_view key = word_;
      if (pair.takes_no_value(key)) continue;
      token = next();
      switch (token) {
        case Token::Close:
          return true;
        case Token::Open:
          if (!nested(key, key.data())) return false;
          break;
        case Token::Word:
          pair(key, word_);
          break;
        default:
          return fail(token, "a value", opened);
      }
    }
  }

  struct NoFlags {
    static bool takes_no_value(std::string_view) { return false; }
  };

  bool read_header(const char* opened) {
    struct Header : NoFlags {
      Records& records;
      void operator()(std::string_view key, std::string_view value) {
        if (is(key, "name") && !records.has_header_name()) records.set_header_name(value);
        if (is(key, "header") && !records.has_declared_header()) records.set_declared_header(value);
      }
    } header{{}, records_};
    return read_pairs(opened, header,
                      [&](std::string_view, const char* inner) { return skip_block(inner); });
  }

  bool read_game(const char* opened) {
    records_.begin_game();
    struct GameFields : NoFlags {
      Records& records;
      void operator()(std::string_view key, std::string_view value) {
        if (is(key, "name")) {
          records.set_name(value);
        } else if (is(key, "description")) {
          records.set_description(value);
        } else if (is(key, "cloneof")) {
          records.set_cloneof(value);
        } else if (is(key, "romof")) {
          records.set_romof(value);
        }
      }
    } fields{{}, records_};
    const bool read = read_pairs(opened, fields, [&](std::string_view key, const char* inner) {
      const bool rom = is(key, "rom");
      if (!rom && !is(key, "disk")) return skip_block(inner);
      return read_item(inner, rom);
    });
    if (read) records_.end_game();
    return read;
  }

  bool read_item(const char* opened, bool rom) {
    struct ItemFields {
      ItemTexts item;
      // Some files write a rom's flag without its key.
      bool takes_no_value(std::string_view key) {
        if (key.size() < 6) return false;  // the common keys, at once
        const DumpStatus status = parse_status(key);
        if (status == DumpStatus::Good) return false;
        item.status = status;
        return true;
      }
      void operator()(std::string_view key, std::string_view value) { item.set(key, value); }
    } fields;
    if (!read_pairs(opened, fields,
                    [&](std::string_view, const char* inner) { return skip_block(inner); }))
      return false;
    auto added = rom ? records_.add_rom(fields.item) : records_.add_disk(fields.item);
    if (added) return true;
    error_ = error_at(opened, std::move(added.error().reason));
    return false;
  }

  // Passes over the rest of a block whose opening parenthesis was just read.
  bool skip_block(const char* opened) {
    for (std::uint64_t depth = 1; depth > 0;) {
      const Token token = next();
      if (token == Token::Open) {
        ++depth;
      } else if (token == Token::Close) {
        --depth;
      } else if (token != Token::Word) {
        return fail(token, "", opened);
      }
    }
    return true;
  }

  // The reason for a token that does not belong where it stands: the tokenizer's own,
  // the end inside the block opened at `opened`, or a parenthesis in place of `expected`.
  bool fail(Token token, std::string_view expected, const char* opened = nullptr) {
    if (token == Token::Bad) return false;
    if (token == Token::End) {
      error_ = error_at(opened, "the block opened here is not closed");
    } else {
      error_ = error_at(p_ - 1, std::string("unexpected ") + (token == Token::Open ? "(" : ")") +
                                    " where " + std::string(expected) + " belongs");
    }
    return false;
  }

  CatalogueError error_at(const char* at, std::string reason) const {
    const auto line = 1 + std::count(begin_, at, '\n');
    return CatalogueError{"line " + std::to_string(line) + ": " + std::move(reason)};
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string_view word_;
  Records records_;
  CatalogueError error_;
  bool header_seen_ = false;
};

}  // namespace

std::expected<DatFile, CatalogueError> read_cmpro_catalogue(std::string_view utf8) {
  CmproReader reader(utf8);
  return reader.read();
}

}  // namespace romaudit::catalogue
