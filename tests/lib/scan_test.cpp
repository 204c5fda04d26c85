// The input scan against real directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "src/lib/input/files.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Lets a test state an expected digest as the content it must cover. The characters go to the hash
// in one update, so a string with zero bytes in it is hashed to its full length.
Sha1Digest sha1_of(std::string_view bytes) {
  platform::Sha1 sha1;
  sha1.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return Sha1Digest{sha1.finish()};
}

// Makes content that repeats with a period of 251, a prime, so the pattern does not line up with
// power-of-two buffers: a block dropped or read twice shifts it and changes the digest. With seed
// 'a', byte 0 is 'a', byte 1 is 'h' and byte 36 is 'b', since 252 % 251 is 1.
std::string filler(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
  return bytes;
}

// Compares the last path component and returns the first match, or null when there is none. The
// result points into the vector, which must outlive it.
const FileEntry* entry_named(const std::vector<FileEntry>& files, std::string_view name) {
  for (const FileEntry& f : files) {
    if (platform::file_name(f.path) == name) return &f;
  }
  return nullptr;
}

// The table pairs each content with the bytes its digest must cover. Three letters "NES" and a
// length above 16 make the first 16 bytes drop out; the fourth byte and the letters' case are
// tried separately.
TEST(Scan, DigestsContentWithoutTheHeaderOfFilesStartingWithNes) {
  // Four characters and twelve more give the 16 bytes of a header.
  const std::string header = std::string("NES\x1a") + std::string(12, '\x01');
  // The odd 17 bytes keep the size off a buffer boundary; with the header in front the file has
  // 1,048,609 bytes.
  const std::string big = filler((1 << 20) + 17, 'b');
  struct Case {
    const char* name;
    std::string content;
    std::string digested;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"abc", "abc", "abc"},
      {"header-only", header, header},  // 16 bytes: digested whole
      {"seventeen", header + "Z", "Z"},
      {"not-1a", "NESx" + std::string(12, '\0') + "payload", "payload"},
      {"lower-case", "nes\x1a" + std::string(13, '\0') + "payload",
       "nes\x1a" + std::string(13, '\0') + "payload"},
      {"near-miss", "NEZ" + std::string(20, 'q'), "NEZ" + std::string(20, 'q')},
      {"one-mib", filler(1 << 20, 'm'), filler(1 << 20, 'm')},
      {"big-headered", header + big, big},
  };
  TempDir dir;
  for (const Case& c : cases) write_file(dir / c.name, c.content);

  auto files = scan_input_directory(dir.path());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  // The lookups below go by name, so an extra entry would go unseen without this count.
  ASSERT_EQ(files->size(), std::size(cases));
  for (const Case& c : cases) {
    const FileEntry* f = entry_named(*files, c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->path, platform::join_path(dir.path(), c.name));
    EXPECT_TRUE(f->digest == sha1_of(c.digested)) << c.name;
  }
  // A known vector, so that the comparison above is not against itself only.
  EXPECT_TRUE(entry_named(*files, "abc")->digest ==
              (Sha1Digest{{0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                           0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}}));
}

// The scan asks its store, and nothing else, for digests kept from earlier runs.
class FakeStore final : public DigestStore {
 public:
  // The digest handed out is deliberately not that of the bytes on disk, so a scan that read the
  // file anyway gives a different result. An empty answer sends the scan to the file itself.
  std::optional<Digested> recall(std::string_view path, const Stamp&, ExtraDigests) override {
    if (platform::file_name(path) != "known.bin") return std::nullopt;
    return Digested{sha1_of("what was kept"), false};
  }
  void remember(std::string_view path, const Stamp&, std::int64_t,
                const Digested& digested) override {
    // The last path component keeps the temporary directory's changing name out of the log.
    told.push_back(std::string(platform::file_name(path)) +
                   (digested.header_skipped ? " headered" : ""));
  }
  // The returned object holds a reference to this store and writes to its log, so the store has to
  // outlive it. The archive's name is copied into a string of its own.
  std::unique_ptr<ArchiveDigestStore> archive(std::string_view path, const Stamp&,
                                              std::int64_t) override {
    struct Members final : ArchiveDigestStore {
      FakeStore& store;
      std::string name;
      Members(FakeStore& s, std::string_view n) : store(s), name(n) {}
      // Knowing no member makes the scan read them, so that they turn up in remember.
      std::optional<Digested> recall(const archive::Member&, ExtraDigests) override {
        return std::nullopt;
      }
      void remember(const archive::Member& member, const Digested&) override {
        store.told.push_back(name + "/" + member.name);
      }
      void keep() override { store.told.push_back(name + " kept"); }
    };
    return std::make_unique<Members>(*this, platform::file_name(path));
  }

  // Plain files, archive members and the keep calls share this one log, in the order of the calls.
  std::vector<std::string> told;
};

