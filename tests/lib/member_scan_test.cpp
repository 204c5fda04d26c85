// The scan's digest of archive members, over an archive that delivers its members'
// bytes in pieces of any size: the entries, their order, the header rule and damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "src/lib/copy/extract.hpp"
#include "src/lib/input/member_scan.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

// The member as the archive lists it, the bytes it delivers, and the reason, if any, reported as
// damage once those bytes have been delivered.
struct FakeMember {
  archive::Member member;
  std::string bytes;
  std::optional<std::string> damage_at_end;
};

// Offers a size and nothing to read. FakeArchive takes its bytes from memory and ignores the
// source, so a read through it would be a mistake and fails as unsupported.
class NoSource final : public archive::Source {
 public:
  explicit NoSource(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, IoError> read_at(std::uint64_t, std::span<std::byte>) override {
    return std::unexpected(IoError::from_kind(ErrorKind::Unsupported));
  }

 private:
  std::uint64_t size_;
};

// Streams each member in pieces of `piece` bytes; fails with a disk error before the
// member at fail_at.
class FakeArchive final : public archive::Archive {
 public:
  // piece must not be zero, or the loop in walk would never advance. The member list is copied
  // from the fakes in the same order, so an index means the same member in both.
  FakeArchive(std::vector<FakeMember> members, std::size_t piece)
      : fakes_(std::move(members)), piece_(piece) {
    for (const FakeMember& fake : fakes_) members_.push_back(fake.member);
  }
  const std::vector<archive::Member>& members() const override { return members_; }
  std::expected<void, IoError> walk(archive::Source&, archive::Visitor& visitor) override {
    for (std::size_t i = 0; i < fakes_.size(); ++i) {
      // The failure comes before the visitor is asked about this member, when the wanted ones
      // before it have already been begun and ended.
      if (fail_at && *fail_at == i) return std::unexpected(IoError::from_kind(ErrorKind::TimedOut));
      // A member the visitor does not want gets no begin, data or end.
      if (!visitor.wants(i)) continue;
      visitor.begin(i);
      const std::string& bytes = fakes_[i].bytes;
      // An empty member gets begin and end with no data between them. The last piece may be
      // shorter: 32 bytes in pieces of 17 arrive as 17 and 15.
      for (std::size_t at = 0; at < bytes.size(); at += piece_) {
        const std::size_t n = std::min(piece_, bytes.size() - at);
        visitor.data(std::as_bytes(std::span(bytes.data() + at, n)));
      }
      // Damage is known only here, after the visitor has already been given all the bytes.
      visitor.end(i, fakes_[i].damage_at_end
                         ? std::optional(archive::Damage{*fakes_[i].damage_at_end})
                         : std::nullopt);
    }
    return {};
  }
  // The index of the member before which walk fails; without a value it runs to the end.
  std::optional<std::size_t> fail_at;

