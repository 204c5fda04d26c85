// Moving found files from a verification made by hand: a source several places need,
// and a file changed between the scan and the move.
#include "src/lib/copy/fix.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/lib/input/dat/mod.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kBytes = "sharedsharedsharedshared";

Sha1Digest digest_of(const std::string& bytes) {
  return *decode_sha1_text(test::sha1_hex(bytes));
}

struct Collection {
  TempDir dir;
  Inputs inputs;
  Verification verification;
  OutputBuffer out{platform::Stream::Out};

  std::string input;

  // One file in `input` ("in" when empty) that the roms of `games` (one rom each) all
  // match.
  explicit Collection(std::vector<std::string> games, std::string input_ = "")
      : input(input_.empty() ? dir / "in" : input_) {
    fs::create_directories(test::fs_path(input));
    test::write_file(source(), kBytes);
    for (const std::string& game : games) {
      Game entry;
      entry.name = inputs.dat_file.texts.store(game);
      entry.rom.push_back(Rom{inputs.dat_file.texts.store(game + ".bin"), ""});
      inputs.dat_file.game.push_back(std::move(entry));
    }
    inputs.files.emplace_back(source(), digest_of(kBytes));
    for (const Game& game : inputs.dat_file.game)
      verification.add_match(inputs.files[0], game, game.rom[0]);
    verification.finish(inputs.dat_file);
  }
  std::string source() const { return test::utf8_path(test::fs_path(input) / "file.bin"); }
  FixOutcome move(bool dry_run = false) {
    FixOptions options;
    options.move = true;
    options.dry_run = dry_run;
    return fix_collection(verification, inputs, dir / "out", options, out);
  }
};

TEST(FixMove, ASourceSeveralPlacesNeedIsCopiedToAllButTheLastAndMovedThere) {
  Collection collection({"One", "Two", "Three"});
  const FixOutcome outcome = collection.move();
  ASSERT_TRUE(outcome.result) << outcome.result.error().debug();
  EXPECT_TRUE(outcome.warnings.empty());
  for (const char* name : {"out/One.bin", "out/Two.bin", "out/Three.bin"})
    EXPECT_EQ(test::read_file(collection.dir / name), kBytes) << name;
  EXPECT_FALSE(test::exists(collection.source()));
}

TEST(FixMove, AFileChangedSinceTheScanGoesBackWhereItWasAndEndsTheRun) {
  Collection collection({"One"});
  test::write_file(collection.source(), "rewritten since the scan");
  const FixOutcome outcome = collection.move();
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(outcome.result.error().display(),
            "file changed since it was verified: " + collection.source());
  EXPECT_EQ(test::read_file(collection.source()), "rewritten since the scan");
  EXPECT_EQ(test::names_in(collection.dir / "out"), std::set<std::string>{});
}

// Across volumes a move is the copy, checked against the verified digest and flushed,
// and only then the source's removal: a source that changed leaves it where it was and
// nothing at the rom's place.
TEST(FixMove, AMoveToAnotherVolumeRemovesTheSourceOnlyOnceItsCheckedCopyIsInPlace) {
  TempDir beside;
  const test::OtherVolumeDir other(beside);
  if (other.path().empty()) GTEST_SKIP() << other.reason();
  Collection collection({"One"}, other / "in");
  test::write_file(collection.source(), "rewritten since the scan");
  const FixOutcome changed = collection.move();
  ASSERT_FALSE(changed.result);
  EXPECT_EQ(changed.result.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(test::read_file(collection.source()), "rewritten since the scan");
  EXPECT_EQ(test::names_in(collection.dir / "out"), std::set<std::string>{});

  test::write_file(collection.source(), kBytes);
  const FixOutcome moved = collection.move();
  ASSERT_TRUE(moved.result) << moved.result.error().debug();
  EXPECT_TRUE(moved.warnings.empty());
  EXPECT_EQ(test::read_file(collection.dir / "out/One.bin"), kBytes);
  EXPECT_EQ(test::names_in(collection.dir / "out"), std::set<std::string>{"One.bin"});
  EXPECT_EQ(test::names_in(other / "in"), std::set<std::string>{});
}

}  // namespace
}  // namespace romaudit
