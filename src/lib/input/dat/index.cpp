// Hexadecimal digests and the index from digest to rom.
#include "src/lib/input/dat/mod.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "src/lib/input/dat/side_by_side.hpp"
#include "src/lib/input/hex.hpp"

namespace romaudit {

std::optional<Md5Digest> Rom::md5_digest() const {
  const std::string_view text = md5();
  Md5Digest digest;
  if (text.size() != 2 * digest.bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
    const std::uint8_t h = kHexValue[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t l = kHexValue[static_cast<unsigned char>(text[2 * i + 1])];
    if (((h | l) & 0xF0) != 0) return std::nullopt;
    digest.bytes[i] = static_cast<std::uint8_t>(h << 4 | l);
  }
  return digest;
}

namespace {

#if defined(__SSE2__)
// 16 hexadecimal digits at `in` to 8 bytes at `out`; false (out untouched) when one of
// them is not a digit.
inline bool decode_hex16(const char* in, std::uint8_t* out) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  // Either case: only 'A'-'F' and 'a'-'f' land on 0-5 here.
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  if (_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) != 0xFFFF) return false;
  const __m128i value =
      _mm_or_si128(_mm_and_si128(is_digit, digit),
                   _mm_andnot_si128(is_digit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  // Each 16-bit lane holds a digit pair, the first in its low byte.
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0xFF)), 4),
                                     _mm_srli_epi16(value, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
  return true;
}
#endif

// How many games ahead of the decoding their digest texts are fetched.
constexpr std::size_t kFetchAhead = 3;

// Starts fetching a digest text's bytes (at most two cache lines) into the cache.
inline void fetch_text(std::string_view text) {
  if (text.empty()) return;
  __builtin_prefetch(text.data());
  __builtin_prefetch(text.data() + text.size() - 1);
}

}  // namespace

