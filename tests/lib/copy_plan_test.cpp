// The copy's plan without the disk: which steps a verification gives, and the order
// that reads every input before anything replaces it.
#include "src/lib/copy/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/platform.hpp"

namespace romaudit {
namespace {

// The first part is the same for all, so two identities are equal exactly when their numbers are.
platform::FileId id(std::uint64_t n) {
  return platform::FileId{1, n};
}

TEST(CopyPlan, StepsPerGameAndWhatEachReadsFrom) {
  DatFile dat;
  // Pair has two roms and gets a folder of its own; Solo has one, which goes straight into `out`.
  // The names in `../out` and `Up` lead upwards, and although both games get a match below,
  // neither has a step among the four expected.
  dat.game = {Game{.name = "Pair", .rom = {Rom{"a.bin", ""}, Rom{"b.bin", ""}}},
              Game{.name = "../out", .rom = {Rom{"c", ""}, Rom{"d", ""}}},
              Game{.name = "Solo", .rom = {Rom{"s.bin", ""}}},
              Game{.name = "Up", .rom = {Rom{"../up.bin", ""}}}};
  std::vector<FileEntry> files;
  files.emplace_back("in/x.bin", Sha1Digest{});
  files.emplace_back("in/pack.zip/a.bin", Sha1Digest{}, 12);
  // The 11 is the length of "in/pack.zip", and the 12 above is where "a.bin" begins after the
  // slash.
  files.back().member = ArchiveMember{11, 0, std::nullopt};
  files.emplace_back("in/s.bin", Sha1Digest{});
  Verification verification;
  // Matches are added only once `files` is complete: the steps are compared with addresses of its
  // elements, which a growing vector would move. b.bin is matched before a.bin, yet the plan is
  // expected in the order of the game's roms.
  verification.add_match(files[0], dat.game[0], dat.game[0].rom[1]);
  verification.add_match(files[1], dat.game[0], dat.game[0].rom[0]);
  verification.add_match(files[2], dat.game[2], dat.game[2].rom[0]);
  verification.add_match(files[0], dat.game[1], dat.game[1].rom[0]);
  verification.add_match(files[2], dat.game[3], dat.game[3].rom[0]);
  verification.finish(dat);

  // Links: a path's entry is told from the file it leads to by the high bit.
  const std::map<std::string, std::uint64_t> disk = {
      {"in/x.bin", 1},
      {"in/pack.zip", 2},
      {"in/s.bin", 3},
      {platform::join_path(platform::join_path("out", "Pair"), "b.bin"), 4}};
  // `bit` is captured by value, as the parameter is gone when the inner function runs; `disk`
  // outlives both and is captured by reference. A path not in the map has no identity, which
  // stands for a file that does not exist yet.
  const auto lookup = [&](std::uint64_t bit) {
    return [&disk, bit](std::string_view path) -> std::optional<platform::FileId> {
      const auto found = disk.find(std::string(path));
      if (found == disk.end()) return std::nullopt;
      return id(found->second | bit);
    };
  };
  // The first lookup gives the file a path leads to, the second the entry itself. The destination
  // is expected with the high bit, because a copy replaces the entry at that path and not what a
  // link there points to.
  const std::vector<Step> steps =
      plan_steps(verification, "out", Identities{lookup(0), lookup(1u << 31)});

  // Must stop the test on a mismatch, as the lines below index up to steps[3].
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].folder, platform::join_path("out", "Pair"));
  EXPECT_EQ(steps[0].source, nullptr);
  struct Expected {
    std::string destination;
    const FileEntry* source;
    std::optional<std::uint64_t> read_from, destination_id;
  };
  const Expected expected[] = {
      {platform::join_path(steps[0].folder, "a.bin"), &files[1], 2, std::nullopt},
      // A member is read out of its archive: the archive's identity is the source's.
      {platform::join_path(steps[0].folder, "b.bin"), &files[0], 1, 4u | (1u << 31)},
      {platform::join_path("out", "s.bin"), &files[2], 3, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Shifted by one, since step 0 makes the folder and has no source.
    const Step& step = steps[i + 1];
    const Expected& e = expected[i];
    EXPECT_TRUE(step.folder.empty()) << i;
    EXPECT_EQ(step.source, e.source) << i;
    EXPECT_EQ(step.destination, e.destination) << i;
    EXPECT_EQ(step.source_id, e.read_from ? std::optional(id(*e.read_from)) : std::nullopt) << i;
    EXPECT_EQ(step.source_entry_id,
              e.read_from ? std::optional(id(*e.read_from | (1u << 31))) : std::nullopt)
        << i;
    EXPECT_EQ(step.destination_id,
              e.destination_id ? std::optional(id(*e.destination_id)) : std::nullopt)
        << i;
  }
}

// A file step reading `source` (entry and file alike) into `destination`; 0 names none.
Step copy(const FileEntry& file, std::uint64_t source, std::uint64_t destination) {
  // The step keeps the address of `file`, so the caller's entry must outlive it. The values are
  // positional and depend on the order of the members of `Step`.
  return Step{{},         &file,
              {},         id(source),
              id(source), destination != 0 ? std::optional(id(destination)) : std::nullopt};
}

TEST(CopyPlan, OrderReadsEveryInputBeforeReplacingIt) {
  const FileEntry file("in/f.bin", Sha1Digest{});
  FileEntry member("in/a.zip/m.bin", Sha1Digest{}, 9);
  member.member = ArchiveMember{8, 0, std::nullopt};
  Step folder;
  folder.folder = "out/G";
  // `order` lists indexes into `steps`, and `waiting` has one flag per step. In each case below a
  // step is either in the order or waiting, not both.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::size_t> order;
    std::vector<bool> waiting;
  };
  // In the chain, step 0 replaces file 2, which step 1 still has to read, and step 1 replaces file
  // 3, which step 2 reads; so 2 runs first, then 1, then 0. In the cycle each of the two steps
  // waits for the other, yet the unrelated third is still ordered. Copying a plain file onto
  // itself waits for nothing, but a member's source is its whole archive, so writing it there
  // would destroy what it is read from, and it stays waiting.
  const Case cases[] = {
      {"walk order when nothing is replaced",
       {copy(file, 1, 0), folder, copy(file, 2, 0)},
       {0, 1, 2},
       {false, false, false}},
      {"a destination that is its own source is no replacement", {copy(file, 1, 1)}, {0}, {false}},
      // 1 -> 2, 2 -> 3, 3 -> new: made back to front, each right after the read it waits on.
      {"a chain is made from its end",
       {copy(file, 1, 2), copy(file, 2, 3), copy(file, 3, 9)},
       {2, 1, 0},
       {false, false, false}},
      {"a copy waits for every read of its destination",
       {copy(file, 1, 2), copy(file, 2, 0), folder, copy(file, 2, 0)},
       {1, 2, 3, 0},
       {false, false, false, false}},
      {"a cycle has no order",
       {copy(file, 1, 2), copy(file, 2, 1), copy(file, 3, 0)},
       {2},
       {true, true, false}},
      {"a member whose place is its own archive",
       {copy(member, 5, 5), copy(member, 5, 6)},
       {1},
       {true, false}},
  };
  for (const Case& c : cases) {
    const CopyOrder order = order_steps(c.steps);
    EXPECT_EQ(order.order, c.order) << c.name;
    EXPECT_EQ(order.waiting, c.waiting) << c.name;
    // The count must agree with the flags: two for the cycle, one for the member, none elsewhere.
    EXPECT_EQ(order.still_waiting,
              static_cast<std::size_t>(std::count(c.waiting.begin(), c.waiting.end(), true)))
        << c.name;
  }
}

}  // namespace
}  // namespace romaudit
