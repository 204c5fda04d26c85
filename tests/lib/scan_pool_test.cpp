// The listing phase (subfolders, links, the excluded folder) and digesting on threads,
// which must give exactly what the calling thread alone gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "src/lib/input/files.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::numbered;
using test::TempDir;
using test::write_file;

// Keeps the order of the units, since most callers compare it with a walk.
std::vector<std::string> unit_paths(const Listing& listing) {
  std::vector<std::string> paths;
  for (const ScanUnit& unit : listing.units) paths.push_back(unit.path);
  return paths;
}

// Names of a directory in the listing's own order.
std::vector<std::string> listed_names(const std::string& dir) {
  std::vector<std::string> names;
  auto listing = platform::DirectoryListing::open(dir);
  EXPECT_TRUE(listing.has_value());
  // A failed open skips the loop, and the expectation above has already recorded the failure.
  while (listing) {
    // The result has two layers: an error, or an optional name that is empty at the end of the
    // directory. Both end the loop, so a read error here yields a shorter list.
    auto name = listing->next();
    if (!name || !*name) break;
    names.push_back(**name);
  }
  return names;
}

// What a depth-first walk in listing order gives, built from the listings alone.
void expected_walk(const std::string& dir, std::vector<std::string>& out) {
  for (const std::string& name : listed_names(dir)) {
    const std::string path = platform::join_path(dir, name);
    // Descends at the place where the folder's name was listed, so its files come between those of
    // its neighbours. An empty folder adds nothing.
    if (platform::is_directory(path)) {
      expected_walk(path, out);
    } else {
      out.push_back(path);
    }
  }
}

// The order of a directory listing is up to the file system, so the expected order is computed by
// expected_walk() on the same tree instead of being written out.
TEST(ScanListing, RecursiveIsDepthFirstInListingOrderAndKeepsOwnNames) {
  TempDir dir;
  // Parents stand before their children, because create_directory() makes a single level.
  for (const char* sub : {"a", "a/deep", "a/deep/er", "m", "z", "empty"})
    fs::create_directory(test::fs_path(dir / sub));
  for (const char* file :
       {"top1", "a/x", "a/deep/y", "a/deep/er/w", "a/q", "m/n", "z/last", "top2"})
    write_file(dir / file, file);

  auto flat = list_input(dir.path(), ScanOptions{});
  ASSERT_TRUE(flat.has_value()) << flat.error().debug();
  // Without recursion only top1 and top2 are units; the folders beside them are neither entered
  // nor reported as errors.
  EXPECT_EQ(flat->units.size(), 2u);

  ScanOptions recursive;
  recursive.recursive = true;
  auto listing = list_input(dir.path(), recursive);
  ASSERT_TRUE(listing.has_value()) << listing.error().debug();
  EXPECT_FALSE(listing->error.has_value());
  std::vector<std::string> walk;
  expected_walk(dir.path(), walk);
  EXPECT_EQ(unit_paths(*listing), walk);
  // Eight files were written. Checking the number guards against a walk that is wrong in the same
  // way as the listing, for example both being empty.
  ASSERT_EQ(walk.size(), 8u);
  for (const ScanUnit& unit : listing->units) {
    // name_start is an offset into the path, so the substring from it to the end must be the
    // file's own name.
    EXPECT_EQ(unit.path.substr(unit.name_start), platform::file_name(unit.path));
    // Each file holds its own relative path text.
    EXPECT_EQ(unit.size, unit.path.size() - dir.path().size() - 1);
  }
  // The entries keep the own name for the wrong-name check, and the path as built.
  auto files = digest_listing(*listing, recursive, nullptr);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), walk.size());
  const std::string y = platform::join_path(platform::join_path(dir / "a", "deep"), "y");
  // Searched by path, as the position of "y" depends on the listing order.
  const auto found = std::find_if(files->begin(), files->end(),
                                  [&](const FileEntry& entry) { return entry.path == y; });
  ASSERT_NE(found, files->end());
  EXPECT_EQ(found->name(), "y");
}