 private:
  std::vector<FakeMember> fakes_;
  std::vector<archive::Member> members_;
  std::size_t piece_;
};

// The size is taken before the bytes are moved away, since a moved-from string need not keep its
// length.
FakeMember member(std::string name, std::string bytes) {
  FakeMember fake;
  fake.member.name = std::move(name);
  fake.member.size = bytes.size();
  fake.bytes = std::move(bytes);
  return fake;
}

std::string hex(const Sha1Digest& digest) {
  std::string out;
  for (std::uint8_t b : digest.bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

// Adds up the byte counts reported, so that a test can compare their sum with the archive's size.
struct Progress final : ProgressObserver {
  std::uint64_t bytes = 0;
  void on_file_started(std::string_view, std::uint64_t) override {}
  void on_bytes(std::uint64_t count) override { bytes += count; }
  void on_file_finished() override {}
};

TEST(ArchiveDigest, MembersInOrderByTheHeaderRuleWhateverThePieceSize) {
  // Sixteen header bytes and sixteen of image; only the image counts for the digest.
  const std::string headered = "NES\x1a" + std::string(12, '\0') + "the image itself";
  const std::string short_nes = "NES\x1a" + std::string(12, '\0');  // 16 bytes: no header
  // The sizes place the header's end differently: 1 and 3 split the header over many pieces, 16
  // ends exactly with it, 17 brings one byte of image along, and 4096 delivers each member whole.
  for (std::size_t piece : {1u, 3u, 16u, 17u, 4096u}) {
    // The folder and the link take up indexes 1 and 3 but give no entry, so the expected indexes
    // skip from 0 to 2 and from 2 to 4.
    FakeMember folder = member("disk/", "");
    folder.member.is_directory = true;
    FakeMember link = member("link.bin", "alpha.bin");
    link.member.is_symlink = true;
    FakeMember nested = member("disk/side/beta.bin", "beta");
    nested.member.mtime_ns = 1600000000LL * 1'000'000'000;
    FakeArchive fake(
        {member("alpha.bin", "alpha"), folder, nested, link, member("knight.nes", headered),
         member("short.nes", short_nes), member("empty.bin", "")},
        piece);
    NoSource source(1000);
    std::vector<FileEntry> out;
    // An entry already in the list must stay first and unchanged, as the members are appended
    // after it.
    out.emplace_back("in/first.bin", Sha1Digest{});
    platform::Sha1 sha1;
    Progress progress;
    ASSERT_TRUE(digest_members(fake, source, "in/set.zip", out, sha1, &progress));

    struct Expected {
      std::string path, sha1;
      std::size_t index;
    };
    const Expected expected[] = {
        {"in/set.zip/alpha.bin", test::sha1_hex("alpha"), 0},
        {"in/set.zip/disk/side/beta.bin", test::sha1_hex("beta"), 2},
        {"in/set.zip/knight.nes", test::sha1_hex("the image itself"), 4},
        {"in/set.zip/short.nes", test::sha1_hex(short_nes), 5},
        {"in/set.zip/empty.bin", test::sha1_hex(""), 6},
    };
    ASSERT_EQ(out.size(), 1 + std::size(expected)) << piece;
    EXPECT_EQ(out[0].path, "in/first.bin");
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      const FileEntry& entry = out[i + 1];
      EXPECT_EQ(entry.path, expected[i].path) << piece;
      EXPECT_EQ(hex(entry.digest), expected[i].sha1) << entry.path << " in pieces of " << piece;
      ASSERT_TRUE(entry.member);
      // The length of "in/set.zip", 10, marks where the archive's path ends and the member's name
      // begins within the entry's path.
      EXPECT_EQ(entry.member->archive_path_size, std::string("in/set.zip").size());
      EXPECT_EQ(entry.member->index, expected[i].index);
      EXPECT_FALSE(entry.unreadable);
      EXPECT_EQ(entry.warning, "");
    }
    // Entry 2 is beta.bin, after the existing entry and alpha.bin; it is the only member given a
    // time.
    EXPECT_EQ(out[2].member->mtime_ns, 1600000000LL * 1'000'000'000);
    // The progress line's total is the archive's size on disk.
    EXPECT_EQ(progress.bytes, 1000u);
  }
}

TEST(ArchiveDigest, DamagedMembersAreUnreadableWithTheirReasonAndTheRestGoesOn) {
  FakeMember crc = member("bad.bin", "some bytes");
  crc.damage_at_end = "CRC-32 mismatch";
  // In pieces of 4 the ten damaged bytes arrive as 4, 4 and 2 before the damage is reported. The
  // right digest of good.bin then shows that none of them leaked into the next member.
  FakeArchive fake({crc, member("good.bin", "good")}, 4);
  NoSource source(10);
  std::vector<FileEntry> out;
  platform::Sha1 sha1;
  ASSERT_TRUE(digest_members(fake, source, "a.zip", out, sha1, nullptr));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].unreadable);
  EXPECT_EQ(out[0].warning, "CRC-32 mismatch");
  EXPECT_FALSE(out[1].unreadable);
  EXPECT_EQ(hex(out[1].digest), test::sha1_hex("good"));
}

TEST(ArchiveDigest, ADiskErrorFailsAndLeavesNothingOfTheArchive) {
  // a.bin is read in full before the error at b.bin, so its finished entry has to be taken out
  // again.
  FakeArchive fake({member("a.bin", "a"), member("b.bin", "b")}, 4);
  fake.fail_at = 1;
  NoSource source(10);
  std::vector<FileEntry> out;
  out.emplace_back("before.bin", Sha1Digest{});
  platform::Sha1 sha1;
  auto done = digest_members(fake, source, "a.zip", out, sha1, nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::TimedOut);
  ASSERT_EQ(out.size(), 1u);
  // The digest starts afresh for whatever is read next.
  sha1.update(std::as_bytes(std::span(std::string_view("x"))));
  Sha1Digest next;
  next.bytes = sha1.finish();
  EXPECT_EQ(hex(next), test::sha1_hex("x"));
}

// Stands in for the digest cache: knows one member, remembers the others.
struct Store final : MemberDigestStore {
  std::vector<std::string> remembered;
  std::optional<Digested> recall(const archive::Member& m, ExtraDigests) override {
    // Knows the member by name alone. The others give no value and have to be digested from their
    // bytes.
    if (m.name != "known.bin") return std::nullopt;
    Digested d;
    // Twenty bytes of 7 are not the digest of the member's content, so finding them in an entry
    // proves that they came from the store.
    d.digest.bytes.fill(7);
    return d;
  }
  void remember(const archive::Member& m, const Digested& d) override {
    // The mark makes it visible that the skipped header is passed on to the store together with
    // the digest.
    remembered.push_back(m.name + (d.header_skipped ? " (headered)" : ""));
  }
};

TEST(ArchiveDigest, AStoreStandsInForMembersItKnowsWithoutChangingTheOrder) {
  FakeMember bad = member("bad.bin", "x");
  bad.damage_at_end = "corrupt deflate stream";
  // The known member stands between members that are read, so an entry added too early or too late
  // would show in the order.
  FakeArchive fake({member("a.bin", "a"), member("known.bin", "never read"), bad,
                    member("cart.nes", "NES\x1a" + std::string(12, '\0') + "image")},
                   4);
  NoSource source(10);
  std::vector<FileEntry> out;
  platform::Sha1 sha1;
  Store store;
  ASSERT_TRUE(digest_members(fake, source, "z.zip", out, sha1, nullptr, &store));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].path, "z.zip/known.bin");
  EXPECT_EQ(out[1].digest.bytes[0], 7);
  // Damaged members are never remembered.
  EXPECT_EQ(store.remembered, (std::vector<std::string>{"a.bin", "cart.nes (headered)"}));
}

