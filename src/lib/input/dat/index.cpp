// Hexadecimal digests and the index from digest to rom.
#include "src/lib/input/dat/mod.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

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

std::expected<CatalogueIndex, DigestTextError> build_catalogue_index(const DatFile& dat,
                                                                     bool every_rom) {
  std::size_t roms = 0;
  for (const Game& game : dat.game) roms += game.rom.size();
  CatalogueIndex index;
  if (roms == 0) return index;
  index.entries_.reserve(roms);
  // At most two thirds full, so that probe runs stay short.
  index.slots_.assign(std::bit_ceil(roms + roms / 2 + 1), 0);
  if (every_rom) index.previous_.assign(roms, 0);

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
      if (slot == 0) {
        ++index.size_;
      } else if (every_rom) {
        index.previous_[position] = slot & CatalogueIndex::kPositionMask;
      }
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
      // The collection mode finds a rom without a SHA-1 by its other digests, and a
      // nodump rom not at all.
      if (every_rom && (rom.sha1.empty() || rom.status == DumpStatus::NoDump || rom.is_disk))
        continue;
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