// Checks file_status() against known facts: a five-byte file, a modification time moved by ten
// seconds, a folder, and a name that does not exist.
TEST(ScanListing, StatusCarriesSizeIdentityAndTime) {
  TempDir dir;
  write_file(dir / "f", "12345");
  auto status = platform::file_status(dir / "f");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->type, platform::FileType::Regular);
  EXPECT_FALSE(status->is_link);
  EXPECT_EQ(status->size, 5u);
  // The two ways of asking for a file's identity must agree.
  EXPECT_EQ(status->id, platform::file_identity(dir / "f"));
  write_file(dir / "g", "");
  fs::last_write_time(test::fs_path(dir / "g"),
                      fs::last_write_time(test::fs_path(dir / "f")) + std::chrono::seconds(10));
  auto later = platform::file_status(dir / "g");
  ASSERT_TRUE(later.has_value());
  // Within a second: the test's own clock may keep whole seconds only (MinGW).
  EXPECT_LT(std::abs(later->mtime_ns - status->mtime_ns - 10'000'000'000), 1'000'000'000);
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The tolerance is one day, in nanoseconds. It is wide enough for clock differences, yet a time
  // counted from another epoch or in another unit would fall far outside it.
  EXPECT_LT(std::abs(now_ns - status->mtime_ns), 86'400'000'000'000);
  auto folder = platform::file_status(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->type, platform::FileType::Directory);
  EXPECT_FALSE(platform::file_status(dir / "missing").has_value());
}

// The tree holds a link back to its own root, a link to an outside folder, a link to an outside
// file and a dangling one. Only the file link and the ordinary file become units; the dangling
// link is skipped without failing the listing.
TEST(ScanListing, LinksToFoldersAreNotFollowedAndLoopsEnd) {
  if (platform::paths_are_wtf8()) GTEST_SKIP() << "symbolic links are tested on POSIX";
  TempDir outside;
  fs::create_directory(fs::path(outside / "tree"));
  write_file(outside / "tree/far", "far");
  write_file(outside / "target", "linked");
  TempDir dir;
  fs::create_directory(fs::path(dir / "sub"));
  write_file(dir / "sub/own", "own");
  fs::create_directory_symlink(fs::path(dir.path()), fs::path(dir / "sub/loop"));
  fs::create_directory_symlink(fs::path(outside / "tree"), fs::path(dir / "tree-link"));
  fs::create_symlink(fs::path(outside / "target"), fs::path(dir / "sub/file-link"));
  fs::create_symlink(fs::path(outside / "nowhere"), fs::path(dir / "dangling"));

  auto status = platform::file_status(dir / "tree-link");
  ASSERT_TRUE(status.has_value());
  // The status describes both sides of a link: is_link is about the name itself, the type about
  // what it points to.
  EXPECT_TRUE(status->is_link);
  EXPECT_EQ(status->type, platform::FileType::Directory);

  ScanOptions recursive;
  recursive.recursive = true;
  auto listing = list_input(dir.path(), recursive);
  ASSERT_TRUE(listing.has_value()) << listing.error().debug();
  std::vector<std::string> paths = unit_paths(*listing);
  // Sorted because the order within "sub" is the file system's choice.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir / "sub/file-link", dir / "sub/own"}));
}

TEST(ScanListing, TheExcludedFolderIsToldByIdentityNotSpelling) {
  TempDir dir;
  fs::create_directory(test::fs_path(dir / "out"));
  fs::create_directory(test::fs_path(dir / "keep"));
  write_file(dir / "out/copied", "c");
  write_file(dir / "keep/kept", "k");
  ScanOptions options;
  options.recursive = true;
  // Spelt another way than the listing will spell it.
  options.excluded_directory = platform::file_identity(platform::join_path(dir / "keep", "../out"));
  // An empty value would mean that no folder is excluded, and the failure below would then
  // mislead.
  ASSERT_TRUE(options.excluded_directory.has_value());
  auto listing = list_input(dir.path(), options);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(unit_paths(*listing),
            std::vector<std::string>{platform::join_path(dir / "keep", "kept")});
}

