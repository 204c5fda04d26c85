// Whole runs with -archives over archives made by zip tools at build time (see
// make_archives.py): members matched, misnamed, missing, headered, duplicated, damaged,
// and the run without the option left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::fs_path;
using test::mask_timing;
using test::run_program;
using test::TempDir;
using test::write_file;

// Runs the whole program over prepared archives and compares its exit code, warnings, report and
// copied files with what the catalogue should give. A test writes set.dat, puts archives into the
// folder "in" of a temporary folder and then starts the program there, so the paths in the report
// are relative. The catalogue entries and the expected copies are both built from the source files
// the archives hold, which keeps them in step. Where the result depends on the order in which a
// folder is listed, the expected text is built from the actual listing. The later tests cover
// copying with -output and removal with -move.
std::string archives(const std::string& name) {
  return std::string(ROMAUDIT_TEST_ARCHIVES) + "/" + name;
}

// Reads the unpacked original from the src folder beside the archives, so a test needs no
// unpacking code of its own to know a member's bytes.
std::string content(const std::string& name) {
  return test::read_file(archives("src/" + name));
}

// The path the report shows for a member of an archive in the input folder "in".
std::string member(const std::string& archive, const std::string& name) {
  // The archive's path uses the system's separator, but the member's part is joined with "/"
  // everywhere: on Windows in\games.zip/disk/side/beta.bin. The whole is quoted once, at the end.
  return platform::quote_path(platform::join_path("in", archive) + "/" + name);
}

std::string loose(const std::string& name) {
  return platform::quote_path(platform::join_path("in", name));
}

// The folder's names in the order the scan lists them.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  auto list = platform::DirectoryListing::open(dir);
  EXPECT_TRUE(list);
  while (list) {
    auto name = list->next();
    // The outer test is for an error and the inner one for the end of the folder; either stops the
    // loop.
    if (!name || !*name) break;
    names.push_back(**name);
  }
  return names;
}

// Lines ordered as the archives they name are listed in the folder.
std::string in_listing_order(const std::string& dir,
                             const std::vector<std::pair<std::string, std::string>>& lines) {
  // The order of a folder differs between file systems, so fixed text could not be compared. Lines
  // whose archive is not in the folder drop out, and each line that stays ends in a line break.
  std::string out;
  for (const std::string& name : listing(dir)) {
    for (const auto& [archive, line] : lines)
      if (archive == name) out += line + "\n";
  }
  return out;
}

// Each test gets its own instance and so an empty folder. set.dat and the archives have to be in
// place before run is called.
class Archives : public ::testing::Test {
 protected:
  void put(const std::string& archive, const std::string& as = "") {
    fs::create_directories(fs_path(dir / "in"));
    // An empty second name keeps the archive's own. The copy throws if the target exists, so a
    // test that fills the folder again must first clear it.
    fs::copy_file(fs_path(archives(archive)), fs_path(dir / ("in/" + (as.empty() ? archive : as))));
  }
  // The argument replaces the default instead of adding to it: run({"-cache", cache}) is a run
  // without -archives, and a test that wants both has to name both.
  test::RunResult run(std::vector<std::string> extra = {"-archives"}) {
    std::vector<std::string> args = {"-dat", "set.dat", "-input", "in"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, dir.path());
  }

  TempDir dir;
};

