// Reading the catalogue: parser events mapped onto the three records by field name.
#include "src/lib/input/dat/mod.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "src/core/text.hpp"
#include "src/core/utf8.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// The two fixed token texts of UnexpectedToken: what a text field's element may hold
// where markup was met instead.
constexpr std::string_view kExpectedText = "Text";
constexpr std::string_view kExpectedEnd = "EndElement";

// A text field of the record being read: its name, where its value goes, and whether
// it was met yet (as an attribute or as a child element).
struct TextField {
  std::string_view name;
  std::string_view* value;
  bool seen = false;
};

// The attributes a rom keeps when present: size, crc and md5, in the order of
// Rom::kept_part. They are never required or checked, so that they cannot turn a DAT
// that reads today into one that fails. Told apart by length first: a rom's other
// attributes are mostly longer, and this runs for each of them.
constexpr std::size_t kKeptCount = 3;
constexpr std::size_t kNotKept = kKeptCount;
constexpr std::size_t kept_index(std::string_view key) {
  if (key.size() == 4) return key == "size" ? 0 : kNotKept;
  if (key.size() == 3) {
    if (key == "crc") return 1;
    if (key == "md5") return 2;
  }
  return kNotKept;
}

// What a record reads besides its text fields and its list. Like the kept texts, none
// of these is ever required or checked: a game's first description, and its cloneof and
// romof attributes, are kept for the fixdat.
struct Extras {
  std::string_view* kept = nullptr;         // the rom's kept attribute texts (Rom::kept)
  std::string_view* header_name = nullptr;  // the root's first header's name
  Game* game = nullptr;                     // description, cloneof, romof
};

