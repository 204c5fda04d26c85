#include "src/lib/input/dat/mod.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "src/core/text.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// The two fixed token texts of UnexpectedToken: what a text field's element may hold
// where markup was met instead.
constexpr std::string_view kExpectedText = "Text";
constexpr std::string_view kExpectedEnd = "EndElement";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// One field of a record: its name, and where its value goes. A text field is a
// string member; a list field is a vector member of the child record type. Each
// record's slot type lists only the kinds of member it has.
template <class... Members>
struct Field {
  std::string_view name;
  std::variant<Members...> slot;
};

template <class R, class Member>
constexpr bool is_text_member = std::is_same_v<Member, std::string_view R::*>;

// Each record's fields, in field order (which is the order missing fields are reported).
template <class R>
struct Schema;

template <>
struct Schema<Rom> {
  static constexpr std::array<Field<std::string_view Rom::*>, 2> fields{
      {{"name", &Rom::name}, {"sha1", &Rom::sha1}}};
};
template <>
struct Schema<Game> {
  static constexpr std::array<Field<std::string_view Game::*, std::vector<Rom> Game::*>, 2> fields{
      {{"name", &Game::name}, {"rom", &Game::rom}}};
};
template <>
struct Schema<DatFile> {
  static constexpr std::array<Field<std::vector<Game> DatFile::*>, 1> fields{
      {{"game", &DatFile::game}}};
};

template <class R>
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < Schema<R>::fields.size(); ++i) {
    if (Schema<R>::fields[i].name == key) return i;
  }
  return std::nullopt;
}

DatError custom(std::string message) {
  return DatError{DatError::Custom{std::move(message)}};
}

DatError duplicate_field(std::string_view key) {
  return custom("duplicate field `" + std::string(key) + "`");
}

// A well-formed document cannot end inside an element; should the parser ever report
// that, the reader still refuses the document rather than return partial records.
DatError truncated() {
  return DatError{DatError::Syntax{
      xml::XmlError{{}, "Unexpected end of stream: still inside the root element"}}};
}

