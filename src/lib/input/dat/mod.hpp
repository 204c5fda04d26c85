#pragma once
// The DAT catalogue: reading it into records, and the index from digest to rom. The
// parts live beside this header: arena.cpp, reader.cpp, errors.cpp, index.cpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/sha1_digest.hpp"
#include "src/platform/platform.hpp"
#include "xml/xml.hpp"

namespace romaudit {

// Owns texts in a few large heap blocks, so that views into it survive moving it:
// a catalogue's hundreds of thousands of names cost a handful of allocations. It may
// also own a whole file's bytes, which records then view in place.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena() = default;

  // A copy of text that lives as long as the arena (or whatever it is moved into).
  std::string_view store(std::string_view text);
  // Takes over other's texts: views into them stay valid.
  void absorb(TextArena&& other);
  // Keeps bytes for as long as the arena lives, so that views into them may be kept.
  void own(platform::LargeBuffer bytes);

 private:
  // Blocks grow from this size, doubling, so that a small catalogue takes little and a
  // large one few blocks, the larger ones on huge pages.
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;

  std::vector<platform::LargeBuffer> blocks_;  // the texts' blocks and owned bytes
  char* free_ = nullptr;                       // the unused tail of the current block
  std::size_t left_ = 0;
  std::size_t next_block_ = kFirstBlock;  // the size of the next block
};

// What a catalogue says of a dump. A nodump item is listed, but there are no bytes to
// find for it.
enum class DumpStatus : std::uint8_t { Good, BadDump, NoDump };

// The 16 bytes of an MD5 digest in the standard's output order.
struct Md5Digest {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Md5Digest&, const Md5Digest&) = default;
};

// The record texts are views: read_dat_file and read_catalogue_text keep them in the
// DatFile's arena (read_dat_file keeps the file's bytes there and views most texts in
// place). Records built by hand may view any storage that outlives them.
struct Rom {
  std::string_view name;
  std::string_view sha1;  // hexadecimal text, decoded by the index; empty when absent
  // The size, crc and md5 attribute texts as given (a crc without any 0x), kept for the
  // fixdat (other tools match by them): joined by NUL, which XML cannot hold, so that a
  // rom stays small; empty when the DAT gives none of them.
  std::string_view kept{};
  // The decoded size and CRC-32 and the status, for matching by them. read_catalogue_text
  // fills them in (and checks that the kept md5 text is a digest); read_dat_file, whose
  // catalogues match by SHA-1 alone, leaves them as they are here.
  std::uint64_t size_value = 0;  // meaningful when has_size
  std::uint32_t crc_value = 0;   // meaningful when has_crc
  DumpStatus status = DumpStatus::Good;
  bool has_size = false;
  bool has_crc = false;
  // A disk of the game as the collection mode expects it: a CHD file named after the
  // disk, found by the SHA-1 its header records rather than by its own digest.
  bool is_disk = false;

  std::string_view size() const { return kept_part(0); }
  std::string_view crc() const { return kept_part(1); }
  std::string_view md5() const { return kept_part(2); }
  std::string_view kept_part(std::size_t index) const;
  // The kept md5 text decoded; none when it is absent or not 32 hexadecimal digits.
  std::optional<Md5Digest> md5_digest() const;
};

// A disk image a game needs (a CHD file named after it), found by the SHA-1 its header
// records for the whole content.
struct Disk {
  std::string_view name;
  std::string_view sha1;  // hexadecimal text as given; empty when absent
  DumpStatus status = DumpStatus::Good;
};

// Catalogues hold millions of roms: a rom stays within a cache line.
static_assert(sizeof(void*) != 8 || sizeof(Rom) <= 64);

// The kept text of a rom with these attribute texts (a view of `storage`).
std::string_view join_kept(std::string& storage, std::string_view size, std::string_view crc,
                           std::string_view md5);

struct Game {
  std::string_view name;
  std::string_view description{};  // the <description> element's text; empty if none
  std::string_view cloneof{};      // the attribute texts as given; empty if none
  std::string_view romof{};
  std::vector<Rom> rom;
  std::vector<Disk> disk{};  // read_catalogue_text only
};

struct DatFile {
  std::vector<Game> game;
  std::string_view header_name{};  // the text of the first header's name; empty if none
  TextArena texts{};               // storage of the records' texts
  // The header rule the catalogue itself names (`<clrmamepro header="...">`), as given;
  // read_catalogue_text only.
  std::string_view declared_header{};
};

struct DatError {
  struct UnexpectedToken {
    std::string token;
    std::string found;
  };
  struct Custom {
    std::string field;
  };
  struct Io {
    IoError source;
  };
  struct Syntax {
    xml::XmlError source;
  };
  std::variant<UnexpectedToken, Custom, Io, Syntax> value;