TEST_F(Archives, MembersAreMatchedMisnamedMissingAndHeaderedAsLooseFilesAre) {
  // The catalogue lists this rom without its first 16 bytes, the length of an iNES header, while
  // the archive holds the whole file. A match therefore needs the header skipped inside an archive
  // too.
  const std::string nes = content("knight.nes");
  // The bytes of link.bin are the text "alpha.bin", which is what a zip stores for a link to that
  // file. No game Link in the report shows that links are not taken for files.
  write_file(dir / "set.dat",
             test::datafile(
                 test::dat_game("Games", test::dat_rom("alpha.bin", content("alpha.bin")) +
                                             test::dat_rom("beta.bin", content("beta.bin"))) +
                 test::dat_game("Layout", test::dat_rom("disk/gamma.bin", content("gamma.bin"))) +
                 test::dat_game("Knight", test::dat_rom("knight.nes", nes.substr(16))) +
                 test::dat_game("Partial", test::dat_rom("delta.bin", content("delta.bin")) +
                                               test::dat_rom("loose.bin", content("loose.bin"))) +
                 test::dat_game("Link", test::dat_rom("link.bin", "alpha.bin"))));
  put("games.zip");      // alpha.bin, folders disk/ and disk/side/, disk/side/beta.bin, a link
  // The rom is listed as disk/gamma.bin and reported without a wrong name, so a backslash in a
  // member's name counts as a folder separator.
  put("backslash.zip");  // disk\gamma.bin
  put("knight.zip");
  // Gives neither a warning nor an unmatched line, since it has no members to report.
  put("empty.zip");
  put("sfx.exe");  // a zip after a program: an ordinary file
  fs::copy_file(fs_path(archives("src/loose.bin")), fs_path(dir / "in/loose.bin"));

  const auto result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Partial counts among the 4 matched games because one of its two roms is there, and that one is
  // the loose file. Link has none and is left out altogether.
  EXPECT_EQ(mask_timing(result.out),
            "--- Matched 4 games ---\n"
            "Game Games: Complete\n"
            "--Rom alpha.bin: Verified.\n"
            // The archive's layout differs from the catalogue's.
            "--Rom beta.bin: Verified, with wrong file name.\n"
            "Game Layout: Complete\n"
            "--Rom disk/gamma.bin: Verified.\n"
            "Game Knight: Complete\n"
            "--Rom knight.nes: Verified.\n"
            "Game Partial: Incomplete\n"
            "--Rom delta.bin: File missing.\n"
            "--Rom loose.bin: Verified.\n"
            "\n"
            "--- Could not match 1 files ---\n" +
                loose("sfx.exe") +
                "\n"
                "--- Summary ---\n"
                "Found 3 complete games, 1 incomplete games, and 1 unmatched files.\n"
                "Finished verifying files in <time>\n");
}

TEST_F(Archives, WithoutTheOptionOrWithItFalseAnArchiveIsOneFile) {
  const std::string whole = test::read_file(archives("games.zip"));
  // The one archive can satisfy either game: Packed by its own bytes, Games by a member. Which of
  // them is reported shows how the file was read.
  write_file(
      dir / "set.dat",
      test::datafile(test::dat_game("Packed", test::dat_rom("games.zip", whole)) +
                     test::dat_game("Games", test::dat_rom("alpha.bin", content("alpha.bin")))));
  put("games.zip");
  // Both lists replace the default of run, so the first pass gives no option at all and the second
  // gives it as false. The outcome must be the same.
  for (const auto& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-archives", "false"}}) {
    const auto result = run(extra);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(mask_timing(result.out),
              "--- Matched 1 games ---\n"
              "Game Packed: Complete\n"
              "--Rom games.zip: Verified.\n"
              "\n"
              "--- Summary ---\n"
              "Found 1 complete games, 0 incomplete games, and 0 unmatched files.\n"
              "Finished verifying files in <time>\n");
  }
  // With it, the archive itself is not digested: its members are.
  const auto result = run();
  // Packed is gone, as no file has the archive's digest any more, and beta.bin is now unmatched
  // because this catalogue does not list it. The link inside is not listed either.
  EXPECT_EQ(mask_timing(result.out),
            "--- Matched 1 games ---\n"
            "Game Games: Complete\n"
            "--Rom alpha.bin: Verified.\n"
            "\n"
            "--- Could not match 1 files ---\n" +
                member("games.zip", "disk/side/beta.bin") +
                "\n"
                "--- Summary ---\n"
                "Found 1 complete games, 0 incomplete games, and 1 unmatched files.\n"
                "Finished verifying files in <time>\n");
}

