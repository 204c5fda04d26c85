#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/lib/input/dat/mod.hpp"

namespace romaudit {
namespace {

// The digest as lower-case hexadecimal, or the error's rendering.
std::string decoded(std::string_view text) {
  auto digest = decode_sha1_text(text);
  if (!digest) return digest.error().debug();
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest->bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

Sha1Digest digest_of(std::string_view text) {
  auto digest = decode_sha1_text(text);
  EXPECT_TRUE(digest) << text;
  return digest.value_or(Sha1Digest{});
}

constexpr std::string_view kLower = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
constexpr std::string_view kUpper = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

TEST(DigestText, Decodes) {
  const std::string forty(40, '0');
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(kLower), std::string(kLower)},
      {std::string(kUpper), std::string(kLower)},
      {"Da39A3eE5e6B4b0D3255bFeF95601890aFd80709", std::string(kLower)},
      {"0123456789abcdefABCDEF0123456789abcdef01", "0123456789abcdefabcdef0123456789abcdef01"},
      {forty.substr(1), "OddLength"},
      {" " + std::string(kLower), "OddLength"},
      {std::string(kLower) + "\n", "OddLength"},
      {"", "InvalidStringLength"},
      {forty.substr(2), "InvalidStringLength"},
      {forty + "00", "InvalidStringLength"},
      {"da39ag" + forty.substr(6), "InvalidHexCharacter { c: 'g', index: 5 }"},
      {"0x" + forty.substr(2), "InvalidHexCharacter { c: 'x', index: 1 }"},
      // The first byte of a pair is examined before the second.
      {"zy" + forty.substr(2), "InvalidHexCharacter { c: 'z', index: 0 }"},
      // é is two bytes; the first, C3, is taken as U+00C3.
      {forty.substr(0, 10) + "\xC3\xA9" + forty.substr(12),
       "InvalidHexCharacter { c: '\xC3\x83', index: 10 }"},
      {forty.substr(0, 39) + "'", "InvalidHexCharacter { c: '\\'', index: 39 }"},
      {forty.substr(0, 38) + "\"0", "InvalidHexCharacter { c: '\"', index: 38 }"},
      {forty.substr(0, 20) + std::string(1, '\0') + forty.substr(21),
       "InvalidHexCharacter { c: '\\0', index: 20 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoded(c.text), c.expected);
  }
}

TEST(CatalogueIndex, LastRomInDatOrderWins) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  DatFile dat{{
      Game{.name = "A", .rom = {Rom{"a1", a}, Rom{"shared-first", kLower}, Rom{"b-in-A", b}}},
      Game{.name = "Empty", .rom = {}},
      Game{.name = "B", .rom = {Rom{"shared-last", kUpper}, Rom{"b1", b}, Rom{"b2", b}}},
  }};
  auto index = build_catalogue_index(dat);
  ASSERT_TRUE(index) << index.error().debug();
  EXPECT_EQ(index->size(), 3u);

