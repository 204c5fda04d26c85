// Reading the catalogue: parser events mapped onto the three records by field name.
#include "src/lib/input/dat/mod.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "src/core/text.hpp"
#include "src/core/utf8.hpp"
#include "src/lib/input/dat/side_by_side.hpp"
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

// Most keys differ from a field's name in length or first byte: no call to compare them.
inline bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && a[0] == b[0] &&
         std::memcmp(a.data(), b.data(), a.size()) == 0;
}

template <std::size_t N>
TextField* find_field(std::array<TextField, N>& fields, std::string_view key) {
  for (TextField& field : fields)
    if (same_name(field.name, key)) return &field;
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

constexpr std::string_view kGame = "game";

// The first offset from `from` on where "<game" opens a start tag, or text.size().
std::size_t find_game_tag(std::string_view text, std::size_t from) {
  for (std::size_t at = from;; ++at) {
    at = text.find("<game", at);
    if (at == std::string_view::npos || at + 5 >= text.size()) return text.size();
    const char c = text[at + 5];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/') return at;
  }
}

class RecordReader;

// One piece of the root's list of games, read on a thread of its own from a start tag
// that may begin a game directly inside the root. Whether it does is known only once
// the reading before it lands exactly there; a piece nobody lands on is dropped.
struct Piece {
  std::size_t start = 0;  // offset of the start tag in the parser's document
  std::unique_ptr<RecordReader> reader;
  std::vector<Game> games;
  // How it ended: at the start of the piece with this index, or (none) at an event that
  // ends the list, a parser error or `error`, all of which the reader holds.
  std::optional<std::size_t> next_piece;
  std::optional<DatError> error;
  std::atomic<bool> abandoned{false};
  std::optional<std::thread> thread;
};

// The pieces after the first (which the reader of the whole document reads itself).
struct Split {
  std::vector<std::unique_ptr<Piece>> pieces;
  std::vector<std::size_t> starts;  // the pieces' starts, ascending
  std::size_t next = 0;             // the first piece not yet passed

  Split() = default;
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;
  ~Split();
};

// Maps parser events onto records by field name. Record nesting is fixed (a catalogue
// of games of roms); unknown elements are skipped with a depth counter, so document
// depth never reaches the call stack.
class RecordReader {
 public:
  // With `in_place`, the records may view the text itself (it outlives them), which
  // spares copying most of their texts into the arena.
  RecordReader(std::string_view text, bool in_place, std::size_t threads, std::size_t min_piece)
      : parser_(std::make_unique<xml::Parser>(text)),
        in_place_(in_place ? text : std::string_view{}),
        threads_(threads),
        min_piece_(min_piece) {}
  // A piece's reader: from a start tag at `at` inside base's root element.
  RecordReader(const xml::Parser& base, std::size_t at, std::string_view in_place)
      : parser_(std::make_unique<xml::Parser>(base, at)), in_place_(in_place) {}

  std::expected<DatFile, DatError> read_root() {
    const xml::Event* ev = next();
    if (ev == nullptr) return std::unexpected(failure());
    if (ev->type != xml::EventType::StartElement) {
      return std::unexpected(DatError{
          DatError::Syntax{xml::XmlError{{}, "Unexpected end of stream: no root element found"}}});
    }
    if (threads_ > 1 && parser_->can_resume()) start_pieces();
    // Returns at the root's end tag: nothing after it is ever asked for.
    DatFile dat;
    std::array<TextField, 0> texts{};
    auto read = read_fields(
        ev->attributes, texts, kGame,
        [&](auto attributes) {
          return read_items<true>(dat.game, kGame, attributes, &RecordReader::read_game);
        },
        Extras{nullptr, &dat.header_name});
    split_.reset();  // every thread joined before the records leave
    if (!read) return std::unexpected(std::move(read.error()));
    dat.texts = std::move(texts_);
    return dat;
  }

  // A piece's games, up to a start tag at the start of a later piece or anything that
  // ends the list: what read_items does at the root, stopping there.
  void read_piece(Piece& piece, std::span<const std::size_t> starts, std::size_t index) {
    try {
      std::size_t later = index + 1;
      for (;;) {
        if (piece.abandoned.load(std::memory_order_relaxed)) return;
        const xml::Event* ev = next();
        if (ev == nullptr) return;
        if (ev->type == xml::EventType::Text) continue;
        if (ev->type != xml::EventType::StartElement || !same_name(ev->name.local, kGame)) {
          replay_ = true;
          return;
        }
        const std::size_t at = parser_->tag_offset();
        while (later < starts.size() && starts[later] < at) ++later;
        if (later < starts.size() && starts[later] == at) {
          piece.next_piece = later;
          return;
        }
        auto game = read_game(ev->attributes);
        if (!game) {
          piece.error = std::move(game.error());
          return;
        }
        piece.games.push_back(std::move(*game));
      }
    } catch (const std::bad_alloc&) {
      piece.error = out_of_memory();
    }
  }

 private:
  // Splits what follows the root's start tag into pieces at game start tags, each read
  // on a thread of its own from there.
  void start_pieces() {
    const std::string_view text = parser_->document();
    const std::size_t from = parser_->offset();
    const std::size_t rest = text.size() - from;
    const std::size_t count = std::min(threads_, rest / std::max<std::size_t>(min_piece_, 1));
    if (count < 2) return;
    auto split = std::make_unique<Split>();
    for (std::size_t i = 1; i < count; ++i) {
      const std::size_t target = from + rest / count * i;
      const std::size_t at = find_game_tag(
          text, std::max(target, split->starts.empty() ? from : split->starts.back() + 1));
      if (at >= text.size()) break;
      split->starts.push_back(at);
    }
    for (const std::size_t at : split->starts) {
      auto piece = std::make_unique<Piece>();
      piece->start = at;
      piece->reader = std::make_unique<RecordReader>(*parser_, at, in_place_);
      split->pieces.push_back(std::move(piece));
    }
    const std::span<const std::size_t> starts(split->starts);
    for (std::size_t i = 0; i < split->pieces.size(); ++i) {
      Piece& piece = *split->pieces[i];
      try {
        piece.thread.emplace([&piece, starts, i] { piece.reader->read_piece(piece, starts, i); });
      } catch (const std::system_error&) {
        // No thread to spare: the piece is read here once it is landed on.
      }
    }
    split_ = std::move(split);
  }

  // At a game start tag of the root's list: when it starts a piece, takes that piece's
  // games and those of the pieces it led to, and the reader of the last of them, whose
  // next event (or error) follows. Returns whether it did so; an error a piece met is
  // the list's.
  std::expected<bool, DatError> take_pieces(std::vector<Game>& list) {
    Split& split = *split_;
    const std::size_t at = parser_->tag_offset();
    while (split.next < split.starts.size() && split.starts[split.next] < at)
      split.pieces[split.next++]->abandoned.store(true, std::memory_order_relaxed);
    if (split.next == split.starts.size() || split.starts[split.next] != at) return false;
    std::size_t index = split.next;
    for (;;) {
      Piece& piece = *split.pieces[index];
      if (piece.thread) {
        piece.thread->join();
        piece.thread.reset();
      } else {
        piece.reader->read_piece(piece, split.starts, index);
      }
      for (std::size_t i = split.next; i < index; ++i)
        split.pieces[i]->abandoned.store(true, std::memory_order_relaxed);
      list.insert(list.end(), std::make_move_iterator(piece.games.begin()),
                  std::make_move_iterator(piece.games.end()));
      texts_.absorb(std::move(piece.reader->texts_));
      split.next = index + 1;
      if (piece.next_piece) {
        index = *piece.next_piece;
        continue;
      }
      // The piece's reader reads on: its parser, its pending event.
      retired_.push_back(std::move(parser_));
      parser_ = std::move(piece.reader->parser_);
      event_ = piece.reader->event_;
      replay_ = piece.reader->replay_;
      for (std::size_t i = split.next; i < split.pieces.size(); ++i)
        split.pieces[i]->abandoned.store(true, std::memory_order_relaxed);
      split.next = split.pieces.size();
      if (piece.error) return std::unexpected(std::move(*piece.error));
      return true;
    }
  }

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

  // A text of the current event, kept for the records: where it lies in a text they
  // may view, as it is; else (references replaced, white space normalised: the
  // parser's own buffers) a copy in the arena.
  std::string_view keep(std::string_view text) {
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(in_place_.data());
    if (at - begin <= in_place_.size() && text.size() <= in_place_.size() - (at - begin))
      return text;
    return texts_.store(text);
  }

  // The next event, filled in place; nullptr after the parser failed (see failure()).
  const xml::Event* next() {
    if (replay_) {
      replay_ = false;
      return &event_;
    }
    return parser_->next(event_) ? &event_ : nullptr;
  }

  DatError failure() const { return DatError{DatError::Syntax{parser_->error()}}; }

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
        *field->value = keep(attribute.value);
      } else if (same_name(key, list)) {
        return std::unexpected(custom("invalid type: string " + quote_message(attribute.value) +
                                      ", expected a sequence"));
      } else if (extras.kept != nullptr) {
        if (const std::size_t k = kept_index(key); k != kNotKept) {
          kept[k] = attribute.value;
          any_kept = true;
        }
      } else if (extras.game != nullptr) {
        if (key == "cloneof" && extras.game->cloneof.empty()) {
          extras.game->cloneof = keep(attribute.value);
        } else if (key == "romof" && extras.game->romof.empty()) {
          extras.game->romof = keep(attribute.value);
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
      // Each branch returns its own failure: no result is carried across them.
      if (TextField* field = find_field(texts, key)) {
        if (field->seen) return std::unexpected(duplicate_field(key));
        field->seen = true;
        auto text = read_text();
        if (!text) return std::unexpected(std::move(text.error()));
        *field->value = *text;
      } else if (same_name(key, list)) {
        if (list_seen) return std::unexpected(duplicate_field(key));
        list_seen = true;
        if (auto read = read_list(ev->attributes); !read) return read;
      } else if (extras.header_name != nullptr && !header_seen && key == "header") {
        header_seen = true;  // only the first header names the catalogue
        if (auto read = skip_element(extras.header_name); !read) return read;
      } else if (extras.game != nullptr && !description_seen && key == "description") {
        description_seen = true;  // the first one describes the game
        if (auto read = skip_element(&extras.game->description, false); !read) return read;
      } else if (auto read = skip_element(); !read) {
        return read;
      }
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
  // left for the enclosing record. The root's list may be read in pieces.
  template <bool kRoot = false, class T, class ReadItem>
  std::expected<void, DatError> read_items(std::vector<T>& list, std::string_view name,
                                           std::span<const xml::Attribute> attributes,
                                           ReadItem read_item) {
    bool check = kRoot && split_ != nullptr;
    for (;;) {
      if constexpr (kRoot) {
        if (check) {
          auto taken = take_pieces(list);
          if (!taken) return std::unexpected(std::move(taken.error()));
          if (*taken) return read_items_after(list, name, read_item);
          check = split_->next < split_->starts.size();
        }
      }
      auto item = (this->*read_item)(attributes);
      if (!item) return std::unexpected(std::move(item.error()));
      list.push_back(std::move(*item));
      for (;;) {
        const xml::Event* ev = next();
        if (ev == nullptr) return std::unexpected(failure());
        if (ev->type == xml::EventType::Text) continue;
        if (ev->type == xml::EventType::StartElement && same_name(ev->name.local, name)) {
          attributes = ev->attributes;
          break;
        }
        replay_ = true;  // the event that ended the list is the enclosing record's
        return {};
      }
    }
  }

  // The rest of a list once a piece's reader reads on: its next event follows an item.
  template <class T, class ReadItem>
  std::expected<void, DatError> read_items_after(std::vector<T>& list, std::string_view name,
                                                 ReadItem read_item) {
    for (;;) {
      const xml::Event* ev = next();
      if (ev == nullptr) return std::unexpected(failure());
      if (ev->type == xml::EventType::Text) continue;
      if (ev->type == xml::EventType::StartElement && same_name(ev->name.local, name))
        return read_items(list, name, ev->attributes, read_item);
      replay_ = true;
      return {};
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
          value = keep(ev->text);
          break;
        case xml::EventType::StartElement:
          return std::unexpected(DatError{
              DatError::UnexpectedToken{std::string(value.empty() ? kExpectedText : kExpectedEnd),
                                        parser_->render_start_element()}});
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
        const std::string_view text = keep(ev->text);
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
              text = keep(ev->text);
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

  std::unique_ptr<xml::Parser> parser_;
  std::string_view in_place_;  // the text records may view; empty when none
  // Parsers given up for a piece's: the pieces' parsers view their document.
  std::vector<std::unique_ptr<xml::Parser>> retired_;
  TextArena texts_;  // moved into the DatFile once it is complete
  std::vector<Rom> rom_scratch_;
  std::string kept_scratch_;
  // The current event. When it ended a list it is handed out once more: its views stay
  // valid because the parser is not asked for anything until then.
  xml::Event event_;
  bool replay_ = false;
  std::size_t threads_ = 1;
  std::size_t min_piece_ = kDefaultMinPiece;
  std::unique_ptr<Split> split_;  // last: its threads are joined before anything goes
};

Split::~Split() {
  for (auto& piece : pieces) piece->abandoned.store(true, std::memory_order_relaxed);
  for (auto& piece : pieces)
    if (piece->thread) piece->thread->join();
}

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

namespace {

// read_whole_file_large, by several threads at their own offsets: the copying and the
// page faults of a large file are spread out. Anything unforeseen (an error, a short
// read, a size that changed) and the file is read again the plain way, which tells what
// it is.
std::expected<platform::FileBytes, IoError> read_side_by_side(std::string_view path,
                                                              std::size_t threads) {
  constexpr std::size_t kMinPart = std::size_t{8} << 20;
  auto file = platform::File::open_read(path);
  if (!file) return platform::read_whole_file_large(path);
  const auto size = file->size();
  if (!size || *size < 2 * kMinPart || *size > std::string().max_size())
    return platform::read_whole_file_large(path);
  const auto n = static_cast<std::size_t>(*size);
  const std::size_t parts = std::min(threads, n / kMinPart);
  auto buffer = platform::LargeBuffer::allocate(n);
  if (!buffer) return platform::read_whole_file_large(path);
  std::atomic<bool> whole{true};
  char* const data = buffer->data();
  run_side_by_side(parts, [&](std::size_t k) {
    const std::size_t begin = n / parts * k;
    const std::size_t end = k + 1 == parts ? n : n / parts * (k + 1);
    const std::span<std::byte> part(reinterpret_cast<std::byte*>(data) + begin, end - begin);
    try {
      auto got = file->read_at(begin, part);
      if (!got || *got != part.size()) whole.store(false, std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
      whole.store(false, std::memory_order_relaxed);  // an error's message: read again
    }
  });
  std::byte probe[1];
  const auto more = file->read_at(n, probe);
  if (!whole.load(std::memory_order_relaxed) || !more || *more != 0)
    return platform::read_whole_file_large(path);
  return platform::FileBytes{std::move(*buffer), n};
}

// is_valid_utf8, side by side on pieces that start at the first byte of a character
// (any byte but a continuation byte): a sequence cut there is invalid either way.
bool valid_utf8(std::string_view bytes, std::size_t threads, std::size_t min_piece) {
  const std::size_t parts = std::min(threads, bytes.size() / std::max<std::size_t>(min_piece, 1));
  if (parts < 2) return is_valid_utf8(bytes);
  std::vector<std::size_t> cuts{0};
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t at = std::max(bytes.size() / parts * k, cuts.back());
    // At most three continuation bytes follow a first byte in valid text.
    for (std::size_t n = 0; n < 4 && at < bytes.size() && (bytes[at] & 0xC0) == 0x80; ++n) ++at;
    cuts.push_back(at);
  }
  cuts.push_back(bytes.size());
  std::vector<char> valid(parts, 1);
  auto check = [&](std::size_t k) {
    valid[k] = is_valid_utf8(bytes.substr(cuts[k], cuts[k + 1] - cuts[k])) ? 1 : 0;
  };
  run_side_by_side(parts, check);
  return std::find(valid.begin(), valid.end(), 0) == valid.end();
}

DatError invalid_utf8() {
  return DatError{DatError::Io{
      IoError::with_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8")}};
}

// The records of bytes found valid UTF-8 (`checked`) or checked here.
std::expected<DatFile, DatError> parse_text(std::string_view bytes, bool in_place,
                                            std::size_t threads, std::size_t min_piece,
                                            bool checked = false) {
  if (!checked && !valid_utf8(bytes, threads, min_piece)) return std::unexpected(invalid_utf8());
  try {
    RecordReader reader(bytes, in_place, threads, min_piece);
    return reader.read_root();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
}

}  // namespace

std::expected<DatFile, DatError> read_dat_file(std::string_view path, std::size_t threads) {
  // On one thread the bytes are checked as UTF-8 while they are read, each piece still
  // in the cache; with more, side by side afterwards.
  Utf8Checker utf8;
  auto bytes = threads > 1 ? read_side_by_side(path, threads)
                           : platform::read_whole_file_large(
                                 path, [&](std::string_view so_far) { utf8.advance(so_far); });
  if (!bytes) return std::unexpected(DatError{DatError::Io{std::move(bytes.error())}});
  if (threads <= 1 && !utf8.finish(bytes->view())) return std::unexpected(invalid_utf8());
  // On success the records view the text in place and it goes with them; otherwise it
  // is released on return.
  auto dat = parse_text(bytes->view(), true, threads, kDefaultMinPiece, threads <= 1);
  if (!dat) return dat;
  try {
    dat->texts.own(std::move(bytes->buffer));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  return dat;
}

std::expected<DatFile, DatError> parse_dat_text(std::string_view bytes, std::size_t threads) {
  return parse_dat_text(bytes, threads, kDefaultMinPiece);
}

std::expected<DatFile, DatError> parse_dat_text(std::string_view bytes, std::size_t threads,
                                                std::size_t min_piece) {
  return parse_text(bytes, false, threads, min_piece);
}

}  // namespace romaudit