#ifndef _WIN32
// What a recursive listing of the folder gives: 0 when it ends with a permission error
// right after the units of the names listed before "closed", else the failed check.
int check_unlistable(const std::string& dir) {
  // Reports by number and not with test macros, because it may run in a forked child, whose
  // recorded failures would not reach the parent.
  ScanOptions recursive;
  recursive.recursive = true;
  auto listing = list_input(dir, recursive);
  if (!listing.has_value()) return 1;
  // The listing as a whole still succeeds: the error travels inside it, beside the units found
  // before it.
  if (!listing->error || listing->error->kind() != ErrorKind::PermissionDenied) return 2;
  std::vector<std::string> before;
  for (const std::string& name : listed_names(dir)) {
    // "closed" may be listed at any position, so the expected units are whatever precedes it this
    // time, possibly none.
    if (name == "closed") break;
    before.push_back(platform::join_path(dir, name));
  }
  if (unit_paths(*listing) != before) return 3;
  // With the earlier units readable, digesting must end in the listing's own error and not return
  // a partial result.
  auto files = digest_listing(*listing, recursive, nullptr);
  if (files.has_value() || files.error().kind() != ErrorKind::PermissionDenied) return 4;
  return 0;
}

TEST(ScanListing, AnUnlistableSubfolderEndsTheListingAfterWhatCameBefore) {
  TempDir dir;
  fs::create_directory(fs::path(dir / "closed"));
  // Written while the folder can still be entered; its permissions are taken away afterwards.
  write_file(dir / "closed/inside", "i");
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) write_file(dir / name, name);
  fs::permissions(fs::path(dir / "closed"), fs::perms::none);
  int result = 0;
  if (::geteuid() != 0) {
    result = check_unlistable(dir.path());
  } else {
    // Permissions do not stop root: the listing runs in a child without privileges.
    fs::permissions(fs::path(dir.path()),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is changed first, since after giving up the root user the process may no longer
      // change it. Exit code 10 lies outside the 1 to 4 of the checks, and _exit() ends the child
      // without running the parent's destructors or exit handlers a second time.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      ::_exit(check_unlistable(dir.path()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    result = WEXITSTATUS(status);
  }
  // Access is given back before the temporary folder goes out of scope, as removing "inside" needs
  // it.
  fs::permissions(fs::path(dir / "closed"), fs::perms::owner_all);
  EXPECT_EQ(result, 0);
}
#endif

// Units whose open fails, each with an error of its own kind, so the test can tell
// which one was reported.
std::vector<std::string> failing_paths(const TempDir& dir) {
  write_file(dir / "plain", "p");
  // One path does not exist, one treats a plain file as a folder, and one has a NUL byte in its
  // name. The NUL is appended as a counted string because a literal would end before it.
  return {dir / "missing-file", platform::join_path(dir / "plain", "below"),
          std::string(dir / "nul") + std::string(1, '\0')};
}

// Flattens a result into one text, either the error or each entry's path, name and digest bytes in
// order, so a single comparison covers success and failure alike.
std::string outcome(const std::expected<std::vector<FileEntry>, IoError>& result) {
  if (!result) return "error: " + result.error().debug();
  std::string text;
  for (const FileEntry& entry : *result) {
    text += entry.path + " " + std::string(entry.name()) + " ";
    for (auto b : entry.digest.bytes) text += std::to_string(b) + ",";
    text += "\n";
  }
  return text;
}