  const struct {
    std::string_view text;
    const Game* game;
    const Rom* rom;
  } cases[] = {
      {a, &dat.game[0], &dat.game[0].rom[0]},
      // Across games, with the texts differing only in case.
      {kLower, &dat.game[2], &dat.game[2].rom[0]},
      // Within one game, after an earlier game had it too.
      {b, &dat.game[2], &dat.game[2].rom[2]},
      {c, nullptr, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    const CatalogueEntry* found = index->find(digest_of(k.text));
    if (k.game == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    // References into the DatFile, not copies.
    EXPECT_EQ(found->game, k.game);
    EXPECT_EQ(found->rom, k.rom);
  }
}

// Enough roms for long probe runs and wrap-around in the table: every digest finds its
// last rom, and digests that share most of their bytes with stored ones find nothing.
TEST(CatalogueIndex, FindsEveryRomOfALargeCatalogue) {
  constexpr std::size_t kRoms = 5000;
  const auto text_of = [](std::size_t i) {
    std::string text(40, '0');
    for (std::size_t k = 0; k < 8; ++k) text[39 - k] = "0123456789abcdef"[(i >> (4 * k)) & 15];
    return text;
  };
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kRoms; ++i) texts.push_back(text_of(i));
  DatFile dat;
  dat.game.resize(3);
  for (std::size_t i = 0; i < kRoms; ++i) dat.game[i % 2].rom.push_back(Rom{"r", texts[i]});
  // Every seventh digest again in a later game: that rom wins.
  for (std::size_t i = 0; i < kRoms; i += 7) dat.game[2].rom.push_back(Rom{"again", texts[i]});

  auto index = build_catalogue_index(dat);
  ASSERT_TRUE(index) << index.error().debug();
  EXPECT_EQ(index->size(), kRoms);
  for (std::size_t i = 0; i < kRoms; ++i) {
    const CatalogueEntry* found = index->find(digest_of(texts[i]));
    ASSERT_NE(found, nullptr) << i;
    const bool again = i % 7 == 0;
    EXPECT_EQ(found->game, &dat.game[again ? 2 : i % 2]) << i;
    EXPECT_EQ(found->rom->sha1.data(), texts[i].data()) << i;
    EXPECT_EQ(found->rom->name, again ? "again" : "r") << i;
    EXPECT_EQ(index->find(digest_of(text_of(i + kRoms))), nullptr) << i;
  }
}

TEST(CatalogueIndex, EmptyCatalogueFindsNothing) {
  auto index = build_catalogue_index(DatFile{});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 0u);
  EXPECT_EQ(index->find(digest_of(kLower)), nullptr);
}

TEST(CatalogueIndex, FailsOnTheFirstBadTextInDatOrder) {
  const std::string not_hex(40, 'g');
  DatFile dat{{
      Game{.name = "A", .rom = {Rom{"ok", kLower}}},
      Game{.name = "B", .rom = {Rom{"odd", "abc"}, Rom{"short", "ab"}}},
      Game{.name = "C", .rom = {Rom{"hex", not_hex}}},
  }};
  auto index = build_catalogue_index(dat);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().debug(), "OddLength");
}

// Side by side on several threads: the same index, and the same first error.
TEST(CatalogueIndex, ThreadsBuildTheSameIndex) {
  std::vector<std::string> texts;
  for (int i = 0; i < 50000; ++i) {
    char hex[41];
    std::snprintf(hex, sizeof hex, "%08x%032x", static_cast<unsigned>(i) * 2654435761u,
                  static_cast<unsigned>(i));
    texts.emplace_back(hex);
  }
  DatFile dat;
  std::size_t n = 0;
  for (int g = 0; n < kMinParallelRoms + 5000; ++g) {
    Game game;
    // 0 to 6 roms a game; every seventh digest comes again later (the last one wins).
    for (int r = 0; r < g % 7; ++r, ++n)
      game.rom.push_back(Rom{"r", texts[(n % 7 == 0 ? n / 7 : n) % texts.size()]});
    dat.game.push_back(std::move(game));
  }
  auto one = build_catalogue_index(dat);
  ASSERT_TRUE(one);
  for (const std::size_t threads : {std::size_t{2}, std::size_t{5}, std::size_t{16}}) {
    auto many = build_catalogue_index(dat, threads);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), one->size());
    for (const std::string& text : texts) {
      const CatalogueEntry* a = one->find(digest_of(text));
      const CatalogueEntry* b = many->find(digest_of(text));
      ASSERT_EQ(a == nullptr, b == nullptr) << text;
      if (a != nullptr) {
        EXPECT_TRUE(a->rom == b->rom && a->game == b->game) << text;
      }
    }
  }

  // Two bad digests: the first in DAT order is the error, whichever thread meets it.
  dat.game[dat.game.size() / 3].rom.push_back(Rom{"bad", "xyz"});
  const std::string not_hex(40, 'g');
  dat.game[dat.game.size() - 2].rom.push_back(Rom{"bad", not_hex});
  const std::string expected = build_catalogue_index(dat).error().debug();
  EXPECT_EQ(build_catalogue_index(dat, 8).error().debug(), expected);
}

}  // namespace
}  // namespace romaudit
