// Matching scanned files against the catalogue, checked through the report it gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/lib/mod.hpp"

namespace romaudit {
namespace {

// Digest number k: twenty bytes of value k.
Sha1Digest digest(std::uint8_t k) {
  Sha1Digest d;
  d.bytes.fill(k);
  return d;
}

// The text form of digest(k), forty digits: 12 gives "0c" twenty times. The two must agree, or no
// rom of the catalogue would match its file.
std::string hex(std::uint8_t k) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += digits[k >> 4];
    text += digits[k & 15];
  }
  return text;
}

// Records view their texts: the digest texts are kept for the whole test binary.
Rom rom(std::string_view name, std::uint8_t k) {
  // hex returns a temporary, so the arena keeps a copy for the record to view. The name is not
  // copied; callers pass literals, which live as long.
  static TextArena texts;
  return Rom{name, texts.store(hex(k))};
}

// Deliberately not in name order, with a same-named pair of games.
DatFile catalogue() {
  // Digest 8 is the only one used twice, and 7, 0xEE and 0xEF are not used at all. The two Dup
  // games have Omega between them, while the two Echo games stand side by side.
  return DatFile{{
      Game{.name = "Beta",
           .rom = {rom("beta-1.bin", 2), rom("beta-2.bin", 3), rom("beta-3.bin", 4)}},
      Game{.name = "Alpha", .rom = {rom("alpha.bin", 1)}},
      Game{.name = "Twin", .rom = {rom("twin.bin", 5), rom("twin.bin", 6)}},
      Game{.name = "Left", .rom = {rom("left.bin", 8)}},
      Game{.name = "Right", .rom = {rom("right.bin", 8)}},  // same digest: the index keeps this one
      Game{.name = "Dup", .rom = {rom("dup-a.bin", 9)}},
      Game{.name = "Omega", .rom = {rom("omega.bin", 12)}},
      Game{.name = "Dup", .rom = {rom("dup-b.bin", 10), rom("dup-c.bin", 11)}},
      Game{.name = "Echo", .rom = {rom("echo-a.bin", 13)}},
      Game{.name = "Echo", .rom = {rom("echo-b.bin", 14)}},
      Game{.name = "Yank", .rom = {rom("yank.bin", 15)}},
      Game{.name = "Xray", .rom = {rom("xray.bin", 16)}},
  }};
}

// A file as the scan would deliver it: its name below "in/" and its digest's number. The order in
// a vector is the scan order.
struct Scanned {
  const char* name;
  std::uint8_t k;
};

// The verification points into inputs, so the report is rendered to a string of its own before
// inputs goes away. A failed match comes back as text and shows up as a mismatch in the
// comparison.
std::string report_for(DatFile dat, const std::vector<Scanned>& scanned) {
  Inputs inputs{std::move(dat), {}};
  for (const Scanned& s : scanned)
    inputs.files.push_back({std::string("in/") + s.name, digest(s.k)});
  auto verification = match_files(inputs);
  if (!verification) return "error: " + verification.error().debug();
  return render_report(*verification);
}

// The wording is the same for every count, so one game still reads "1 complete games".
std::string summary(int complete, int incomplete, int unmatched) {
  return "--- Summary ---\nFound " + std::to_string(complete) + " complete games, " +
         std::to_string(incomplete) + " incomplete games, and " + std::to_string(unmatched) +
         " unmatched files.\n";
}