TEST_F(Archives, AWholeFileDigestKeptByTheCacheNeverStandsInForAnArchivesMembers) {
  const std::string whole = test::read_file(archives("games.zip"));
  write_file(
      dir / "set.dat",
      test::datafile(test::dat_game("Packed", test::dat_rom("games.zip", whole)) +
                     test::dat_game("Games", test::dat_rom("alpha.bin", content("alpha.bin")))));
  put("games.zip");
  put("knight.zip");
  // Old enough for the cache to trust its records.
  for (const char* name : {"games.zip", "knight.zip"}) {
    fs::last_write_time(fs_path(dir / ("in/" + std::string(name))),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  const std::string cache = dir / "digests.cache";
  // Both kinds of run share one cache. In the first round the plain run fills it before the
  // members are read; in the second each kind starts from what the other left.
  for (int rerun = 0; rerun < 2; ++rerun) {
    auto plain = run({"-cache", cache});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_NE(plain.out.find("--Rom games.zip: Verified."), std::string::npos);
    auto members = run({"-archives", "-cache", cache});
    ASSERT_EQ(members.exit_code, 0) << members.err;
    // Packed could appear here only through the digest of the whole archive, which the plain run
    // just before may have stored.
    EXPECT_EQ(members.out.find("Game Packed"), std::string::npos) << members.out;
    EXPECT_NE(members.out.find("--Rom alpha.bin: Verified."), std::string::npos) << members.out;
  }
}

TEST_F(Archives, DamageIsWarnedOnceAndListedAndAnUnreadableArchiveIsAnOrdinaryFile) {
  const std::string truncated = test::read_file(archives("truncated.zip"));
  // The names good.bin and bad.bin exist only inside damaged.zip, where they hold the bytes of
  // beta.bin and gamma.bin. An encrypted member wrongly read as empty would complete the game
  // Empty.
  write_file(dir / "set.dat",
             test::datafile(test::dat_game("Good", test::dat_rom("good.bin", content("beta.bin"))) +
                            test::dat_game("Bad", test::dat_rom("bad.bin", content("gamma.bin"))) +
                            // An encrypted member is never read: not even as empty.
                            test::dat_game("Empty", test::dat_rom("empty.bin", "")) +
                            test::dat_game("Cut", test::dat_rom("truncated.zip", truncated))));
  put("damaged.zip");    // bad.bin: one byte changed; good.bin sound
  put("encrypted.zip");  // beta.bin, encrypted
  put("truncated.zip");  // no end of central directory: digested whole
  const auto result = run();
  // Damaged input leads to warnings, not to a failed run.
  EXPECT_EQ(result.exit_code, 0);
  // All of the error output is compared, so a warning given twice, for instance once when listing
  // and once when reading, would fail.
  EXPECT_EQ(
      result.err,
      in_listing_order(
          dir / "in",
          {{"damaged.zip", "Warning: " + member("damaged.zip", "bad.bin") + ": CRC-32 mismatch"},
           {"encrypted.zip",
            "Warning: " + member("encrypted.zip", "beta.bin") + ": the member is encrypted"},
           {"truncated.zip",
            "Warning: " + loose("truncated.zip") + ": no end of central directory record"}}));
  // truncated.zip cannot be opened as an archive, so its whole bytes are digested and complete
  // Cut. Bad and Empty do not appear, and the two unreadable members are listed as unmatched under
  // their paths.
  EXPECT_EQ(
      mask_timing(result.out),
      "--- Matched 2 games ---\n"
      "Game Good: Complete\n"
      "--Rom good.bin: Verified.\n"
      "Game Cut: Complete\n"
      "--Rom truncated.zip: Verified.\n"
      "\n"
      "--- Could not match 2 files ---\n" +
          in_listing_order(dir / "in", {{"damaged.zip", member("damaged.zip", "bad.bin")},
                                        {"encrypted.zip", member("encrypted.zip", "beta.bin")}}) +
          "--- Summary ---\n"
          "Found 2 complete games, 0 incomplete games, and 2 unmatched files.\n"
          "Finished verifying files in <time>\n");
}

TEST_F(Archives, SevenZipArchivesAreReadAsZipsAre) {
  // The same roms as for the zip, but the iNES file now comes from the same archive, again listed
  // without its first 16 bytes.
  write_file(dir / "set.dat",
             test::datafile(test::dat_game(
                 "Games", test::dat_rom("alpha.bin", content("alpha.bin")) +
                              test::dat_rom("beta.bin", content("beta.bin")) +
                              test::dat_rom("knight.nes", content("knight.nes").substr(16)))));
  put("games.7z");      // solid LZMA2: alpha.bin, folders, disk/side/beta.bin, knight.nes
  put("truncated.7z");  // its signature header and nothing after
  const auto result = run();
  EXPECT_EQ(result.exit_code, 0);
  // The reader's own words for the damage; the line's shape is what is checked.
  const std::string warning_start = "Warning: " + loose("truncated.7z") + ": ";
  // If the output is shorter than the expected start, substr returns what there is and the
  // comparison fails in the ordinary way.
  EXPECT_EQ(result.err.substr(0, warning_start.size()), warning_start);
  // One line break means one warning, whatever its wording.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  // beta.bin sits in disk/side/ within the archive, hence the wrong name. truncated.7z falls back
  // to being an ordinary file, which nothing in the catalogue matches.
  EXPECT_EQ(mask_timing(result.out),
            "--- Matched 1 games ---\n"
            "Game Games: Complete\n"
            "--Rom alpha.bin: Verified.\n"
            "--Rom beta.bin: Verified, with wrong file name.\n"
            "--Rom knight.nes: Verified.\n"
            "\n"
            "--- Could not match 1 files ---\n" +
                loose("truncated.7z") +
                "\n"
                "--- Summary ---\n"
                "Found 1 complete games, 0 incomplete games, and 1 unmatched files.\n"
                "Finished verifying files in <time>\n");
}

TEST_F(Archives, RecursiveFindsArchivesInSubfoldersAndShowsTheirMembersBelowThem) {
  write_file(dir / "set.dat", test::datafile(test::dat_game(
                                  "Games", test::dat_rom("alpha.bin", content("alpha.bin")))));
  fs::create_directories(fs_path(dir / "in/by letter/g"));
  fs::copy_file(fs_path(archives("games.zip")), fs_path(dir / "in/by letter/g/games.zip"));
  // The empty string leaves -jobs out and "3" asks for three. The report must be the same, so the
  // number of jobs may not change its order.
  for (const char* jobs : {"", "3"}) {
    std::vector<std::string> extra = {"-archives", "-recursive"};
    if (*jobs) extra.insert(extra.end(), {"-jobs", jobs});
    const auto result = run(extra);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // Built folder by folder to get the system's separators; only the part after the archive is
    // joined with "/".
    const std::string archive = platform::join_path(
        platform::join_path(platform::join_path("in", "by letter"), "g"), "games.zip");
    EXPECT_EQ(mask_timing(result.out),
              "--- Matched 1 games ---\n"
              "Game Games: Complete\n"
              "--Rom alpha.bin: Verified.\n"
              "\n"
              "--- Could not match 1 files ---\n" +
                  platform::quote_path(archive + "/disk/side/beta.bin") +
                  "\n"
                  "--- Summary ---\n"
                  "Found 1 complete games, 0 incomplete games, and 1 unmatched files.\n"
                  "Finished verifying files in <time>\n")
        << jobs;
  }
}

TEST_F(Archives, OfMembersWithTheSameContentTheOneListedLastDecides) {
  write_file(dir / "set.dat", test::datafile(test::dat_game(
                                  "Delta", test::dat_rom("delta.bin", content("delta.bin")))));
  put("dup-right.zip");  // delta.bin
  put("dup-wrong.zip");  // other.bin, the same bytes
  // Listed after both archives are in place, because the result depends on their order. Nothing
  // else may be in the folder, since the last name decides.
  const auto names = listing(dir / "in");
  const bool wrong_last = names.back() == "dup-wrong.zip";
  const auto result = run();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Both members hold the bytes of delta.bin and only one has the right name. If dup-wrong.zip is
  // listed last, the rom is reported with a wrong file name, otherwise as verified. The other copy
  // does not count as unmatched.
  EXPECT_EQ(mask_timing(result.out),
            std::string("--- Matched 1 games ---\n"
                        "Game Delta: Complete\n") +
                (wrong_last ? "--Rom delta.bin: Verified, with wrong file name.\n"
                            : "--Rom delta.bin: Verified.\n") +
                "\n"
                "--- Summary ---\n"
                "Found 1 complete games, 0 incomplete games, and 0 unmatched files.\n"
                "Finished verifying files in <time>\n");
}

// A text as an error's debug form quotes it.
std::string escaped(std::string text) {
  // Each step moves past both the new backslash and the old one; a step of 1 would find the old
  // one again and never end. in\self.zip has its backslash at 2, gets another there, and the
  // search goes on at 4. A path with "/" stays as it is.
  for (std::size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2)
    text.insert(at, 1, '\\');
  return text;
}

// Seconds since 1970 of the file's modification time.
long long mtime_s(const std::string& path) {
  // Gives -1 when the file cannot be opened or its time cannot be read, which no expected time
  // here equals. The part below a second is dropped.
  auto file = platform::File::open_read(path);
  if (!file) return -1;
  auto modified = file->modified_ns();
  return modified ? *modified / 1'000'000'000 : -1;
}

TEST_F(Archives, FoundMembersAreExtractedFromEachFormatUnderTheirRomNamesWithTheirTimes) {
  const std::string nes = content("knight.nes");
  for (const char* archive : {"games.zip", "games.7z"}) {
    TempDir out;
    // Clears the archives of the pass before. Without this knight.zip could not be copied in
    // again, and games.zip would still supply the members meant to come from games.7z.
    fs::remove_all(fs_path(dir / "in"));
    write_file(
        dir / "set.dat",
        test::datafile(test::dat_game("Games", test::dat_rom("alpha.bin", content("alpha.bin")) +
                                                   test::dat_rom("beta.bin", content("beta.bin"))) +
                       test::dat_game("Knight", test::dat_rom("knight.nes", nes.substr(16)))));
    put(archive);
    put("knight.zip");
    const auto result = run({"-archives", "-output", out.path()});
    ASSERT_EQ(result.exit_code, 0) << archive << ": " << result.err;
    EXPECT_TRUE(test::read_file(out / "Games/alpha.bin") == content("alpha.bin")) << archive;
    // Found under another name inside the archive: copied under the rom's.
    EXPECT_TRUE(test::read_file(out / "Games/beta.bin") == content("beta.bin")) << archive;
    // Whole, its header kept.
    EXPECT_TRUE(test::read_file(out / "knight.nes") == nes);
    // The time the archive stores for the member (the tools took the source files').
    EXPECT_EQ(mtime_s(out / "Games/alpha.bin"), 1600000000) << archive;
    // beta.bin comes from disk/side/ inside the archive, but the copy takes its place from the
    // catalogue, so that folder is not made.
    EXPECT_FALSE(fs::exists(fs_path(out / "Games/disk"))) << archive;
  }
}

TEST_F(Archives, AFailedMemberOfAnArchiveEndsTheCopyAfterTheMembersBeforeIt) {
  write_file(dir / "set.dat",
             test::datafile(test::dat_game(
                 "Games", test::dat_rom("alpha.bin", content("alpha.bin")) +
                              test::dat_rom("beta.bin", content("beta.bin")) +
                              test::dat_rom("knight.nes", content("knight.nes").substr(16)))));
  put("games.7z");  // the three in one solid block, read in one walk
  TempDir out;
  // beta.bin's place is taken by a folder.
  fs::create_directories(fs_path(out / "Games/beta.bin"));
  const auto result = run({"-archives", "-output", out.path()});
  // Unlike damage found while scanning, a copy that cannot be placed ends the program with 1.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  // alpha.bin comes before the failure and stays in place. knight.nes comes after it and must not
  // have been written.
  EXPECT_TRUE(test::read_file(out / "Games/alpha.bin") == content("alpha.bin"));
  EXPECT_FALSE(fs::exists(fs_path(out / "Games/knight.nes")));
  // No temporary file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs_path(out / "Games")))
    ++entries;
  // The two are alpha.bin and the folder beta.bin made above; a temporary file left over would be
  // a third.
  EXPECT_EQ(entries, 2u);
}

TEST_F(Archives, MemberNamesAreNeverPathsOfTheCopy) {
  write_file(dir / "set.dat", test::datafile(test::dat_game(
                                  "Games", test::dat_rom("alpha.bin", content("alpha.bin")) +
                                               test::dat_rom("beta.bin", content("beta.bin")))));
  put("escape.zip");  // ../../escape.bin and /abs.bin
  // Two levels deep, so that a member leading two folders up would still land inside the temporary
  // folder, where the checks below can see it.
  fs::create_directories(fs_path(dir / "deep/out"));
  const auto result = run({"-archives", "-output", dir / "deep/out"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The bytes match, but the member's path is not the rom's name. It is reported as misnamed and
  // not refused.
  EXPECT_NE(result.out.find("--Rom alpha.bin: Verified, with wrong file name."), std::string::npos);
  EXPECT_TRUE(test::read_file(dir / "deep/out/Games/alpha.bin") == content("alpha.bin"));
  EXPECT_TRUE(test::read_file(dir / "deep/out/Games/beta.bin") == content("beta.bin"));
  // Where ../../escape.bin would lead if taken from deep/out; taken from deep/out/Games it would
  // lead to deep/escape.bin, checked next.
  EXPECT_FALSE(fs::exists(fs_path(dir / "escape.bin")));
  EXPECT_FALSE(fs::exists(fs_path(dir / "deep/escape.bin")));
}

TEST_F(Archives, InPlaceAnArchiveIsReplacedOnlyOnceItsMembersAreReadAndNeverByItsOwnMember) {
  // x.zip holds alpha.bin; the catalogue names x.zip a rom whose bytes are delta.bin's,
  // found in y.zip, and lists that rom first.
  write_file(
      dir / "set.dat",
      test::datafile(test::dat_game("First", test::dat_rom("x.zip", content("delta.bin"))) +
                     test::dat_game("Second", test::dat_rom("alpha.bin", content("alpha.bin")))));
  put("games.zip", "x.zip");
  put("dup-right.zip", "y.zip");
  // Input and output are the same folder, so the copies land among the archives they are read
  // from.
  auto result = run({"-archives", "-output", "in"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Holds only if alpha.bin was read from x.zip before the line below became true, that is, before
  // x.zip was replaced.
  EXPECT_TRUE(test::read_file(dir / "in/alpha.bin") == content("alpha.bin"));
  EXPECT_TRUE(test::read_file(dir / "in/x.zip") == content("delta.bin"));

  // self.zip holds other.bin, which is the rom self.zip itself.
  fs::remove_all(fs_path(dir / "in"));
  write_file(
      dir / "set.dat",
      test::datafile(test::dat_game("Self", test::dat_rom("self.zip", content("delta.bin"))) +
                     test::dat_game("Alpha", test::dat_rom("alpha.bin", content("alpha.bin")))));
  // The only source of the rom self.zip is the member inside self.zip, so writing the rom would
  // destroy the archive it is read from.
  put("dup-wrong.zip", "self.zip");
  put("games.zip");
  result = run({"-archives", "-output", "in"});
  EXPECT_EQ(result.exit_code, 1);
  // The message is quoted in debug form, so on Windows the path's backslash appears doubled.
  EXPECT_EQ(result.err,
            "Error: Error { kind: Uncategorized, message: \"files would replace each "
            "other: " +
                escaped(platform::join_path("in", "self.zip")) + "\" }\n");
  // Compared with the prepared archive, which shows that the refused copy did not touch the file
  // at all.
  EXPECT_TRUE(test::read_file(dir / "in/self.zip") == test::read_file(archives("dup-wrong.zip")));
  // The rest is copied.
  EXPECT_TRUE(test::read_file(dir / "in/alpha.bin") == content("alpha.bin"));
}

}  // namespace
}  // namespace romaudit

namespace romaudit {
namespace {

TEST(ArchivesMove, AnArchiveIsRemovedOnlyOnceEveryMemberIsPlacedAndItHoldsNothingElse) {
  const std::string nes = content("knight.nes");
  // One row is an archive, the roms of the single game in its catalogue and whether -move may
  // delete the archive afterwards.
  struct Case {
    const char* archive;
    std::string roms;
    bool removed;
  };
  // Only the first archive has each of its entries placed. The others keep something that would be
  // lost: a member the catalogue does not know, a link, or a member that cannot be read.
  const Case cases[] = {
      {"knight.zip", test::dat_rom("knight.nes", nes.substr(16)), true},
      // Its knight.nes matches nothing here.
      {"games.7z",
       test::dat_rom("alpha.bin", content("alpha.bin")) +
           test::dat_rom("beta.bin", content("beta.bin")),
       false},
      // Every file member placed, but it holds a link as well.
      {"games.zip",
       test::dat_rom("alpha.bin", content("alpha.bin")) +
           test::dat_rom("beta.bin", content("beta.bin")),
       false},
      // good.bin placed, bad.bin damaged.
      {"damaged.zip", test::dat_rom("good.bin", content("beta.bin")), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "set.dat", test::datafile(test::dat_game("Game", c.roms)));
    fs::create_directories(fs_path(dir / "in"));
    fs::copy_file(fs_path(archives(c.archive)), fs_path(dir / (std::string("in/") + c.archive)));
    // Called directly because these cases do not use the fixture; each pass makes its own folder,
    // so no archive is left from the row before.
    const auto result = run_program(
        {"-dat", "set.dat", "-input", "in", "-archives", "-output", "out", "-move"}, dir.path());
    // Keeping an archive is a normal outcome, so each row ends with 0.
    EXPECT_EQ(result.exit_code, 0) << c.archive << result.err;
    EXPECT_EQ(test::exists(dir / (std::string("in/") + c.archive)), !c.removed) << c.archive;
    // Shows that roms were placed even where the archive stays; otherwise a run that did nothing
    // would pass those rows.
    EXPECT_FALSE(test::names_in(dir / "out").empty()) << c.archive;
    if (c.removed) {
      // The catalogue lists the rom without its header, but the moved file must have it, since the
      // archive that held it is now gone. The name is fixed because knight.zip is the one row that
      // expects removal; another such row would need its own.
      EXPECT_EQ(test::read_file(dir / "out/knight.nes"), nes);
    }
  }
}

}  // namespace
}  // namespace romaudit