TEST(Scan, DigestsKeptElsewhereStandInAndWhatIsReadIsHandedBack) {
  TempDir dir;
  write_file(dir / "known.bin", "bytes on disk");
  // The 16 header bytes are followed by "image", so the digest covers five bytes and the store
  // must be told that a header was skipped.
  write_file(dir / "new.nes", "NES\x1a" + std::string(12, '\0') + "image");
  write_file(dir / "pack.zip", test::read_file(std::string(ROMAUDIT_TEST_ZIPS) + "/infozip.zip"));
  FakeStore store;
  ScanOptions options;
  options.archives = true;
  // The options hold just a pointer, so the store must live until the scan is over.
  options.cache = &store;
  auto files = scan_input(dir.path(), options);
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  EXPECT_TRUE(entry_named(*files, "known.bin")->digest == sha1_of("what was kept"));
  EXPECT_TRUE(entry_named(*files, "new.nes")->digest == sha1_of("image"));
  // Directory order depends on the file system, so the log is sorted before comparing. "pack.zip
  // kept" comes before "pack.zip/empty.bin" because a space sorts below a slash; the sorted log
  // therefore says nothing about when keep was called.
  std::sort(store.told.begin(), store.told.end());
  // The comparison is exact: known.bin must be absent, as a recalled digest is not handed back,
  // and keep must have been called once.
  EXPECT_EQ(store.told,
            (std::vector<std::string>{"new.nes headered", "pack.zip kept", "pack.zip/empty.bin",
                                      "pack.zip/rom.bin", "pack.zip/sub/dir/nested.bin"}));
}

// The same file is scanned with archives off and then on. The first result is the reference that
// the fallback from a failed archive must reproduce, field by field.
TEST(Scan, AFileThatOnlyLooksLikeAnArchiveGetsEveryDigestOfAPlainFile) {
  // A zip's first bytes, no zip after them, and the size and zeros at 22 of a SNES
  // copier's header: under the collection rules its other digest leaves 512 bytes out.
  const std::string bytes = "PK\x03\x04" + std::string(28, '\0') + filler(1024 + 512 - 32, 's');
  TempDir dir;
  write_file(dir / "bad.zip", bytes);
  // The collection rules alone, and with the digests no cache keeps.
  for (unsigned bits : {kExtraAlternate, kExtraAlternate | kExtraCrc | kExtraMd5}) {
    // The options take the address of this value, so it has to stay alive through both scans,
    // which thus ask for the same digests.
    std::atomic<unsigned> extra{bits};
    ScanOptions options;
    options.extra_digests = &extra;
    auto plain = scan_input(dir.path(), options);
    options.archives = true;
    auto damaged = scan_input(dir.path(), options);
    ASSERT_TRUE(plain.has_value()) << plain.error().debug();
    ASSERT_TRUE(damaged.has_value()) << damaged.error().debug();
    ASSERT_EQ(plain->size(), 1u);
    ASSERT_EQ(damaged->size(), 1u);
    const FileEntry& p = plain->front();
    const FileEntry& d = damaged->front();
    // The content is 4 + 28 + 1504 = 1536 bytes, so leaving out 512 keeps 1024.
    EXPECT_TRUE(p.alternate == sha1_of(bytes.substr(512)) && p.alternate_headerless) << bits;
    EXPECT_TRUE(d.digest == p.digest) << bits;
    EXPECT_TRUE(d.alternate == p.alternate) << bits;
    EXPECT_EQ(d.alternate_headerless, p.alternate_headerless) << bits;
    EXPECT_TRUE(d.extra == p.extra) << bits;
    EXPECT_TRUE(p.warning.empty()) << bits;
    EXPECT_FALSE(d.warning.empty()) << bits;  // why it was not read as an archive
  }
}

TEST(Scan, KeepsListingOrderSkipsDirectoriesAndKeepsDuplicates) {
  TempDir dir;
  // Equal contents under four names show that entries are not merged by digest.
  for (const char* name : {"c.bin", "a.bin", "b.bin", "twin"}) write_file(dir / name, "same");
  fs::create_directory(fs::path(dir / "sub"));
  // This content differs from the others, so a scan that went into the directory would fail the
  // digest check as well as the count.
  write_file(dir / "sub/inner.bin", "inner");
  fs::create_directory(fs::path(dir / "empty-sub"));

  // The expected order comes from a separate pass over the same unchanged directory, not from
  // sorting, because the scan has to keep what the listing gives.
  std::vector<std::string> listed;
  auto listing = platform::DirectoryListing::open(dir.path());
  ASSERT_TRUE(listing.has_value());
  while (auto name = listing->next()) {
    // The result is wrapped twice; the loop ends when either layer is empty, and what lies under
    // both is a name.
    if (!*name) break;
    if (**name != "sub" && **name != "empty-sub")
      listed.push_back(platform::join_path(dir.path(), **name));
  }

  auto files = scan_input_directory(dir.path());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  std::vector<std::string> scanned;
  for (const FileEntry& f : *files) {
    scanned.push_back(f.path);
    EXPECT_TRUE(f.digest == sha1_of("same"));
  }
  EXPECT_EQ(scanned, listed);
  // Two lists cut short in the same way would still be equal, so the number is checked too.
  EXPECT_EQ(scanned.size(), 4u);
}