// Maps parser events onto records by field name. Record nesting is fixed by the
// schema (three levels); unknown elements are skipped with a depth counter, so
// document depth never reaches the call stack.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : parser_(text) {}

  std::expected<DatFile, DatError> read_root() {
    auto dat = read_root_records();
    if (dat) dat->texts = std::move(texts_);
    return dat;
  }

 private:
  std::expected<DatFile, DatError> read_root_records() {
    const xml::Event* ev = next();
    if (ev == nullptr) return std::unexpected(failure());
    if (ev->type != xml::EventType::StartElement) {
      return std::unexpected(DatError{
          DatError::Syntax{xml::XmlError{{}, "Unexpected end of stream: no root element found"}}});
    }
    // Returns at the root's end tag: nothing after it is ever asked for.
    return read_record<DatFile>(ev->attributes);
  }

  // The next event, filled in place; nullptr after the parser failed (see failure()).
  const xml::Event* next() {
    if (replay_) {
      replay_ = false;
      return &event_;
    }
    return parser_.next(event_) ? &event_ : nullptr;
  }

  DatError failure() const { return DatError{DatError::Syntax{parser_.error()}}; }

  // Reads the element whose start tag carried these attributes, up to and including
  // its end tag. The attributes are consumed before the parser is asked for more.
  template <class R>
  std::expected<R, DatError> read_record(std::span<const xml::Attribute> attributes) {
    constexpr auto& fields = Schema<R>::fields;
    R record{};
    std::array<bool, fields.size()> seen{};

    for (const auto& attribute : attributes) {
      auto i = field_index<R>(attribute.name.local);
      if (!i) continue;
      if (seen[*i]) return std::unexpected(duplicate_field(attribute.name.local));
      seen[*i] = true;
      auto stored = std::visit(
          [&](auto member) -> std::expected<void, DatError> {
            if constexpr (is_text_member<R, decltype(member)>) {
              record.*member = texts_.store(attribute.value);
              return {};
            } else {
              return std::unexpected(custom("invalid type: string " +
                                            quote_message(attribute.value) +
                                            ", expected a sequence"));
            }
          },
          fields[*i].slot);
      if (!stored) return std::unexpected(std::move(stored.error()));
    }

    for (bool open = true; open;) {
      const xml::Event* ev = next();
      if (ev == nullptr) return std::unexpected(failure());
      switch (ev->type) {
        case xml::EventType::EndElement:
          open = false;
          break;
        case xml::EventType::Text:
          break;  // text directly inside a record matches no field
        case xml::EventType::EndDocument:
          return std::unexpected(truncated());
        case xml::EventType::StartElement: {
          auto i = field_index<R>(ev->name.local);
          if (!i) {
            if (auto skipped = skip_element(); !skipped) {
              return std::unexpected(std::move(skipped.error()));
            }
            break;
          }
          if (seen[*i]) return std::unexpected(duplicate_field(ev->name.local));
          seen[*i] = true;
          const auto field_name = fields[*i].name;
          const auto child_attributes = ev->attributes;
          auto stored = std::visit(
              [&](auto member) -> std::expected<void, DatError> {
                if constexpr (is_text_member<R, decltype(member)>) {
                  auto text = read_text();
                  if (!text) return std::unexpected(std::move(text.error()));
                  record.*member = *text;
                  return {};
                } else {
                  return read_list(record.*member, field_name, child_attributes);
                }
              },
              fields[*i].slot);
          if (!stored) return std::unexpected(std::move(stored.error()));
          break;
        }
      }
    }

    for (std::size_t i = 0; i < fields.size(); ++i) {
      const bool text = std::visit([](auto member) { return is_text_member<R, decltype(member)>; },
                                   fields[i].slot);
      if (!seen[i] && text) {
        return std::unexpected(custom("missing field `" + std::string(fields[i].name) + "`"));
      }
    }
    return record;
  }

  // A list is read in one go: the element just met, then every following sibling of
  // the same name, with text in between ignored. Anything else ends the list and is
  // left for the enclosing record.
  template <class T>
  std::expected<void, DatError> read_list(std::vector<T>& list, std::string_view name,
                                          std::span<const xml::Attribute> attributes) {
    if constexpr (std::is_same_v<T, Rom>) {
      // A game's roms are gathered in one reused vector and copied out at their exact
      // count: one allocation per game rather than one per doubling.
      rom_scratch_.clear();
      auto read = read_items(rom_scratch_, name, attributes);
      if (!read) return read;
      list.assign(rom_scratch_.begin(), rom_scratch_.end());
      return {};
    } else {
      return read_items(list, name, attributes);
    }
  }

  template <class T>
  std::expected<void, DatError> read_items(std::vector<T>& list, std::string_view name,
                                           std::span<const xml::Attribute> attributes) {
    for (;;) {
      auto item = read_record<T>(attributes);
      if (!item) return std::unexpected(std::move(item.error()));
      list.push_back(std::move(*item));
      for (;;) {
        const xml::Event* ev = next();
        if (ev == nullptr) return std::unexpected(failure());
        if (ev->type == xml::EventType::Text) continue;
        if (ev->type == xml::EventType::StartElement && ev->name.local == name) {
          attributes = ev->attributes;
          break;
        }
        replay_ = true;  // the event that ended the list is the enclosing record's
        return {};
      }
    }
  }

  // The content of a text field's element: empty, or one text, then the end tag. The
  // parser hands out a run of text as one non-empty event, always followed by a tag.
  // The text is kept in the arena at once: the parser's views last one event.
  std::expected<std::string_view, DatError> read_text() {
    std::string_view value;
    for (;;) {
      const xml::Event* ev = next();
      if (ev == nullptr) return std::unexpected(failure());
      switch (ev->type) {
        case xml::EventType::EndElement:
          return value;
        case xml::EventType::Text:
          value = texts_.store(ev->text);
          break;
        case xml::EventType::StartElement:
          return std::unexpected(DatError{
              DatError::UnexpectedToken{std::string(value.empty() ? kExpectedText : kExpectedEnd),
                                        parser_.render_start_element()}});
        case xml::EventType::EndDocument:
          return std::unexpected(truncated());
      }
    }
  }

  // Consumes an element whose start tag was just read, with everything inside it.
  std::expected<void, DatError> skip_element() {
    for (std::uint64_t depth = 1; depth > 0;) {
      const xml::Event* ev = next();
      if (ev == nullptr) return std::unexpected(failure());
      switch (ev->type) {
        case xml::EventType::StartElement:
          ++depth;
          break;
        case xml::EventType::EndElement:
          --depth;
          break;
        case xml::EventType::Text:
          break;
        case xml::EventType::EndDocument:
          return std::unexpected(truncated());
      }
    }
    return {};
  }

  xml::Parser parser_;
  TextArena texts_;  // moved into the DatFile once it is complete
  std::vector<Rom> rom_scratch_;
  // The current event. When it ended a list it is handed out once more: its views stay
  // valid because the parser is not asked for anything until then.
  xml::Event event_;
  bool replay_ = false;
};

// Blocks are this large, unless one text needs more; a text of at least a quarter of
// it gets a block of its own, so little of any block is left unused.
constexpr std::size_t kArenaBlock = std::size_t{1} << 20;

DatError out_of_memory() {
  return DatError{DatError::Io{IoError::from_kind(ErrorKind::OutOfMemory)}};
}

}  // namespace

TextArena::TextArena(TextArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)) {}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
  }
  return *this;
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    if (text.size() >= kArenaBlock / 4) {
      // The current block stays current: free_ does not depend on the blocks' order.
      auto& own = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(own.get(), text.data(), text.size());
      return {own.get(), text.size()};
    }
    free_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(kArenaBlock)).get();
    left_ = kArenaBlock;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

std::string DatError::debug() const {
  return std::visit(
      Overloaded{
          [](const UnexpectedToken& e) {
            return "UnexpectedToken { token: " + quote_message(e.token) +
                   ", found: " + quote_message(e.found) + " }";
          },
          [](const Custom& e) { return "Custom { field: " + quote_message(e.field) + " }"; },
          [](const Io& e) { return "Io { source: " + e.source.debug() + " }"; },
          [](const Syntax& e) { return "Syntax { source: " + e.source.debug() + " }"; },
      },
      value);
}