std::expected<Sha1Digest, DigestTextError> decode_sha1_text(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(DigestTextError{DigestTextError::OddLength{}});
  Sha1Digest digest;
  if (text.size() != 2 * digest.bytes.size()) {
    return std::unexpected(DigestTextError{DigestTextError::InvalidStringLength{}});
  }
#if defined(__SSE2__)
  // Digits 24-39 overlap 16-31: bytes 12-15 are written twice, alike.
  std::uint8_t* out = digest.bytes.data();
  const char* in = text.data();
  // A byte that is no digit fails its block; the loop below then finds which it is.
  if (decode_hex16(in, out) && decode_hex16(in + 16, out + 8) && decode_hex16(in + 24, out + 12))
    return digest;
#endif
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

std::expected<CatalogueIndex, DigestTextError> build_catalogue_index(const DatFile& dat,
                                                                     std::size_t threads) {
  std::size_t roms = 0;
  for (const Game& game : dat.game) roms += game.rom.size();
  CatalogueIndex index;
  if (roms == 0) return index;
  // At most two thirds full, so that probe runs stay short.
  index.slots_ = LargeArray<CatalogueIndex::Slot>(std::bit_ceil(roms + roms / 2 + 1));
  const std::size_t mask = index.slots_.size() - 1;
  std::vector<std::size_t> hashes;
  if (threads > 1 && roms >= kMinParallelRoms) {
    // Digests decoded and hashed side by side, by runs of games; inserted in DAT order.
    index.entries_ = LargeArray<CatalogueIndex::Entry>(roms);
    hashes.resize(roms);
    const std::size_t parts = std::min(threads, roms / (kMinParallelRoms / 4));
    std::vector<std::optional<DigestTextError>> errors(parts);
    // Part k decodes games [first_game[k], first_game[k + 1]), whose roms start at
    // first_rom[k]: runs of games of about the same number of roms.
    std::vector<std::size_t> first_game(parts + 1, dat.game.size());
    std::vector<std::size_t> first_rom(parts + 1, roms);
    first_game[0] = 0;
    first_rom[0] = 0;
    std::size_t part = 1;
    std::size_t position = 0;
    for (std::size_t game = 0; game < dat.game.size() && part < parts; ++game) {
      if (position >= roms / parts * part) {
        first_game[part] = game;
        first_rom[part++] = position;
      }
      position += dat.game[game].rom.size();
    }
    auto decode = [&](std::size_t k) {
      std::size_t at = first_rom[k];
      for (std::size_t game = first_game[k]; game < first_game[k + 1]; ++game) {
        if (game + kFetchAhead < first_game[k + 1]) {
          for (const Rom& rom : dat.game[game + kFetchAhead].rom) fetch_text(rom.sha1);
        }
        for (const Rom& rom : dat.game[game].rom) {
          auto digest = decode_sha1_text(rom.sha1);
          if (!digest) {
            errors[k] = digest.error();
            return;
          }
          hashes[at] = Sha1DigestHash{}(*digest);
          index.entries_[at++] = {*digest, CatalogueEntry{&rom, &dat.game[game]}};
        }
      }
    };
    run_side_by_side(parts, decode);
    for (const auto& error : errors)
      if (error) return std::unexpected(*error);
    for (std::size_t at = 0; at < roms; ++at) {
      if (at + 16 < roms) __builtin_prefetch(&index.slots_[hashes[at + 16] & mask]);
      index.insert(at, hashes[at]);
    }
    return index;
  }

  index.entries_ = LargeArray<CatalogueIndex::Entry>(roms);
  std::size_t filled = 0;
  // Roms are decoded a batch ahead of their insertion, and their home slots fetched
  // meanwhile: insertion order (DAT order, so that the last rom wins) is kept.
  constexpr std::size_t kBatch = 16;
  std::array<std::size_t, kBatch> batch;
  std::size_t count = 0;
  auto flush = [&] {
    const std::size_t first = filled - count;
    for (std::size_t k = 0; k < count; ++k) index.insert(first + k, batch[k]);
    count = 0;
  };
  for (std::size_t g = 0; g < dat.game.size(); ++g) {
    const Game& game = dat.game[g];
    // The digest texts lie apart (in the catalogue's own bytes): fetched a few games
    // ahead, so that their cache misses overlap.
    if (g + kFetchAhead < dat.game.size()) {
      for (const Rom& rom : dat.game[g + kFetchAhead].rom) fetch_text(rom.sha1);
    }
    for (const Rom& rom : game.rom) {
      auto digest = decode_sha1_text(rom.sha1);
      if (!digest) return std::unexpected(digest.error());
      const std::size_t hash = Sha1DigestHash{}(*digest);
      __builtin_prefetch(&index.slots_[hash & mask]);
      index.entries_[filled++] = {*digest, CatalogueEntry{&rom, &game}};
      batch[count++] = hash;
      if (count == kBatch) flush();
    }
  }
  flush();
  return index;
}

void CatalogueIndex::find_every(const Sha1Digest& digest,
                                std::vector<const CatalogueEntry*>& out) const {
  out.clear();
  if (slots_.empty()) return;
  const Slot slot = slots_[slot_of(digest, Sha1DigestHash{}(digest))];
  if (slot == 0) return;
  for (Slot at = slot & kPositionMask; at != 0;) {
    const std::size_t position = static_cast<std::size_t>(at - 1);
    out.push_back(&entries_[position].entry);
    at = previous_.empty() ? 0 : previous_[position];
  }
  std::reverse(out.begin(), out.end());
}

std::expected<CatalogueIndex, DigestTextError> build_collection_index(const DatFile& dat) {
  std::size_t roms = 0;
  for (const Game& game : dat.game) {
    for (const Rom& rom : game.rom)
      roms += !rom.sha1.empty() && rom.status != DumpStatus::NoDump && !rom.is_disk;
  }
  CatalogueIndex index;
  if (roms == 0) return index;
  index.slots_ = LargeArray<CatalogueIndex::Slot>(std::bit_ceil(roms + roms / 2 + 1));
  index.previous_ = LargeArray<CatalogueIndex::Slot>(roms);
  index.entries_ = LargeArray<CatalogueIndex::Entry>(roms);
  std::size_t filled = 0;
  for (const Game& game : dat.game) {
    for (const Rom& rom : game.rom) {
      if (rom.sha1.empty() || rom.status == DumpStatus::NoDump || rom.is_disk) continue;
      auto digest = decode_sha1_text(rom.sha1);
      if (!digest) return std::unexpected(digest.error());
      index.entries_[filled] = {*digest, CatalogueEntry{&rom, &game}};
      index.insert(filled++, Sha1DigestHash{}(*digest));
    }
  }
  return index;
}

void CatalogueIndex::insert(std::size_t position, std::size_t hash) {
  auto& slot = slots_[slot_of(entries_[position].key, hash)];
  if (slot == 0) {
    ++size_;
  } else if (!previous_.empty()) {
    previous_[position] = slot & kPositionMask;
  }
  // A later rom with the same digest replaces the earlier one.
  slot = (static_cast<Slot>(hash) >> kTagShift << kTagShift) | static_cast<Slot>(position + 1);
}

}  // namespace romaudit