// The same listing is digested with default options and then with 1, 2 and 8 threads, and the
// outcomes must be identical. The seed is fixed, so the random contents and positions repeat from
// run to run.
TEST(ScanPool, ThreadsGiveTheSameEntriesAndTheFirstErrorInListingOrder) {
  TempDir dir;
  std::mt19937 random(20261231);
  for (int i = 0; i < 3; ++i) fs::create_directory(test::fs_path(dir / (numbered("sub", i))));
  const char* places[] = {"", "sub0/", "sub1/", "sub2/"};
  for (int i = 0; i < 60; ++i) {
    std::string content(random() % 3000, 'x');
    for (char& c : content)
      c = static_cast<char>(random() % 5);  // duplicates likely for short ones
    // Nine of the 60 files (0, 7, up to 56) get this prefix and 20 more bytes, which makes their
    // contents differ in form from the rest.
    if (i % 7 == 0) {
      content.insert(0, "NES");
      content.append(20, 'h');
    }
    write_file(dir / (std::string(places[random() % 4]) + numbered("f", i)), content);
  }
  ScanOptions recursive;
  recursive.recursive = true;
  auto listing = list_input(dir.path(), recursive);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->units.size(), 60u);
  TempDir bad;
  const std::vector<std::string> failing = failing_paths(bad);

  for (int round = 0; round < 12; ++round) {
    // Each round changes its own copy, so failing units do not pile up.
    Listing variant = *listing;
    // Some rounds hold failing units at random places, some a listing error at the end.
    const int failures = round % 3 == 0 ? 0 : static_cast<int>(random() % 3) + 1;
    for (int f = 0; f < failures; ++f) {
      // The extra one allows a position after the last unit.
      const auto at = random() % (variant.units.size() + 1);
      variant.units.insert(variant.units.begin() + static_cast<std::ptrdiff_t>(at),
                           ScanUnit{failing[random() % failing.size()], 0, 0, std::nullopt, 0});
    }
    // Rounds 1, 5 and 9 end in a listing error. In 1 and 5 it competes with failing units; in 9 it
    // is the only error.
    if (round % 4 == 1) variant.error = IoError::from_kind(ErrorKind::Interrupted);

    ScanOptions options;
    const std::string alone = outcome(digest_listing(variant, options, nullptr));
    // Without this, a clean round in which each run failed alike would still pass the comparison
    // below.
    if (failures == 0 && !variant.error) {
      EXPECT_EQ(alone.find("error"), std::string::npos);
    }
    for (std::size_t threads : {1u, 2u, 8u}) {
      options.threads = threads;
      EXPECT_EQ(outcome(digest_listing(variant, options, nullptr)), alone)
          << "round " << round << ", " << threads << " threads";
    }
  }
}

TEST(ScanPool, ProgressIsSummedOnTheCallingThread) {
  // Plain counters suffice because the callbacks are required to arrive on one thread; `elsewhere`
  // stays set once a call has come from another.
  struct Counter final : ProgressObserver {
    // Taken when the object is built, so the counter must be created on the thread that calls
    // scan_input().
    std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    std::uint64_t started = 0, finished = 0, bytes = 0;
    void check() { elsewhere = elsewhere || std::this_thread::get_id() != caller; }
    void on_file_started(std::string_view, std::uint64_t) override {
      check();
      ++started;
    }
    void on_bytes(std::uint64_t count) override {
      check();
      bytes += count;
    }
    void on_file_finished() override {
      check();
      ++finished;
    }
  };
  TempDir dir;
  std::uint64_t total = 0;
  // Sizes run from 0 to 390,000 bytes, 7,800,000 in total. The empty file reports no bytes but
  // still has to be counted as started and finished.
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = static_cast<std::size_t>(i) * 10'000;
    write_file(dir / (numbered("f", i)), std::string(size, 'q'));
    total += size;
  }
  Counter counter;
  ScanOptions options;
  options.threads = 4;
  auto files = scan_input(dir.path(), options, &counter);
  ASSERT_TRUE(files.has_value());
  EXPECT_FALSE(counter.elsewhere);
  EXPECT_EQ(counter.started, 40u);
  EXPECT_EQ(counter.finished, 40u);
  EXPECT_EQ(counter.bytes, total);
}

// The flag is set before the scan begins, so none of the 50 files may be digested.
TEST(ScanPool, ACancelledScanStopsHandingOutUnits) {
  TempDir dir;
  for (int i = 0; i < 50; ++i) write_file(dir / (numbered("f", i)), "x");
  std::atomic<bool> cancelled{true};
  ScanOptions options;
  options.threads = 3;
  options.cancelled = &cancelled;
  auto files = scan_input(dir.path(), options, nullptr);
  // Cancelling is not an error: the result is a success with no entries. A caller must look at its
  // own flag to tell this from an empty folder.
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->empty());
}

}  // namespace
}  // namespace romaudit