std::expected<DatFile, DatError> read_dat_file(std::string_view path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::unexpected(DatError{DatError::Io{std::move(bytes.error())}});
  // The text is released on return, success or failure.
  return parse_dat_text(*bytes);
}

std::expected<DatFile, DatError> parse_dat_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) {
    return std::unexpected(DatError{DatError::Io{
        IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8")}});
  }
  try {
    RecordReader reader(bytes);
    return reader.read_root();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

// ---- catalogue index -------------------------------------------------------------

std::string DigestTextError::debug() const {
  return std::visit(
      Overloaded{
          [](const InvalidHexCharacter& e) {
            return "InvalidHexCharacter { c: " + char_literal(e.c) +
                   ", index: " + std::to_string(e.index) + " }";
          },
          [](const OddLength&) { return std::string("OddLength"); },
          [](const InvalidStringLength&) { return std::string("InvalidStringLength"); },
      },
      value);
}

namespace {

// The value of each hexadecimal digit, 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    table[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return table;
}();

}  // namespace

std::expected<Sha1Digest, DigestTextError> decode_sha1_text(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(DigestTextError{DigestTextError::OddLength{}});
  Sha1Digest digest;
  if (text.size() != 2 * digest.bytes.size()) {
    return std::unexpected(DigestTextError{DigestTextError::InvalidStringLength{}});
  }
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
    const auto hi = static_cast<unsigned char>(text[2 * i]);
    const auto lo = static_cast<unsigned char>(text[2 * i + 1]);
    const std::uint8_t h = kHexValue[hi];
    const std::uint8_t l = kHexValue[lo];
    if (((h | l) & 0xF0) != 0) {
      // The first byte without a value, taken as the character with the same code
      // point, even when it is part of a UTF-8 sequence.
      const bool first = h == 0xFF;
      return std::unexpected(DigestTextError{DigestTextError::InvalidHexCharacter{
          static_cast<char32_t>(first ? hi : lo), 2 * i + (first ? 0 : 1)}});
    }
    digest.bytes[i] = static_cast<std::uint8_t>(h << 4 | l);
  }
  return digest;
}

std::size_t CatalogueIndex::slot_of(const Sha1Digest& digest, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const Slot tag = static_cast<Slot>(hash) >> kTagShift;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot slot = slots_[i];
    if (slot == 0) return i;
    if ((slot >> kTagShift) == tag &&
        entries_[static_cast<std::size_t>((slot & kPositionMask) - 1)].key == digest)
      return i;
  }
}

const CatalogueEntry* CatalogueIndex::find(const Sha1Digest& digest) const {
  if (slots_.empty()) return nullptr;
  const Slot slot = slots_[slot_of(digest, Sha1DigestHash{}(digest))];
  if (slot == 0) return nullptr;
  return &entries_[static_cast<std::size_t>((slot & kPositionMask) - 1)].entry;
}

std::expected<CatalogueIndex, DigestTextError> build_catalogue_index(const DatFile& dat) {
  std::size_t roms = 0;
  for (const Game& game : dat.game) roms += game.rom.size();
  CatalogueIndex index;
  if (roms == 0) return index;
  index.entries_.reserve(roms);
  // At most two thirds full, so that probe runs stay short.
  index.slots_.assign(std::bit_ceil(roms + roms / 2 + 1), 0);

  // Roms are decoded a batch ahead of their insertion, and their home slots fetched
  // meanwhile: insertion order (DAT order, so that the last rom wins) is kept.
  constexpr std::size_t kBatch = 16;
  std::array<std::size_t, kBatch> hashes;
  std::size_t count = 0;
  auto flush = [&] {
    const std::size_t first = index.entries_.size() - count;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t position = first + k;
      const auto& entry = index.entries_[position];
      auto& slot = index.slots_[index.slot_of(entry.key, hashes[k])];
      if (slot == 0) ++index.size_;
      // A later rom with the same digest replaces the earlier one.
      slot = (static_cast<CatalogueIndex::Slot>(hashes[k]) >> CatalogueIndex::kTagShift
                                                                  << CatalogueIndex::kTagShift) |
             static_cast<CatalogueIndex::Slot>(position + 1);
    }
    count = 0;
  };
  const std::size_t mask = index.slots_.size() - 1;
  for (const Game& game : dat.game) {
    for (const Rom& rom : game.rom) {
      auto digest = decode_sha1_text(rom.sha1);
      if (!digest) return std::unexpected(digest.error());
      const std::size_t hash = Sha1DigestHash{}(*digest);
      __builtin_prefetch(&index.slots_[hash & mask]);
      index.entries_.push_back({*digest, CatalogueEntry{&rom, &game}});
      hashes[count++] = hash;
      if (count == kBatch) flush();
    }
  }
  flush();
  return index;
}

}  // namespace romaudit
