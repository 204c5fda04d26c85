// Finding a collection's catalogues: which files count, in which order, and where
// each one's fixdat and copies go.
#include "src/lib/collection/catalogues.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Holds exactly one game, which the reading loop below counts to tell that each source gave its
// own text.
constexpr std::string_view kDat =
    "<datafile><game name=\"g\"><rom name=\"r\" sha1=\"0000000000000000000000000000000000000000\"/>"
    "</game></datafile>";

TEST(Catalogues, NamesCountByTheirEndingInAnyCase) {
  for (const char* name : {"a.dat", "A.DAT", "b.Xml", "x.y.dat"})
    EXPECT_TRUE(is_catalogue_name(name)) << name;
  // The dot belongs to the ending, so a bare "dat" fails, and nothing may follow the ending.
  for (const char* name : {"a.zip", "dat", "a.dat.txt", ".da", "a.xmlx"})
    EXPECT_FALSE(is_catalogue_name(name)) << name;
}

TEST(Catalogues, AFolderIsSearchedInByteOrderWithAZipAsAFolderOfItsName) {
  TempDir root;
  fs::create_directories(test::fs_path(root / "pack/b"));
  write_file(root / "pack/b/z.dat", kDat);
  write_file(root / "pack/b.dat", kDat);
  write_file(root / "pack/B.xml", kDat);
  write_file(root / "pack/notes.txt", "not one");
  // The members are stored in the opposite order to the one expected, so the archive's own order
  // cannot pass for the sorted one.
  write_file(root / "pack/a.zip", test::stored_zip({{"top.dat", std::string(kDat)},
                                                    {"../up/in.dat", std::string(kDat)},
                                                    {"skip.txt", "no"}}));
  write_file(root / "pack/a.zip.dat", kDat);
  // The link is missing from the expected list on purpose: z.dat must be found through `b` alone.
  // Windows is left out, as creating links there usually needs a special right.
  if (!test::kWindows)
    fs::create_directory_symlink(test::fs_path(root / "pack/b"),
                                 test::fs_path(root / "pack/linked"));

  auto found = find_catalogues(root / "pack");
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_TRUE(found->warnings.empty());
  struct Expected {
    std::string relative;
    std::vector<std::string> folders;
    std::string file_name;
    bool member;
  };
  // Sorting compares bytes of the whole relative path: "B" (42) precedes "a" (61), and "." (2E)
  // precedes "/" (2F), so a.zip.dat comes before the members of a.zip, and b.dat before b/z.dat.
  // `relative` keeps the member's ".." as written, while `folders` drops it and takes the zip's
  // name without its ending.
  const std::vector<Expected> expected = {
      {"B.xml", {}, "B.xml", false},
      {"a.zip.dat", {}, "a.zip.dat", false},
      {"a.zip/../up/in.dat", {"a", "up"}, "in.dat", true},
      {"a.zip/top.dat", {"a"}, "top.dat", true},
      {"b.dat", {}, "b.dat", false},
      {"b/z.dat", {"b"}, "z.dat", false},
  };
  ASSERT_EQ(found->catalogues.size(), expected.size());
  std::string buffer(1 << 16, 'x');  // larger than any of them: what it held must not matter
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const CatalogueSource& source = found->catalogues[i];
    EXPECT_EQ(source.relative, expected[i].relative);
    EXPECT_EQ(source.folders, expected[i].folders) << source.relative;
    EXPECT_EQ(source.file_name, expected[i].file_name);
    EXPECT_EQ(source.member.has_value(), expected[i].member) << source.relative;
    auto dat = read_catalogue(source, buffer);
    ASSERT_TRUE(dat) << source.relative << ": " << dat.error().debug();
    EXPECT_EQ(dat->game.size(), 1u);
  }
}

TEST(Catalogues, APathThatNamesNothingIsAnErrorAndADamagedZipInAFolderAWarning) {
  TempDir root;
  EXPECT_FALSE(find_catalogues(root / "missing"));
  // Begins with the signature of a zip entry but has no directory behind it. The search must go on
  // regardless and still deliver one.dat.
  write_file(root / "broken.zip", "PK\x03\x04 and nothing a zip needs");
  write_file(root / "one.dat", kDat);
  auto found = find_catalogues(root.path());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->catalogues.size(), 1u);
  ASSERT_EQ(found->warnings.size(), 1u);
  // Only the file's name is required in the warning; the rest of the wording is free.
  EXPECT_NE(found->warnings[0].find("broken.zip"), std::string::npos) << found->warnings[0];
}

}  // namespace
}  // namespace romaudit