template <std::size_t N>
TextField* find_field(std::array<TextField, N>& fields, std::string_view key) {
  for (TextField& field : fields)
    if (field.name == key) return &field;
  return nullptr;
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

DatError out_of_memory() {
  return DatError{DatError::Io{IoError::from_kind(ErrorKind::OutOfMemory)}};
}

// Maps parser events onto records by field name. Record nesting is fixed (a catalogue
// of games of roms); unknown elements are skipped with a depth counter, so document
// depth never reaches the call stack.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : parser_(text) {}

  std::expected<DatFile, DatError> read_root() {
    const xml::Event* ev = next();
    if (ev == nullptr) return std::unexpected(failure());
    if (ev->type != xml::EventType::StartElement) {
      return std::unexpected(DatError{
          DatError::Syntax{xml::XmlError{{}, "Unexpected end of stream: no root element found"}}});
    }
    // Returns at the root's end tag: nothing after it is ever asked for.
    DatFile dat;
    std::array<TextField, 0> texts{};
    auto read = read_fields(
        ev->attributes, texts, "game",
        [&](auto attributes) {
          return read_items(dat.game, "game", attributes, &RecordReader::read_game);
        },
        Extras{nullptr, &dat.header_name});
    if (!read) return std::unexpected(std::move(read.error()));
    dat.texts = std::move(texts_);
    return dat;
  }

 private:
  std::expected<Game, DatError> read_game(std::span<const xml::Attribute> attributes) {
    Game game;
    std::array<TextField, 1> texts{{{"name", &game.name}}};
    auto read = read_fields(
        attributes, texts, "rom",
        [&](auto rom_attributes) {
          // A game's roms are gathered in one reused vector and copied out at their exact
          // count: one allocation per game rather than one per doubling.
          rom_scratch_.clear();
          auto roms = read_items(rom_scratch_, "rom", rom_attributes, &RecordReader::read_rom);
          if (roms) game.rom.assign(rom_scratch_.begin(), rom_scratch_.end());
          return roms;
        },
        Extras{nullptr, nullptr, &game});
    if (!read) return std::unexpected(std::move(read.error()));
    return game;
  }

  std::expected<Rom, DatError> read_rom(std::span<const xml::Attribute> attributes) {
    Rom rom;
    std::array<TextField, 2> texts{{{"name", &rom.name}, {"sha1", &rom.sha1}}};
    auto read = read_fields(
        attributes, texts, {},
        [](auto) -> std::expected<void, DatError> {
          return {};  // a rom has no list
        },
        Extras{&rom.kept, nullptr});
    if (!read) return std::unexpected(std::move(read.error()));
    return rom;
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

  // Reads the fields of the element whose start tag carried these attributes, up to and
  // including its end tag: the text fields, and the list named `list` (none when empty)
  // through read_list, given the first item's attributes. A field may be met once, as
  // an attribute or as a child; every text field must be met. The attributes are
  // consumed before the parser is asked for more.
  template <std::size_t N, class ReadList>
  std::expected<void, DatError> read_fields(std::span<const xml::Attribute> attributes,
                                            std::array<TextField, N>& texts, std::string_view list,
                                            ReadList&& read_list, Extras extras = {}) {
    std::array<std::string_view, kKeptCount> kept{};
    bool any_kept = false;
    for (const auto& attribute : attributes) {
      const std::string_view key = attribute.name.local;
      if (TextField* field = find_field(texts, key)) {
        if (field->seen) return std::unexpected(duplicate_field(key));
        field->seen = true;
        *field->value = texts_.store(attribute.value);
      } else if (!list.empty() && key == list) {
        return std::unexpected(custom("invalid type: string " + quote_message(attribute.value) +
                                      ", expected a sequence"));
      } else if (extras.kept != nullptr) {
        if (const std::size_t k = kept_index(key); k != kNotKept) {
          kept[k] = attribute.value;
          any_kept = true;
        }
      } else if (extras.game != nullptr) {
        if (key == "cloneof" && extras.game->cloneof.empty()) {
          extras.game->cloneof = texts_.store(attribute.value);
        } else if (key == "romof" && extras.game->romof.empty()) {
          extras.game->romof = texts_.store(attribute.value);
        }
      }
    }
    // In one piece, and before the parser moves on: the attribute views last one event.
    if (any_kept) *extras.kept = store_kept(kept);

    bool list_seen = false;
    bool header_seen = false;
    bool description_seen = false;
    for (;;) {
      const xml::Event* ev = next();
      if (ev == nullptr) return std::unexpected(failure());
      if (ev->type == xml::EventType::EndElement) break;
      if (ev->type == xml::EventType::EndDocument) return std::unexpected(truncated());
      if (ev->type == xml::EventType::Text) continue;  // text directly inside a record
      const std::string_view key = ev->name.local;
      std::expected<void, DatError> read;
      if (TextField* field = find_field(texts, key)) {
        if (field->seen) return std::unexpected(duplicate_field(key));
        field->seen = true;
        auto text = read_text();
        if (!text) return std::unexpected(std::move(text.error()));
        *field->value = *text;
      } else if (!list.empty() && key == list) {
        if (list_seen) return std::unexpected(duplicate_field(key));
        list_seen = true;
        read = read_list(ev->attributes);
      } else if (extras.header_name != nullptr && !header_seen && key == "header") {
        header_seen = true;  // only the first header names the catalogue
        read = skip_element(extras.header_name);
      } else if (extras.game != nullptr && !description_seen && key == "description") {
        description_seen = true;  // the first one describes the game
        read = skip_element(&extras.game->description, false);
      } else {
        read = skip_element();
      }
      if (!read) return read;
    }

    for (const TextField& field : texts) {
      if (!field.seen) {
        return std::unexpected(custom("missing field `" + std::string(field.name) + "`"));
      }
    }
    return {};
  }

  // A list is read in one go: the element just met, then every following sibling of
  // the same name, with text in between ignored. Anything else ends the list and is
  // left for the enclosing record.
  template <class T, class ReadItem>
  std::expected<void, DatError> read_items(std::vector<T>& list, std::string_view name,
                                           std::span<const xml::Attribute> attributes,
                                           ReadItem read_item) {
    for (;;) {
      auto item = (this->*read_item)(attributes);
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

  // The kept texts joined as Rom::kept holds them, in the arena. Short ones (all of them
  // in practice) are joined on the stack: this runs once per rom.
  std::string_view store_kept(const std::array<std::string_view, kKeptCount>& kept) {
    const std::size_t total = kept[0].size() + kept[1].size() + kept[2].size() + 2;
    std::array<char, 256> joined;
    if (total > joined.size()) {
      return texts_.store(join_kept(kept_scratch_, kept[0], kept[1], kept[2]));
    }
    char* at = joined.data();
    for (std::size_t k = 0; k < kKeptCount; ++k) {
      if (k > 0) *at++ = '\0';
      if (kept[k].empty()) continue;  // an absent text's view may be null
      std::memcpy(at, kept[k].data(), kept[k].size());
      at += kept[k].size();
    }
    return texts_.store({joined.data(), total});
  }

  // Consumes an element whose start tag was just read, with everything inside it. With
  // `kept_text`, keeps the text of the element's first `name` child (or, when not
  // `in_name_child`, the element's own text) when that holds text only; nothing in it
  // is an error that skipping would not be.
  std::expected<void, DatError> skip_element(std::string_view* kept_text = nullptr,
                                             bool in_name_child = true) {
    bool want_name = kept_text != nullptr;
    if (want_name && !in_name_child) {
      // The element's own content: text then its end, or else skipped as it is.
      want_name = false;
      const xml::Event* ev = next();
      if (ev == nullptr) return std::unexpected(failure());
      if (ev->type == xml::EventType::Text) {
        const std::string_view text = texts_.store(ev->text);
        ev = next();
        if (ev == nullptr) return std::unexpected(failure());
        if (ev->type == xml::EventType::EndElement) {
          *kept_text = text;
          return {};
        }
      } else if (ev->type == xml::EventType::EndElement) {
        return {};
      }
      replay_ = true;
    }
    for (std::uint64_t depth = 1; depth > 0;) {
      const xml::Event* ev = next();
      if (ev == nullptr) return std::unexpected(failure());
      switch (ev->type) {
        case xml::EventType::StartElement:
          ++depth;
          if (depth == 2 && want_name && ev->name.local == "name") {
            want_name = false;
            ev = next();
            if (ev == nullptr) return std::unexpected(failure());
            std::string_view text;
            if (ev->type == xml::EventType::Text) {
              text = texts_.store(ev->text);
              ev = next();
              if (ev == nullptr) return std::unexpected(failure());
            }
            if (ev->type == xml::EventType::EndElement) {
              *kept_text = text;
              --depth;
            } else {
              replay_ = true;  // markup inside the name: skipped with the rest
            }
          }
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
  std::string kept_scratch_;
  // The current event. When it ended a list it is handed out once more: its views stay
  // valid because the parser is not asked for anything until then.
  xml::Event event_;
  bool replay_ = false;
};

}  // namespace

std::string_view Rom::kept_part(std::size_t index) const {
  std::string_view rest = kept;
  for (; index > 0 && !rest.empty(); --index) {
    const std::size_t end = rest.find('\0');
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return rest.substr(0, rest.find('\0'));
}

std::string_view join_kept(std::string& storage, std::string_view size, std::string_view crc,
                           std::string_view md5) {
  storage.assign(size).append(1, '\0').append(crc).append(1, '\0').append(md5);
  return storage;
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

}  // namespace romaudit