TEST(Match, StatusesFollowDigestsNamesAndScanOrder) {
  struct Case {
    const char* what;
    std::vector<Scanned> files;
    std::string report;
  };
  // A game's roms enter its result when a file first matches that game. In the Dup case dup-b.bin
  // comes first and brings in the second game's roms, b and c; dup-a.bin then adds the first
  // game's rom after them. Where only dup-c.bin is scanned, dup-a.bin is not listed at all, yet
  // the result stands before Omega, at the place of the first Dup. In the same way Echo is
  // complete with echo-a.bin alone, because nothing matched the second Echo.
  const Case cases[] = {
      {"nothing scanned", {}, summary(0, 0, 0)},
      {"only unknown files",
       {{"x.bin", 0xEE}, {"y.bin", 0xEF}},
       "--- Could not match 2 files ---\n\"in/x.bin\"\n\"in/y.bin\"\n" + summary(0, 0, 2)},
      {"one-rom game found under its name",
       {{"alpha.bin", 1}},
       "--- Matched 1 games ---\nGame Alpha: Complete\n--Rom alpha.bin: Verified.\n\n" +
           summary(1, 0, 0)},
      {"name compared byte for byte, still complete",
       {{"Alpha.bin", 1}},
       "--- Matched 1 games ---\nGame Alpha: Complete\n--Rom alpha.bin: Verified, with wrong file "
       "name.\n\n" +
           summary(1, 0, 0)},
      {"two of three roms: DAT order, one missing",
       {{"beta-3.bin", 4}, {"beta-1.bin", 2}},
       "--- Matched 1 games ---\nGame Beta: Incomplete\n--Rom beta-1.bin: Verified.\n--Rom "
       "beta-2.bin: File missing.\n--Rom beta-3.bin: Verified.\n\n" +
           summary(0, 1, 0)},
      {"the third rom found later completes the game",
       {{"beta-3.bin", 4}, {"beta-1.bin", 2}, {"other.bin", 3}},
       "--- Matched 1 games ---\nGame Beta: Complete\n--Rom beta-1.bin: Verified.\n--Rom "
       "beta-2.bin: Verified, with wrong file name.\n--Rom beta-3.bin: Verified.\n\n" +
           summary(1, 0, 0)},
      {"identical files: the later wrong name decides",
       {{"alpha.bin", 1}, {"copy.bin", 1}},
       "--- Matched 1 games ---\nGame Alpha: Complete\n--Rom alpha.bin: Verified, with wrong file "
       "name.\n\n" +
           summary(1, 0, 0)},
      {"identical files: the later right name decides",
       {{"copy.bin", 1}, {"alpha.bin", 1}},
       "--- Matched 1 games ---\nGame Alpha: Complete\n--Rom alpha.bin: Verified.\n\n" +
           summary(1, 0, 0)},
      {"two roms of one name are one entry",
       {{"twin.bin", 6}},
       "--- Matched 1 games ---\nGame Twin: Complete\n--Rom twin.bin: Verified.\n\n" +
           summary(1, 0, 0)},
      {"a shared digest counts for the game the index keeps",
       {{"left.bin", 8}},
       "--- Matched 1 games ---\nGame Right: Complete\n--Rom right.bin: Verified, with wrong file "
       "name.\n\n" +
           summary(1, 0, 0)},
      {"same-named games share one result; later names follow",
       {{"dup-b.bin", 10}, {"dup-a.bin", 9}},
       "--- Matched 1 games ---\nGame Dup: Incomplete\n--Rom dup-b.bin: Verified.\n--Rom "
       "dup-c.bin: File missing.\n--Rom dup-a.bin: Verified.\n\n" +
           summary(0, 1, 0)},
      {"games in catalogue order whatever the scan order",
       {{"omega.bin", 12}, {"stray", 0xEE}, {"dup-c.bin", 11}, {"alpha.bin", 1}, {"beta-2.bin", 3}},
       "--- Matched 4 games ---\nGame Beta: Incomplete\n--Rom beta-1.bin: File missing.\n--Rom "
       "beta-2.bin: Verified.\n--Rom beta-3.bin: File missing.\nGame Alpha: Complete\n--Rom "
       "alpha.bin: Verified.\nGame Dup: Incomplete\n--Rom dup-b.bin: File missing.\n--Rom "
       "dup-c.bin: Verified.\nGame Omega: Complete\n--Rom omega.bin: Verified.\n\n--- Could not "
       "match 1 files ---\n\"in/stray\"\n" +
           summary(2, 2, 1)},
      {"a repeated game name leaves the games after it in catalogue order",
       {{"xray.bin", 16}, {"yank.bin", 15}, {"echo-a.bin", 13}},
       "--- Matched 3 games ---\nGame Echo: Complete\n--Rom echo-a.bin: Verified.\nGame Yank: "
       "Complete\n--Rom yank.bin: Verified.\nGame Xray: Complete\n--Rom xray.bin: Verified.\n\n" +
           summary(3, 0, 0)},
  };
  for (const Case& c : cases) {
    // The whole report is compared, so headings, blank lines and order count too. Each case gets a
    // new catalogue, as report_for consumes the one it is given.
    EXPECT_EQ(report_for(catalogue(), c.files), c.report) << c.what;
  }
}

TEST(Match, CatalogueWithoutRomsLeavesEveryFileUnmatched) {
  // The game has no rom to find, so it appears neither as matched nor as incomplete in the
  // summary.
  EXPECT_EQ(report_for(DatFile{{Game{.name = "Empty", .rom = {}}}}, {{"a", 1}}),
            "--- Could not match 1 files ---\n\"in/a\"\n" + summary(0, 0, 1));
}

TEST(Match, UndecodableDigestTextStopsMatching) {
  // Three digits cannot make whole bytes. The error stops the match as a whole; the file is not
  // merely reported as unmatched.
  DatFile dat{{Game{.name = "Bad", .rom = {Rom{"bad.bin", "abc"}}}}};
  Inputs inputs{std::move(dat), {FileEntry{"in/bad.bin", digest(1)}}};
  auto verification = match_files(inputs);
  ASSERT_FALSE(verification.has_value());
  EXPECT_EQ(verification.error().debug(), "OddLength");
}

TEST(Match, ResultsReferIntoTheInputs) {
  Inputs inputs{catalogue(), {}};
  // Both files are added before matching, because the results hold pointers to elements of this
  // vector and a later push could move them.
  inputs.files.push_back({"in/beta-1.bin", digest(2)});
  inputs.files.push_back({"in/unknown", digest(0xEE)});
  auto verification = match_files(inputs);
  ASSERT_TRUE(verification.has_value());
  ASSERT_EQ(verification->games().size(), 1u);
  const GameEntry& game = verification->games()[0];
  // Comparing data() compares addresses, not characters: an equal copy of the name would fail
  // here. The inputs must therefore outlive the verification.
  EXPECT_EQ(game.name.data(), inputs.dat_file.game[0].name.data());
  const RomEntry& found = game.result.roms()[0];
  EXPECT_EQ(found.status.file, &inputs.files[0]);
  EXPECT_EQ(found.status.rom_name.data(), inputs.dat_file.game[0].rom[0].name.data());
  // The game was entered by its first rom alone, and its other roms are listed as missing from the
  // start.
  EXPECT_EQ(game.result.roms()[1].status.kind, RomStatus::Kind::Missing);
  ASSERT_EQ(verification->unmatched.size(), 1u);
  EXPECT_EQ(verification->unmatched[0], &inputs.files[1]);
}

// The two separators are equal in either argument, and nothing else is relaxed: folders are not
// dropped and case still counts.
TEST(Match, MemberNamesReadBackslashAsSlash) {
  EXPECT_TRUE(same_member_name("disk\\rom.bin", "disk/rom.bin"));
  EXPECT_TRUE(same_member_name("disk/rom.bin", "disk\\rom.bin"));
  EXPECT_FALSE(same_member_name("disk/rom.bin", "rom.bin"));
  EXPECT_FALSE(same_member_name("Rom.bin", "rom.bin"));
}

}  // namespace
}  // namespace romaudit
