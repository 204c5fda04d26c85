#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "src/lib/input/catalogue/catalogue.hpp"
#include "src/lib/input/dat/mod.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

// Real catalogues from ../shared/dats, read whole and indexed.
namespace romaudit {
namespace {

class DatShared : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(test::fs_path(dats_))) {
      if (test::shared_required()) FAIL() << dats_ << " is absent but required";
      GTEST_SKIP() << dats_ << " is absent; nothing to read";
    }
  }

  const std::string dats_ = test::shared_dir() + "/dats";
};

TEST_F(DatShared, ReadsRealCatalogues) {
  const struct {
    const char* path;
    std::size_t games;
    std::size_t roms;
    std::size_t digests;  // distinct sha1 values, i.e. the index's size
  } cases[] = {
      {"nointro-snes/Nintendo - Super Nintendo Entertainment System (20240317-134803).dat", 3952,
       3953, 3953},
      // Every digest is the same placeholder: one key, the last rom winning.
      {"redump-apple-macintosh/Apple - Macintosh - Datfile.dat", 1244, 3839, 1},
      // Byte order mark, declared UTF-8.
      {"tosec-acorn/Acorn_BBC_-_Applications_-__BIN__(TOSEC-v2013-10-16_CM).dat", 602, 602, 602},
      // Mixed LF and CRLF line ends.
      {"tosec-acorn/Acorn_Atom_-_Games_-__UEF__(TOSEC-v2017-07-05_CM).dat", 13, 13, 13},
      // Byte order mark, Japanese text, games with their own sha1 attributes.
      {"mameredump-pc98cd-bom-japanese/pc98_cd.dat", 294, 2426, 2415},
      // Another layout: its roms sit under software/part/dataarea, never under a game of
      // the root, so the catalogue has no games (and the digest-less roms are never read).
      {"mame-softlist-snes/mame0263-getsoftlist-snes.dat", 0, 0, 0},
      {"headered-nes-fixtures/Test System (20200721).dat", 6, 8, 8},
      {"headered-nes-fixtures/Test System (20210402) (Headered).dat", 1, 1, 1},
      {"headered-nes-fixtures/Test System (20211124) (Headered) (Embedded).dat", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto dat = read_dat_file(dats_ + "/" + c.path);
    ASSERT_TRUE(dat) << dat.error().debug();
    std::size_t roms = 0;
    for (const Game& game : dat->game) roms += game.rom.size();
    EXPECT_EQ(dat->game.size(), c.games);
    EXPECT_EQ(roms, c.roms);
    auto index = build_catalogue_index(*dat);
    ASSERT_TRUE(index) << index.error().debug();
    EXPECT_EQ(index->size(), c.digests);

    // Every digest finds the last rom bearing it, as a plain map built in DAT order says.
    std::map<std::array<std::uint8_t, 20>, CatalogueEntry> expected;
    for (const Game& game : dat->game) {
      for (const Rom& rom : game.rom) {
        expected.insert_or_assign(decode_sha1_text(rom.sha1)->bytes, CatalogueEntry{&rom, &game});
      }
    }
    for (const auto& [bytes, entry] : expected) {
      const CatalogueEntry* found = index->find(Sha1Digest{bytes});
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->rom, entry.rom);
      EXPECT_EQ(found->game, entry.game);
      auto absent = bytes;
      absent[7] ^= 0x5A;
      if (!expected.contains(absent)) {
        EXPECT_EQ(index->find(Sha1Digest{absent}), nullptr);
      }
    }
  }
}

TEST_F(DatShared, KeepsNamesAsWritten) {
  auto nointro = read_dat_file(
      dats_ + "/nointro-snes/Nintendo - Super Nintendo Entertainment System (20240317-134803).dat");
  ASSERT_TRUE(nointro) << nointro.error().debug();
  std::size_t ampersands = 0;
  for (const Game& game : nointro->game) {
    EXPECT_EQ(game.name.find("&amp;"), std::string::npos) << game.name;
    if (game.name.find('&') != std::string::npos) ++ampersands;
  }
  EXPECT_EQ(ampersands, 74u);

  auto pc98 = read_dat_file(dats_ + "/mameredump-pc98cd-bom-japanese/pc98_cd.dat");
  ASSERT_TRUE(pc98) << pc98.error().debug();
  ASSERT_FALSE(pc98->game.empty());
  for (const Game& game : pc98->game) {
    EXPECT_NE(game.name.find('\\'), std::string::npos) << game.name;
  }
}

// Every catalogue here, of every kind, read whole by the collection mode's reader.
TEST_F(DatShared, CollectionReaderReadsEveryKind) {
  const struct {
    const char* path;
    std::size_t games;
    std::size_t roms;
    std::size_t nodump;
    const char* header_name;
    const char* declared_header;
  } cases[] = {
      {"nointro-snes/Nintendo - Super Nintendo Entertainment System (20240317-134803).dat", 3952,
       3953, 0, "Nintendo - Super Nintendo Entertainment System", ""},
      {"redump-apple-macintosh/Apple - Macintosh - Datfile.dat", 1244, 3839, 0, "Apple - Macintosh",
       ""},
      {"tosec-acorn/Acorn_BBC_-_Applications_-__BIN__(TOSEC-v2013-10-16_CM).dat", 602, 602, 0,
       "Acorn BBC - Applications - [BIN]", ""},
      {"tosec-acorn/Acorn_Atom_-_Games_-__UEF__(TOSEC-v2017-07-05_CM).dat", 13, 13, 0,
       "Acorn Atom - Games - [UEF]", ""},
      {"mameredump-pc98cd-bom-japanese/pc98_cd.dat", 294, 2426, 0, "pc98_cd", ""},
      // Software under softwarelist/software, roms under part/dataarea.
      {"mame-softlist-snes/mame0263-getsoftlist-snes.dat", 3690, 4271, 8, "snes", ""},
      {"headered-nes-fixtures/Test System (20200721).dat", 6, 8, 0, "Test System", ""},
      {"headered-nes-fixtures/Test System (20210402) (Headered).dat", 1, 1, 0,
       "Test System (Headered)", "header.xml"},
      {"headered-nes-fixtures/Test System (20211124) (Headered) (Embedded).dat", 1, 1, 0,
       "Test System (Headered) (Embedded)", "No-Intro_NES.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto bytes = platform::read_whole_file(dats_ + "/" + c.path);
    ASSERT_TRUE(bytes) << bytes.error().debug();
    auto dat = read_catalogue_text(*bytes);
    ASSERT_TRUE(dat) << dat.error().debug();
    std::size_t roms = 0, nodump = 0;
    for (const Game& game : dat->game) {
      roms += game.rom.size();
      for (const Rom& rom : game.rom) {
        nodump += rom.status == DumpStatus::NoDump;
        EXPECT_TRUE(rom.status == DumpStatus::NoDump || !rom.sha1.empty()) << rom.name;
      }
    }
    EXPECT_EQ(dat->game.size(), c.games);
    EXPECT_EQ(roms, c.roms);
    EXPECT_EQ(nodump, c.nodump);
    EXPECT_EQ(dat->header_name, c.header_name);
    EXPECT_EQ(dat->declared_header, c.declared_header);
  }
}

}  // namespace
}  // namespace romaudit