// A directory without files is a success with an empty list, not an error, and a file one level
// down does not count.
TEST(Scan, EmptyAndDirectoryOnlyInputsGiveNoFiles) {
  TempDir dir;
  auto empty = scan_input_directory(dir.path());
  ASSERT_TRUE(empty.has_value()) << empty.error().debug();
  EXPECT_TRUE(empty->empty());
  fs::create_directory(fs::path(dir / "only"));
  write_file(dir / "only/f", "x");
  auto nested = scan_input_directory(dir.path());
  ASSERT_TRUE(nested.has_value()) << nested.error().debug();
  EXPECT_TRUE(nested->empty());
}

TEST(Scan, TrailingSeparatorIsNotDoubled) {
  TempDir dir;
  write_file(dir / "f.bin", "x");
  for (const char* sep : {"/", "\\"}) {
    // A backslash is an ordinary name character on POSIX, so a character the platform does not
    // take for a separator is passed over.
    if (!platform::is_separator(sep[0])) continue;
    auto files = scan_input_directory(dir.path() + sep);
    ASSERT_TRUE(files.has_value()) << files.error().debug();
    ASSERT_EQ(files->size(), 1u);
    // The path keeps the separator exactly as the caller wrote it.
    EXPECT_EQ((*files)[0].path, dir.path() + sep + "f.bin");
  }
}

TEST(Scan, UnlistableInputsFailWithTheSystemsError) {
  TempDir dir;
  write_file(dir / "plain", "x");
  auto missing = scan_input_directory(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error().raw_os_error(), platform::path_not_found_code());

  // An empty path is expected to give the same system code as a missing directory.
  auto empty = scan_input_directory("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().raw_os_error(), platform::path_not_found_code());

  auto not_a_directory = scan_input_directory(dir / "plain");
  ASSERT_FALSE(not_a_directory.has_value());
  // Here any system code will do, as long as there is one.
  EXPECT_TRUE(not_a_directory.error().raw_os_error().has_value());
}

TEST(Scan, FollowsLinksToFilesOnly) {
  if (platform::paths_are_wtf8()) GTEST_SKIP() << "symbolic links are tested on POSIX";
  // The targets live in a directory of their own; beside the links they would be listed as files
  // themselves.
  TempDir outside;
  write_file(outside / "target.bin", "linked content");
  fs::create_directory(fs::path(outside / "dir"));
  write_file(outside / "dir/inner", "inner");
  TempDir dir;
  fs::create_symlink(fs::path(outside / "target.bin"), fs::path(dir / "to-file"));
  fs::create_symlink(fs::path(outside / "dir"), fs::path(dir / "to-dir"));
  fs::create_symlink(fs::path(outside / "nowhere"), fs::path(dir / "dangling"));
  // Devices and pipes are not files: reading them could block or never end.
  fs::create_symlink("/dev/null", fs::path(dir / "to-device"));
#ifndef _WIN32
  // Asserted, because without the pipe in place the count below would pass without testing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_FALSE(platform::is_regular_file(dir / "pipe"));
#endif

  auto files = scan_input_directory(dir.path());
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  ASSERT_EQ(files->size(), 1u);
  // The entry carries the link's own path but the digest of the target's content.
  EXPECT_EQ((*files)[0].path, dir / "to-file");
  EXPECT_TRUE((*files)[0].digest == sha1_of("linked content"));
}

TEST(Scan, ReportsProgressForEveryByteRead) {
  struct Counter final : ProgressObserver {
    std::uint64_t started = 0, finished = 0, bytes = 0, announced = 0;
    void on_file_started(std::string_view, std::uint64_t size) override {
      ++started;
      // Sizes announced up front are summed apart from the bytes reported while reading, so that
      // the two totals can be compared.
      announced += size;
    }
    void on_bytes(std::uint64_t count) override { bytes += count; }
    void on_file_finished() override { ++finished; }
  };
  TempDir dir;
  write_file(dir / "a", filler(300'000, 'a'));
  write_file(dir / "b", "NES" + filler(40, 'b'));
  Counter counter;
  auto files = scan_input_directory(dir.path(), &counter);
  ASSERT_TRUE(files.has_value()) << files.error().debug();
  EXPECT_EQ(counter.started, 2u);
  EXPECT_EQ(counter.finished, 2u);
  // The second file has 3 + 40 = 43 bytes. Its first 16 are left out of the digest, yet they are
  // read and so belong in the total.
  EXPECT_EQ(counter.bytes, 300'043u);
  EXPECT_EQ(counter.announced, 300'043u);
}

}  // namespace
}  // namespace romaudit