  std::string debug() const;
};

// Reads the DAT at path (relative to the current directory). With threads above one, a
// large catalogue's games are read in pieces side by side, with the same result and the
// same first error as on one thread; with one, no thread is started.
std::expected<DatFile, DatError> read_dat_file(std::string_view path, std::size_t threads = 1);
// Reads a DAT from its text (bytes as read from the file, before the UTF-8 check).
std::expected<DatFile, DatError> parse_dat_text(std::string_view bytes, std::size_t threads = 1);
// The smallest piece of a catalogue read on a thread of its own; tests make it smaller.
inline constexpr std::size_t kDefaultMinPiece = std::size_t{1} << 20;
std::expected<DatFile, DatError> parse_dat_text(std::string_view bytes, std::size_t threads,
                                                std::size_t min_piece);

struct DigestTextError {
  struct InvalidHexCharacter {
    char32_t c;
    std::size_t index;
  };
  struct OddLength {};
  struct InvalidStringLength {};
  std::variant<InvalidHexCharacter, OddLength, InvalidStringLength> value;

  std::string debug() const;
};

std::expected<Sha1Digest, DigestTextError> decode_sha1_text(std::string_view text);

// A fixed number of plain items in one platform::LargeBuffer, every byte zero at first:
// the index's arrays, sized once, on huge pages when large. A failed allocation throws
// std::bad_alloc, as a vector's would.
template <class T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LargeArray() = default;
  explicit LargeArray(std::size_t count) : size_(count) {
    if (count == 0) return;
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    auto buffer = platform::LargeBuffer::allocate(count * sizeof(T));
    if (!buffer) throw std::bad_alloc();
    buffer_ = std::move(*buffer);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }

 private:
  // The block's start suits any T.
  T* data() const { return reinterpret_cast<T*>(buffer_.data()); }

  platform::LargeBuffer buffer_;
  std::size_t size_ = 0;
};

struct CatalogueEntry {
  const Rom* rom;
  const Game* game;
};

// Digest -> (rom, game), the last rom in DAT order winning. Refers into the DatFile.
// The entries sit in one array in DAT order; an open-addressing table over the
// per-process seeded hash holds 8-byte slots pointing into it. Sized once for the
// catalogue's roms: no allocation per rom, and the slots of a large catalogue stay
// small enough for the caches.
class CatalogueIndex {
 public:
  const CatalogueEntry* find(const Sha1Digest& digest) const;
  // Every rom with this digest, in DAT order, appended to out (cleared first). Only an
  // index from build_collection_index keeps the roms a later one replaced; any other
  // gives what find gives.
  void find_every(const Sha1Digest& digest, std::vector<const CatalogueEntry*>& out) const;
  std::size_t size() const { return size_; }

 private:
  friend std::expected<CatalogueIndex, DigestTextError> build_catalogue_index(const DatFile&,
                                                                              std::size_t);
  friend std::expected<CatalogueIndex, DigestTextError> build_collection_index(const DatFile&);
  struct Entry {
    Sha1Digest key;
    CatalogueEntry entry;
  };
  // A slot: 0 when free, else the top bits of the key's hash (so that most other keys
  // are passed over without reading their entry) above 1 + the entry's position.
  using Slot = std::uint64_t;
  static constexpr unsigned kTagShift = 40;
  static constexpr Slot kPositionMask = (Slot{1} << kTagShift) - 1;

  // The slot holding digest, or the free slot where it belongs.
  std::size_t slot_of(const Sha1Digest& digest, std::size_t hash) const;
  // Puts the entry at position in its slot.
  void insert(std::size_t position, std::size_t hash);

  LargeArray<Entry> entries_;  // one per rom, in DAT order
  LargeArray<Slot> slots_;     // empty, or a power of two in size and never full
  // From build_collection_index, per entry: 1 + the position of the entry it replaced
  // in its slot, 0 for none.
  LargeArray<Slot> previous_;
  std::size_t size_ = 0;
};

// With threads above one, a large catalogue's digests are decoded side by side; the
// index and the first error are those of one thread.
inline constexpr std::size_t kMinParallelRoms = std::size_t{1} << 16;
std::expected<CatalogueIndex, DigestTextError> build_catalogue_index(const DatFile& dat,
                                                                     std::size_t threads = 1);
// The collection mode's index: the roms whose digest a later rom shares stay reachable
// through find_every (a shared rom is found for every game listing it), and roms without
// a SHA-1, marked nodump or standing for a disk are left out.
std::expected<CatalogueIndex, DigestTextError> build_collection_index(const DatFile& dat);

}  // namespace romaudit
