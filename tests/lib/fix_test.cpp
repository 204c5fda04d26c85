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

  // One file in "in" that the roms of `games` (one rom each) all match.
  explicit Collection(std::vector<std::string> games) {
    fs::create_directories(test::fs_path(dir / "in"));
    test::write_file(dir / "in/file.bin", kBytes);
    for (const std::string& game : games) {
      Game entry;
      entry.name = inputs.dat_file.texts.store(game);
      entry.rom.push_back(Rom{inputs.dat_file.texts.store(game + ".bin"), ""});
      inputs.dat_file.game.push_back(std::move(entry));
    }
    inputs.files.emplace_back(dir / "in/file.bin", digest_of(kBytes));
    for (const Game& game : inputs.dat_file.game)
      verification.add_match(inputs.files[0], game, game.rom[0]);
    verification.finish(inputs.dat_file);
  }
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
  EXPECT_FALSE(test::exists(collection.dir / "in/file.bin"));
}

TEST(FixMove, AFileChangedSinceTheScanGoesBackWhereItWasAndEndsTheRun) {
  Collection collection({"One"});
  test::write_file(collection.dir / "in/file.bin", "rewritten since the scan");
  const FixOutcome outcome = collection.move();
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(outcome.result.error().display(),
            "file changed since it was verified: " + collection.dir / "in/file.bin");
  EXPECT_EQ(test::read_file(collection.dir / "in/file.bin"), "rewritten since the scan");
  EXPECT_EQ(test::names_in(collection.dir / "out"), std::set<std::string>{});
}

}  // namespace
}  // namespace romaudit
