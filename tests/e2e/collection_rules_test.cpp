// Whole runs with -dats over the matching rules of the collection mode: roms that share
// a digest, roms without a SHA-1, header rules, disks and archive names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::dat_game;
using test::dat_rom;
using test::fs_path;
using test::mask_timing;
using test::run_program;
using test::TempDir;
using test::tree;
using test::write_file;

std::string catalogue(const std::string& games) {
  return test::named_datafile("Set", games);
}

TEST(CollectionRules, ADigestSharedByRomsIsFoundForEachAndCopiedUnderEachGame) {
  TempDir root;
  fs::create_directories(fs_path(root / "in"));
  write_file(root / "in/a.bin", "alpha");
  write_file(root / "in/b.bin", "beta");
  // A parent, its clone listing one of its roms, and a game listing one dump twice.
  write_file(root / "set.dat",
             catalogue(dat_game("Parent", dat_rom("a.bin", "alpha") + dat_rom("b.bin", "beta")) +
                       dat_game("Clone", dat_rom("a.bin", "alpha")) +
                       dat_game("Twice", dat_rom("one.bin", "beta") + dat_rom("two.bin", "beta"))));
  const auto result =
      run_program({"-dats", "set.dat", "-input", "in", "-output", "out"}, root.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(mask_timing(result.out),
            "=== Set ===\n"
            "--- Matched 3 games ---\n"
            "Game Parent: Complete\n"
            "--Rom a.bin: Verified.\n"
            "--Rom b.bin: Verified.\n"
            "Game Clone: Complete\n"
            "--Rom a.bin: Verified.\n"
            "Game Twice: Complete\n"
            "--Rom one.bin: Verified, with wrong file name.\n"
            "--Rom two.bin: Verified, with wrong file name.\n"
            "Found 3 complete games, 0 incomplete games.\n"
            "\n"
            "--- Summary ---\n"
            "Found 3 complete games, 0 incomplete games, and 0 unmatched files.\n"
            "Finished verifying files in <time>\n"
            "Copying Files\n");
  EXPECT_EQ(result.err, "");
  // A game of one rom is copied as the file alone.
  EXPECT_EQ(tree(root / "out"),
            (std::vector<std::string>{"Set/Parent/a.bin=alpha", "Set/Parent/b.bin=beta",
                                      "Set/Twice/one.bin=beta", "Set/Twice/two.bin=beta",
                                      "Set/a.bin=alpha"}));
}

// Roms without a SHA-1 are found by size and CRC-32, or by size and MD5; a nodump rom is
// neither missing nor found. The extra digests are had on any number of jobs and past
// a cache that knows the files by their SHA-1 alone.
TEST(CollectionRules, RomsWithoutASha1AreFoundByTheirOtherDigestsAndNodumpsAreNotExpected) {
  TempDir root;
  fs::create_directories(fs_path(root / "in"));
  write_file(root / "in/a.bin", "alpha");
  write_file(root / "in/b.bin", "beta");
  write_file(root / "in/g.bin", "gamma");
  write_file(root / "set.dat",
             "clrmamepro ( name Set )\n"
             "game ( name Crc rom ( name a.bin size 5 crc D0E0396A ) )\n"
             "game ( name Md5 rom ( name b.bin size 4 md5 987bcab01b929eb2c07877b224215c92 )\n"
             "  rom ( name none.bin size 9 flags nodump ) )\n"
             "game ( name WrongSize rom ( name g.bin size 6 crc c443d071 ) )\n");
  for (const std::vector<std::string>& more : std::vector<std::vector<std::string>>{
           {}, {"-jobs", "3"}, {"-cache", "c.cache"}, {"-cache", "c.cache", "-jobs", "2"}}) {
    std::vector<std::string> args = {"-dats", "set.dat", "-input", "in", "-json", "r.json"};
    args.insert(args.end(), more.begin(), more.end());
    const auto result = run_program(args, root.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(mask_timing(result.out),
              "=== Set ===\n"
              "--- Matched 2 games ---\n"
              "Game Crc: Complete\n"
              "--Rom a.bin: Verified.\n"
              "Game Md5: Complete\n"
              "--Rom b.bin: Verified.\n"
              "--Rom none.bin: No dump.\n"
              "Found 2 complete games, 0 incomplete games.\n"
              "\n"
              "--- Could not match 1 files ---\n" +
                  platform::quote_path(test::kWindows ? "in\\g.bin" : "in/g.bin") +
                  "\n"
                  "--- Summary ---\n"
                  "Found 2 complete games, 0 incomplete games, and 1 unmatched files.\n"
                  "Finished verifying files in <time>\n")
        << more.size();
    const std::string json = test::read_file(root / "r.json");
    EXPECT_NE(json.find(R"({"name": "a.bin", "sha1": "", "status": "verified", "path": )"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"(a.bin", "by": "crc"})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(b.bin", "by": "md5"})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"({"name": "none.bin", "sha1": "", "status": "nodump"})"),
              std::string::npos)
        << json;
  }
}

// A headered dump is found by its digest with or without the header (the JSON says
// when it was without); the catalogue's declared header is shown; the cache keeps both.
TEST(CollectionRules, HeaderedDumpsAreFoundWithOrWithoutTheirHeader) {
  TempDir root;
  fs::create_directories(fs_path(root / "in"));
  const std::string lynx_body(200, 'L');
  const std::string lynx = "LYNX" + std::string(60, '\0') + lynx_body;
  const std::string nes = "NES\x1a" + std::string(12, '\0') + "program";
  write_file(root / "in/game.lnx", lynx);
  write_file(root / "in/game.nes", nes);
  write_file(
      root / "set.dat",
      test::datafile("<header><name>Set</name><clrmamepro header=\"No-Intro_LNX.xml\"/>"
                     "</header>\n" +
                     dat_game("Lynx", test::dat_rom_sha1("game.lnx", test::sha1_hex(lynx_body))) +
                     dat_game("Nes", test::dat_rom_sha1("game.nes", test::sha1_hex(nes)))));
  for (int run = 0; run < 2; ++run) {
    const auto result = run_program(
        {"-dats", "set.dat", "-input", "in", "-json", "r.json", "-cache", "c.cache"}, root.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("Found 2 complete games, 0 incomplete games, and 0 unmatched"),
              std::string::npos)
        << result.out;
    const std::string json = test::read_file(root / "r.json");
    EXPECT_NE(json.find(R"("declared_header": "No-Intro_LNX.xml")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(game.lnx", "by": "sha1", "header": true})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(game.nes", "by": "sha1"})"), std::string::npos) << json;
  }
  // The same catalogue under -dat knows the NES rule alone, and matches nothing here.
  const auto single = run_program({"-dat", "set.dat", "-input", "in"}, root.path());
  EXPECT_NE(single.out.find("and 2 unmatched files"), std::string::npos) << single.out;
}

// A CHD header of version 5: its content SHA-1 (at offset 84) made of `fill` bytes.
std::string chd_v5(char fill, std::uint32_t version = 5) {
  std::string out = "MComprHD";
  for (const std::uint32_t value : {std::uint32_t{124}, version})
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
  out.resize(124, '\0');
  std::fill(out.begin() + 84, out.begin() + 104, fill);
  return out + "compressed hunks";
}

// A disk is expected as <name>.chd and found by the SHA-1 its CHD header records; a
// CHD file whose header cannot be read is unmatched, with a warning.
TEST(CollectionRules, DisksAreFoundByTheirChdHeaders) {
  TempDir root;
  fs::create_directories(fs_path(root / "in"));
  write_file(root / "in/disc.chd", chd_v5('\x11'));
  write_file(root / "in/odd.chd", chd_v5('\x22', 9));
  write_file(root / "set.dat",
             test::datafile("<header><name>Set</name></header>\n"
                            "<machine name=\"M\"><rom name=\"m.bin\" sha1=\"" +
                            test::sha1_hex("boot") + "\"/><disk name=\"disc\" sha1=\"" +
                            std::string(40, '1') + "\"/></machine>\n"));
  write_file(root / "in/m.bin", "boot");
  const auto result =
      run_program({"-dats", "set.dat", "-input", "in", "-json", "r.json"}, root.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(mask_timing(result.out),
            "=== Set ===\n"
            "--- Matched 1 games ---\n"
            "Game M: Complete\n"
            "--Rom m.bin: Verified.\n"
            "--Rom disc.chd: Verified.\n"
            "Found 1 complete games, 0 incomplete games.\n"
            "\n"
            "--- Could not match 1 files ---\n" +
                platform::quote_path(test::kWindows ? "in\\odd.chd" : "in/odd.chd") +
                "\n"
                "--- Summary ---\n"
                "Found 1 complete games, 0 incomplete games, and 1 unmatched files.\n"
                "Finished verifying files in <time>\n");
  EXPECT_EQ(result.err,
            "Warning: " + platform::quote_path(test::kWindows ? "in\\odd.chd" : "in/odd.chd") +
                ": CHD version 9 is not supported\n");
  const std::string json = test::read_file(root / "r.json");
  EXPECT_NE(json.find(R"(disc.chd", "by": "chd-header"})"), std::string::npos) << json;
}

// A fixdat lists a missing disk as catalogues list disks, and no nodump rom (nothing is
// expected of it); read back, it expects just what is missing.
TEST(CollectionRules, FixdatListsMissingDisksAsDisksAndNoNodumps) {
  TempDir root;
  fs::create_directories(fs_path(root / "in"));
  write_file(root / "in/m.bin", "boot");
  write_file(root / "set.dat",
             test::datafile("<header><name>Set</name></header>\n"
                            "<machine name=\"M\"><rom name=\"m.bin\" sha1=\"" +
                            test::sha1_hex("boot") +
                            "\"/><rom name=\"none.bin\" status=\"nodump\"/>"
                            "<disk name=\"disc\" sha1=\"" +
                            std::string(40, '1') +
                            "\"/></machine>\n"
                            "<machine name=\"N\"><rom name=\"n.bin\" status=\"nodump\"/>"
                            "</machine>\n"));
  const auto result =
      run_program({"-dats", "set.dat", "-input", "in", "-fixdat", "fix"}, root.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string fixdat = test::read_file(root / "fix/set.dat");
  const std::string games = fixdat.substr(fixdat.find("\t</header>\n") + 11);
  EXPECT_EQ(
      games,
      "\t<game name=\"M\">\n\t\t<description>M</description>\n\t\t<disk name=\"disc\" sha1=\"" +
          std::string(40, '1') + "\"/>\n\t</game>\n</datafile>\n");
  // Read back over the disk alone: the disk is what the game misses.
  fs::create_directories(fs_path(root / "disk"));
  write_file(root / "disk/disc.chd", chd_v5('\x11'));
  const auto back = run_program({"-dats", "fix/set.dat", "-input", "disk"}, root.path());
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_NE(back.out.find("Game M: Complete\n--Rom disc.chd: Verified.\n"), std::string::npos)
      << back.out;
}

// With -archives, a member is correctly named only inside an archive named after its
// game; -dat keeps looking at the member's own name alone.
TEST(CollectionRules, AMemberIsCorrectlyNamedOnlyInsideItsGamesArchive) {
  TempDir root;
  fs::create_directories(fs_path(root / "in"));
  write_file(root / "in/Game.zip", test::stored_zip({{"a.bin", "alpha"}}));
  write_file(root / "in/Other.zip", test::stored_zip({{"b.bin", "beta"}}));
  write_file(root / "set.dat",
             catalogue(dat_game("Game", dat_rom("a.bin", "alpha") + dat_rom("b.bin", "beta"))));
  const auto collection =
      run_program({"-dats", "set.dat", "-input", "in", "-archives"}, root.path());
  ASSERT_EQ(collection.exit_code, 0) << collection.err;
  EXPECT_NE(collection.out.find("--Rom a.bin: Verified.\n--Rom b.bin: Verified, with wrong file "
                                "name.\n"),
            std::string::npos)
      << collection.out;
  const auto single = run_program({"-dat", "set.dat", "-input", "in", "-archives"}, root.path());
  EXPECT_NE(single.out.find("--Rom a.bin: Verified.\n--Rom b.bin: Verified.\n"), std::string::npos)
      << single.out;
}

}  // namespace
}  // namespace romaudit