// Gathers what is written. Once fail is set, each write returns that error and keeps nothing, as a
// full disk would.
struct Collect final : MemberSink {
  std::string bytes;
  std::optional<IoError> fail;
  std::expected<void, IoError> write(std::span<const std::byte> piece) override {
    if (fail) return std::unexpected(*fail);
    bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }
};

// Goes by the same header rule as the scan, so the result can stand for the digest a file was
// verified with.
Sha1Digest digest_of(std::string_view bytes) {
  platform::Sha1 sha1;
  HeaderRuleDigest digest(sha1);
  digest.update(std::as_bytes(std::span(bytes)));
  return digest.finish();
}

TEST(ArchiveExtract, StreamsTheVerifiedMemberAndRefusesAnyOtherBytes) {
  const std::string zips = ROMAUDIT_TEST_ZIPS;
  const std::string rom = test::read_file(zips + "/src/rom.bin");
  // Builds an entry as the scan leaves it: the path joins archive and member name, and the archive
  // part's length counts the folder, one slash and the archive's name. The entry's own digest
  // stays empty, because the verified one is passed separately.
  const auto entry = [&](const std::string& archive, std::size_t index, const std::string& name) {
    FileEntry e(zips + "/" + archive + "/" + name, Sha1Digest{});
    e.member = ArchiveMember{zips.size() + 1 + archive.size(), index, std::nullopt};
    return e;
  };
  {
    Collect sink;
    ASSERT_TRUE(extract_member(entry("infozip.zip", 0, "rom.bin"), digest_of(rom), sink));
    EXPECT_TRUE(sink.bytes == rom);
  }
  struct Case {
    FileEntry entry;
    Sha1Digest verified;
  };
  // In the first case the archive is intact and only the digest differs.
  const Case changed[] = {
      {entry("infozip.zip", 0, "rom.bin"), digest_of("other bytes")},
      // The archive no longer holds the member at its place.
      {entry("infozip.zip", 0, "renamed.bin"), digest_of(rom)},
      {entry("infozip.zip", 99, "rom.bin"), digest_of(rom)},
      // Damaged since: its CRC no longer matches.
      {entry("crc.zip", 0, "rom.bin"), digest_of(rom)},
      // No longer an archive.
      {entry("src/rom.bin", 0, "rom.bin"), digest_of(rom)},
  };
  for (const Case& c : changed) {
    Collect sink;
    auto done = extract_member(c.entry, c.verified, sink);
    ASSERT_FALSE(done) << c.entry.path;
    // Each kind of change gives the same error and message, naming the member's full path, so a
    // caller need not tell them apart.
    EXPECT_EQ(done.error().kind(), ErrorKind::InvalidData) << c.entry.path;
    EXPECT_EQ(done.error().display(), "file changed since it was verified: " + c.entry.path);
  }
  Collect full;
  // The sink's own error must come back as it is. Reported as changed data, a full disk would
  // blame the archive.
  full.fail = IoError::from_kind(ErrorKind::StorageFull);
  auto done = extract_member(entry("infozip.zip", 0, "rom.bin"), digest_of(rom), full);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::StorageFull);
}

}  // namespace
}  // namespace romaudit
