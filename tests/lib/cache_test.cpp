// The digest cache: its file format, what damage is refused, and when a record is
// trusted.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "src/lib/cache/cache.hpp"
#include "src/lib/output.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit::cache {
namespace {

using test::TempDir;

// Stamps and digest times in these tests are counted in nanoseconds, so a bare 3 would be 3 ns;
// multiply by this for seconds.
constexpr std::int64_t kSecond = 1'000'000'000;

// Plain SHA-1 of the bytes. The tests use it both as a ready digest that tells records apart and,
// in resealed, for the file's real trailing checksum, so it has to stay the hash that the encoder
// uses.
Sha1Digest digest_of(std::string_view text) {
  platform::Sha1 sha1;
  sha1.update(std::as_bytes(std::span(text.data(), text.size())));
  return Sha1Digest{sha1.finish()};
}

// The size drives the rest: size 10 gives file identity {7, 1010} and the digest of the text "10",
// not of any file contents. Records of different sizes therefore differ in stamp and digest alike.
// The digest time lies 60 seconds after the modification, well past the 3 seconds a record needs
// to count as settled.
FileRecord plain_record(std::uint64_t size, std::int64_t mtime) {
  FileRecord record;
  record.stamp = {size, mtime, {7, 1000 + size}};
  record.digested_at_ns = mtime + 60 * kSecond;
  record.whole = Digested{digest_of(std::to_string(size)), false};
  return record;
}

// An archive with digests for its members and none for itself. The members cover the awkward keys:
// a stored CRC-32, no stored CRC-32 at all, and an empty name with a CRC-32 of zero, which has to
// stay distinct from having none.
FileRecord archive_record() {
  FileRecord record = plain_record(5000, 1'700'000'000 * kSecond);
  record.whole.reset();
  record.members = {
      {{"dir/a.nes", 40'000, 0x12345678u}, {digest_of("a"), true}},
      {{"b.bin", 0, std::nullopt}, {digest_of("b"), false}},
      {{"", 3, 0u}, {digest_of("c"), false}},
  };
  return record;
}

// The CRC-32 and MD5 a collection run made, of a file and of members.
std::array<std::uint8_t, 16> md5_bytes(std::uint8_t fill) {
  // With fill 0xAB this gives fifteen bytes of 0xAB and a closing zero, so a digest that ends in a
  // zero byte has to survive the file format at its full 16 bytes.
  std::array<std::uint8_t, 16> md5{};
  md5.fill(fill);
  md5[15] = 0;
  return md5;
}
// Holds a digest of the file and of members in one record, so one round trip covers both. The
// member order matters to the ScanCache tests: the first has a CRC-32 but no MD5, the second an
// MD5 but no CRC-32, the third neither.
FileRecord collection_record() {
  FileRecord record = plain_record(64, 1'700'000'000 * kSecond);
  record.whole->collection_rules = true;
  record.whole->alternate = digest_of("other");
  record.whole->extra = ExtraDigestValues{64, 0xD0E0396Au, md5_bytes(0xAB)};
  FileRecord archive = archive_record();
  for (MemberRecord& member : archive.members) member.digested.collection_rules = true;
  // The extra digests carry a size of their own, here 39'984 against the 40'000 in the member's
  // key, so neither can be derived from the other when the record is read back.
  archive.members[0].digested.extra = ExtraDigestValues{39'984, 0u, std::nullopt};
  archive.members[1].digested.extra = ExtraDigestValues{0, std::nullopt, md5_bytes(0)};
  record.members = archive.members;
  return record;
}

// Paths of every sort the platforms give: long, not UTF-8 (WTF-8 lone surrogates on
// Windows, any bytes on POSIX).
Cache sample_cache() {
  // Five records, a number the load test counts on. None has a CRC-32 or MD5, which keeps the
  // encoding at format version 1; adding such a record here would break the version check in the
  // round trip. Times before and at zero and a size of zero are covered as well.
  Cache cache;
  cache.store("/roms/a.bin", plain_record(10, 1'600'000'000 * kSecond));
  cache.store("/roms/\xed\xa0\x80-lone.bin", plain_record(0, -5 * kSecond));
  cache.store("/roms/" + std::string(2000, 'x'), plain_record(1, 0));
  cache.store("/roms/set.zip", archive_record());
  FileRecord headered = plain_record(40'016, 1'650'000'000 * kSecond);
  headered.whole->header_skipped = true;
  cache.store("C:\\roms\\headered.nes", headered);
  return cache;
}

// Recomputes the trailing checksum, so that a test can change a field behind it.
std::string resealed(std::string bytes) {
  // The last 20 bytes are the SHA-1 of all bytes before them. The input must hold at least 20
  // bytes, or the subtraction wraps round. The view points into the string being changed, so the
  // digest is taken before the replacement.
  const std::string_view covered(bytes.data(), bytes.size() - 20);
  const Sha1Digest digest = digest_of(covered);
  bytes.replace(bytes.size() - 20, 20, reinterpret_cast<const char*>(digest.bytes.data()), 20);
  return bytes;
}

// Writes the low byte first, as the format does: 3 at offset 8 becomes 03 00 00 00. The four bytes
// from the offset on must already exist, since the string is not grown.
void put_u32_at(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

TEST(CacheFormat, RoundTripsEveryField) {
  Cache cache = sample_cache();
  cache.store("/roms/collected.bin", collection_record());
  const std::string bytes = cache.encode();
  auto decoded = Cache::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->size(), cache.size());
  // The 2000-character path is not looked up here; the equal record count and the byte-for-byte
  // encoding below cover it.
  for (const std::string path : {"/roms/a.bin", "/roms/\xed\xa0\x80-lone.bin", "/roms/set.zip",
                                 "C:\\roms\\headered.nes", "/roms/collected.bin"}) {
    ASSERT_NE(decoded->record(path), nullptr) << path;
    EXPECT_EQ(*decoded->record(path), *cache.record(path)) << path;
  }
  // The same records give the same bytes, whatever the order they were stored in.
  EXPECT_EQ(decoded->encode(), bytes);
  // Only a real change makes the file worth writing again.
  EXPECT_TRUE(cache.changed());
  // A decoded cache starts unchanged. Storing an equal record, or pruning a folder that holds no
  // records, must leave it so; one nanosecond more in the digest time is already a change.
  EXPECT_FALSE(decoded->changed());
  decoded->store("/roms/a.bin", *cache.record("/roms/a.bin"));
  decoded->drop_unseen("/elsewhere", true);
  EXPECT_FALSE(decoded->changed());
  FileRecord moved = *cache.record("/roms/a.bin");
  moved.digested_at_ns += 1;
  decoded->store("/roms/a.bin", moved);
  EXPECT_TRUE(decoded->changed());
  auto pruned = Cache::decode(bytes);
  // Nothing has been stored since decoding, so no record counts as seen and those directly in
  // /roms are dropped, which is a change too.
  pruned->drop_unseen("/roms", false);
  EXPECT_TRUE(pruned->changed());
  // An empty cache is a sound file too.
  EXPECT_TRUE(Cache::decode(Cache{}.encode()).has_value());
  // The CRC-32 and MD5 take the second format version; a cache without them is the
  // first's, byte for byte what programs before it wrote.
  EXPECT_EQ(bytes[8], 2);
  // Byte 8 is the low byte of the little-endian version number, so reading this one byte is enough
  // for versions this small.
  EXPECT_EQ(sample_cache().encode()[8], 1);
}

// Each flip decodes the whole file again, so the work grows with the square of its size; the
// records here are short for that reason. Flips are checked for refusal alone, because the message
// depends on which field the bit falls in.
TEST(CacheFormat, EveryFlippedBitAndEveryTruncationIsRefused) {
  Cache cache;
  cache.store("/roms/set.zip", archive_record());
  cache.store("/roms/a.bin", plain_record(10, 0));
  cache.store("/roms/c.bin", collection_record());
  const std::string bytes = cache.encode();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = bytes;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      EXPECT_FALSE(Cache::decode(flipped).has_value()) << "byte " << i << " bit " << bit;
    }
  }
  // Runs from the empty string to one byte short. Decoding zero bytes is an error here, whereas
  // load takes an empty file as an empty cache without a warning.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    auto decoded = Cache::decode(bytes.substr(0, size));
    ASSERT_FALSE(decoded.has_value()) << size;
    EXPECT_EQ(decoded.error(), "damaged digest cache: truncated") << size;
  }
  // One surplus byte after a complete file is refused as well, so the end of the data has to match
  // exactly.
  EXPECT_FALSE(Cache::decode(bytes + '\0').has_value());
}

TEST(CacheFormat, OtherVersionsAndDamageBehindTheChecksumAreRefused) {
  Cache cache;
  cache.store("/roms/a.bin", plain_record(10, 0));
  cache.store("/roms/b.bin", plain_record(11, 0));
  const std::string bytes = cache.encode();
  struct Case {
    const char* label;
    std::size_t offset;
    std::uint32_t value;
    std::string reason;
  };
  // The offsets are fixed positions in the encoding: version at 8, digest rules at 12, record
  // count at 16, the first record's length at 32 and its path at 40. A change in the layout means
  // changing them here. With two records stored, a count of 3 runs out of data while reading, but
  // the huge count is refused as impossible for the bytes present.
  const std::vector<Case> cases = {
      {"format version", 8, 3, "digest cache of format version 3 (this program uses 1 and 2)"},
      {"digest rules", 12, 9,
       "digest cache made under other digest rules (version 9, this program uses 1)"},
      {"record count", 16, 3, "damaged digest cache: truncated record"},
      {"record count, huge", 16, 0xFFFFFFFFu,
       "damaged digest cache: record count beyond the records"},
      {"record length", 32, 3, "damaged digest cache: record checksum mismatch"},
      // The first byte of the path, inside the record.
      {"record payload", 40, 0x58585858u, "damaged digest cache: record checksum mismatch"},
  };
  for (const Case& c : cases) {
    std::string changed = bytes;
    put_u32_at(changed, c.offset, c.value);
    // Without the new seal these cases would stop at the checksum of the whole file and the inner
    // checks would go untested.
    auto decoded = Cache::decode(resealed(changed));
    ASSERT_FALSE(decoded.has_value()) << c.label;
    EXPECT_EQ(decoded.error(), c.reason) << c.label;
  }
  // A record of the second version in a file that says the first is damage, not a
  // record whose CRC-32 and MD5 go unseen.
  Cache later;
  later.store("/roms/c.bin", collection_record());
  std::string first = later.encode();
  // The version field alone changes; the record keeps its bytes with the CRC-32 and MD5 in them,
  // which a version 1 record has no place for.
  put_u32_at(first, 8, 1);
  auto decoded = Cache::decode(resealed(first));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "damaged digest cache: malformed record");
}

TEST(CacheLookup, TrustsOnlyAnEqualStampThatHadSettled) {
  Cache cache;
  const std::int64_t mtime = 1'700'000'000 * kSecond + 123;
  FileRecord record = plain_record(100, mtime);
  cache.store("/roms/a.bin", record);
  const Stamp stamp = record.stamp;
  // Compares addresses: find hands out the stored record itself, the same one that record returns
  // without looking at the stamp.
  EXPECT_EQ(cache.find("/roms/a.bin", stamp), cache.record("/roms/a.bin"));
  EXPECT_EQ(cache.find("/roms/A.bin", stamp), nullptr);
  EXPECT_EQ(cache.find("/roms/a.bin/", stamp), nullptr);
  // Each stamp differs from the stored one in a single field: size, time, device, then file. One
  // difference is enough to refuse the record.
  for (Stamp changed :
       {Stamp{101, mtime, stamp.identity}, Stamp{100, mtime + 1, stamp.identity},
        Stamp{100, mtime, {8, stamp.identity.file}}, Stamp{100, mtime, {stamp.identity.device, 1}}})
    EXPECT_EQ(cache.find("/roms/a.bin", changed), nullptr);

  // A file written again right after it was read can keep the same time stamp where the clock is
  // coarse, so an equal stamp proves nothing until some time has passed. The limit is 3 seconds,
  // inclusive: one nanosecond less is not settled.
  struct Case {
    std::int64_t mtime;
    std::int64_t digested_at;
    bool settled;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The extreme times catch overflow. For the smallest time digested at the largest, a plain
  // signed difference would wrap to -1 and look unsettled; for kMax - 1, adding 3 seconds to the
  // time would wrap to a negative number and look settled.
  const std::vector<Case> cases = {
      {mtime, mtime + 3 * kSecond, true},
      {mtime, mtime + 3 * kSecond - 1, false},
      {mtime, mtime, false},
      {mtime, mtime - kSecond, false},  // modified "after" it was read: a clock moved back
      {-10 * kSecond, -7 * kSecond, true},
      {kMin, kMax, true},
      {kMax, kMin, false},
      {kMax - 1, kMax, false},
  };
  for (const Case& c : cases) {
    FileRecord racy = record;
    racy.stamp.mtime_ns = c.mtime;
    racy.digested_at_ns = c.digested_at;
    EXPECT_EQ(is_settled(racy), c.settled) << c.mtime << " " << c.digested_at;
    // Replaces the record under the same path and looks it up by its own stamp, so that settling
    // alone decides the result.
    cache.store("/roms/a.bin", racy);
    EXPECT_EQ(cache.find("/roms/a.bin", racy.stamp) != nullptr, c.settled);
  }
}

// The result points into the archive record passed in and is valid as long as that record is.
TEST(CacheLookup, MembersMatchByNameSizeAndStoredCrc) {
  const FileRecord archive = archive_record();
  EXPECT_EQ(Cache::find_member(archive, {"dir/a.nes", 40'000, 0x12345678u}), &archive.members[0]);
  EXPECT_EQ(Cache::find_member(archive, {"b.bin", 0, std::nullopt}), &archive.members[1]);
  // One part of the key is off in each: the case of the name, the size, the CRC-32. A missing
  // CRC-32 is no wildcard: it does not match a stored one, nor does zero match a missing one.
  for (const MemberKey& other :
       {MemberKey{"dir/A.nes", 40'000, 0x12345678u}, MemberKey{"dir/a.nes", 40'001, 0x12345678u},
        MemberKey{"dir/a.nes", 40'000, 0x12345679u}, MemberKey{"dir/a.nes", 40'000, std::nullopt},
        MemberKey{"b.bin", 0, 0u}})
    EXPECT_EQ(Cache::find_member(archive, other), nullptr) << other.name;
}

TEST(CacheLookup, DropsOnlyUnseenRecordsOfTheScannedFolder) {
  const std::string root = platform::absolute_path("roms").value();
  // The name begins with the scanned folder's name, so a plain prefix comparison would wrongly
  // take roms2 for a part of roms.
  const std::string other = platform::absolute_path("roms2").value();
  const std::vector<std::string> paths = {
      platform::join_path(root, "seen.bin"),
      platform::join_path(root, "gone.bin"),
      platform::join_path(platform::join_path(root, "sub"), "deep.bin"),
      platform::join_path(other, "kept.bin"),
      root,
  };
  for (const bool recursive : {false, true}) {
    Cache cache;
    for (const std::string& path : paths) cache.store(path, plain_record(1, 0));
    // Storing marks a record as seen, so the cache as filled would lose nothing; going through the
    // encoded bytes clears the marks.
    auto loaded = Cache::decode(cache.encode());  // nothing seen yet
    ASSERT_TRUE(loaded.has_value());
    // Other contents under the same path still count as seen, so the record stays.
    loaded->store(paths[0], plain_record(2, 0));
    loaded->drop_unseen(root, recursive);
    EXPECT_NE(loaded->record(paths[0]), nullptr);
    EXPECT_EQ(loaded->record(paths[1]), nullptr);
    // A record in a subfolder goes only if the scan went into subfolders. Otherwise nothing was
    // learnt about it and it is kept.
    EXPECT_EQ(loaded->record(paths[2]) == nullptr, recursive);
    EXPECT_NE(loaded->record(paths[3]), nullptr);
    EXPECT_NE(loaded->record(paths[4]), nullptr);
    // A folder given with its trailing separator is the same folder.
    auto again = Cache::decode(cache.encode());
    // The character after the folder's name in a joined path is the platform's separator, which
    // spares the test from naming it.
    again->drop_unseen(root + std::string(1, paths[0][root.size()]), recursive);
    EXPECT_EQ(again->record(paths[1]), nullptr);
    EXPECT_NE(again->record(paths[3]), nullptr);
  }
}

// Scans name files by the path the user gave, but records lie under the absolute one, so they are
// found again from another working directory. The stamps are passed in by hand and no such files
// need to exist.
TEST(ScanCache, KeepsRecordsByAbsolutePathAndForgetsFilesGone) {
  const std::string input = platform::join_path("..", "roms");
  const std::string absolute = platform::join_path(platform::join_path("", "abs"), "roms");
  const auto shown = [&](std::string_view name) { return platform::join_path(input, name); };
  const auto kept = [&](std::string_view name) { return platform::join_path(absolute, name); };
  const std::int64_t mtime = 1'700'000'000 * kSecond;
  const Stamp a_stamp{10, mtime, {1, 2}};
  const Stamp b_stamp{20, mtime, {1, 3}};
  const Digested a{digest_of("a"), false};
  const Digested b{digest_of("b"), true};

  Cache cache;
  // Lies outside the scanned folder and has to outlive both scans.
  cache.store(platform::join_path("elsewhere", "x.bin"), plain_record(1, 0));
  {
    ScanCache scan(cache, input, absolute);
    EXPECT_EQ(scan.recall(shown("a.bin"), a_stamp, {}), std::nullopt);
    scan.remember(shown("a.bin"), a_stamp, mtime + 10 * kSecond, a);
    scan.remember(shown("b.bin"), b_stamp, mtime + kSecond, b);  // racy
    scan.finish(false);
  }
  ASSERT_NE(cache.record(kept("a.bin")), nullptr);
  EXPECT_EQ(cache.record(kept("a.bin"))->whole, a);
  // The racy record is written all the same; whether it can be trusted is settled at lookup, not
  // when storing.
  ASSERT_NE(cache.record(kept("b.bin")), nullptr);
  EXPECT_EQ(cache.record(kept("b.bin"))->whole, b);

  auto next = Cache::decode(cache.encode());
  ASSERT_TRUE(next.has_value());
  {
    ScanCache scan(*next, input, absolute);
    // A successful recall counts as meeting the file, which is what keeps a.bin through finish.
    // The failed recalls below do not count: b.bin was digested just 1 second after its
    // modification, gives nothing even for its own stamp, and is dropped.
    EXPECT_EQ(scan.recall(shown("a.bin"), a_stamp, {}), a);
    EXPECT_EQ(scan.recall(shown("a.bin"), b_stamp, {}), std::nullopt);
    EXPECT_EQ(scan.recall(shown("b.bin"), b_stamp, {}), std::nullopt);
    scan.finish(false);  // b.bin was not met: gone
  }
  EXPECT_NE(next->record(kept("a.bin")), nullptr);
  EXPECT_EQ(next->record(kept("b.bin")), nullptr);
  EXPECT_NE(next->record(platform::join_path("elsewhere", "x.bin")), nullptr);
}

TEST(ScanCache, ArchiveMembersStandOnTheArchivesRecord) {
  const std::string input = "roms";
  const std::string absolute = platform::join_path(platform::join_path("", "abs"), "roms");
  const std::string zip = platform::join_path(input, "set.zip");
  const std::int64_t mtime = 1'700'000'000 * kSecond;
  const Stamp stamp{5000, mtime, {1, 9}};
  const MemberRecord a{{"a.nes", 40'016, 0xCAFEu}, {digest_of("a"), true}};
  const MemberRecord b{{"b.bin", 7, std::nullopt}, {digest_of("b"), false}};

  Cache cache;
  {
    ScanCache scan(cache, input, absolute);
    scan.remember_archive(zip, stamp, mtime + 60 * kSecond, std::nullopt, {a, b});
    scan.finish(false);
  }
  Cache next = Cache::decode(cache.encode()).value();
  ScanCache scan(next, input, absolute);
  EXPECT_EQ(scan.recall(zip, stamp, {}), std::nullopt);  // no digest of the archive itself
  EXPECT_EQ(scan.recall_member(zip, stamp, a.key), a.digested);
  EXPECT_EQ(scan.recall_member(zip, stamp, b.key), b.digested);
  // Both failures name the right member: here the CRC-32 is off by one, below the archive's own
  // size is. A changed archive takes all its members' digests with it.
  EXPECT_EQ(scan.recall_member(zip, stamp, {"a.nes", 40'016, 0xCAFFu}), std::nullopt);
  EXPECT_EQ(scan.recall_member(zip, {5001, mtime, {1, 9}}, a.key), std::nullopt);
  // Kept only when the scan takes the archive again.
  scan.finish(false);
  // Recalling single members does not mark the archive as met, so finish drops its record even
  // though those recalls succeeded.
  EXPECT_EQ(next.record(platform::join_path(absolute, "set.zip")), nullptr);
}

// A record stands in for a scan only with every digest the scan makes; a file or member
// read for the missing one keeps the record's others (of the same bytes), and a record
// of other bytes is not mixed in.
TEST(ScanCache, ARecordStandsInOnlyWithTheDigestsAskedForAndKeepsThemWhenReadAgain) {
  const std::string input = "roms";
  const std::string absolute = platform::join_path(platform::join_path("", "abs"), "roms");
  const std::string file = platform::join_path(input, "c.bin");
  const std::string zip = platform::join_path(input, "set.zip");
  const FileRecord known = collection_record();
  FileRecord archive = known;
  // Shares the other record's stamp but has no digest of its own, just those of its members.
  archive.whole.reset();
  Cache cache;
  cache.store(platform::join_path(absolute, "c.bin"), known);
  cache.store(platform::join_path(absolute, "set.zip"), archive);
  Cache next = Cache::decode(cache.encode()).value();

  // The first flag asks for the CRC-32, the second for the MD5. Since the file's record holds
  // both, each request gets the full record back, including what was not asked for.
  const ExtraDigests crc{true, false, true};
  const ExtraDigests md5{false, true, true};
  ScanCache scan(next, input, absolute);
  EXPECT_EQ(scan.recall(file, known.stamp, crc), known.whole);
  EXPECT_EQ(scan.recall(file, known.stamp, md5), known.whole);
  EXPECT_EQ(scan.recall(file, known.stamp, {true, true, true}), known.whole);

  const MemberRecord& crc_only = known.members[0];  // no MD5
  const MemberRecord& md5_only = known.members[1];  // no CRC-32
  const auto member = [](const MemberRecord& record) {
    archive::Member m;
    m.name = record.key.name;
    m.size = record.key.size;
    m.crc32 = record.key.crc32;
    return m;
  };
  // Keeps the size, drops the CRC-32 and sets the MD5. The digest passed in must already have
  // extra values, as they are read without a check.
  const auto with_md5 = [](Digested digested, std::uint8_t fill) {
    digested.extra = ExtraDigestValues{digested.extra->size, std::nullopt, md5_bytes(fill)};
    return digested;
  };
  {
    // Collects the members of one archive, recalled and newly read alike, and keep stores them
    // together as its record. That is why the first member appears in the result though it was
    // merely recalled.
    auto members = scan.archive(zip, archive.stamp, archive.digested_at_ns);
    EXPECT_EQ(members->recall(member(crc_only), crc), crc_only.digested);
    EXPECT_EQ(members->recall(member(md5_only), crc), std::nullopt);
    Digested read = md5_only.digested;
    // The member is empty, and the CRC-32 of no bytes is zero. This reading brings no MD5; as its
    // SHA-1 equals the recorded one, the recorded MD5 is joined to it.
    read.extra = ExtraDigestValues{0, 0u, std::nullopt};
    members->remember(member(md5_only), read);
    EXPECT_EQ(members->recall(member(known.members[2]), md5), std::nullopt);
    members->remember(member(known.members[2]), known.members[2].digested);
    members->keep();
  }
  // Read for the MD5: a digest of the same bytes keeps the CRC-32, another does not.
  Digested same = *known.whole;
  same.extra->crc.reset();
  scan.remember(file, known.stamp, known.digested_at_ns + 1, same);
  scan.finish(false);
  const FileRecord* kept = next.record(platform::join_path(absolute, "c.bin"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->whole, known.whole);
  const FileRecord* zipped = next.record(platform::join_path(absolute, "set.zip"));
  ASSERT_NE(zipped, nullptr);
  // Stops here on a wrong count, since the lines below index three members.
  ASSERT_EQ(zipped->members.size(), 3u);
  EXPECT_EQ(zipped->members[0], crc_only);
  EXPECT_EQ(zipped->members[1].digested.extra, (ExtraDigestValues{0, 0u, md5_bytes(0)}));
  EXPECT_EQ(zipped->members[2], known.members[2]);

  ScanCache again(next, input, absolute);
  // The SHA-1 differs, so the bytes are others although the stamp is the same. The result must
  // equal the new digest exactly, with no CRC-32 carried over from the old record.
  Digested other = with_md5(*known.whole, 0x22);
  other.digest = digest_of("changed");
  again.remember(file, known.stamp, known.digested_at_ns + 2, other);
  again.finish(false);
  EXPECT_EQ(next.record(platform::join_path(absolute, "c.bin"))->whole, other);
}

// A damaged or outdated cache may be overwritten, as its contents can be made again. A file that
// is something else must not be, or a mistyped path would cost the user that file.
TEST(CacheFile, LoadTellsMissingDamagedAndForeignFilesApart) {
  TempDir tmp;
  const std::string sound = sample_cache().encode();
  struct Case {
    const char* label;
    std::optional<std::string> contents;  // nothing: no file there
    std::optional<std::string> warning;
    bool may_write;
    std::size_t records;
  };
  // A file cut within the leading magic, even to its first byte, still counts as a damaged cache,
  // not as a foreign file. An empty file is treated like a missing one.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, std::nullopt, true, 0},
      {"empty", "", std::nullopt, true, 0},
      {"sound", sound, std::nullopt, true, 5},
      {"truncated", sound.substr(0, sound.size() / 2), "damaged digest cache: truncated", true, 0},
      {"magic only, cut", sound.substr(0, 3), "damaged digest cache: truncated", true, 0},
      {"flipped bit",
       [&] {
         std::string bytes = sound;
         bytes[bytes.size() / 2] ^= 0x10;
         return bytes;
       }(),
       "damaged digest cache: checksum mismatch", true, 0},
      {"other version",
       [&] {
         std::string bytes = sound;
         put_u32_at(bytes, 8, 3);
         return resealed(bytes);
       }(),
       "digest cache of format version 3 (this program uses 1 and 2)", true, 0},
      {"not a cache", "<?xml version=\"1.0\"?>\n<datafile/>\n", "not a digest cache", false, 0},
      {"the magic's first byte", "\x89", "damaged digest cache: truncated", true, 0},
      {"not a cache, binary", std::string(100'000, '\0'), "not a digest cache", false, 0},
  };
  for (const Case& c : cases) {
    // The label doubles as the file name, so labels must be unique and valid as names on each
    // platform the tests run on.
    const std::string path = tmp / c.label;
    if (c.contents) test::write_file(path, *c.contents);
    const Loaded loaded = load(path);
    EXPECT_EQ(loaded.warning, c.warning) << c.label;
    EXPECT_EQ(loaded.may_write, c.may_write) << c.label;
    EXPECT_EQ(loaded.cache.size(), c.records) << c.label;
    if (c.contents) {
      // Loading leaves the file as it was, even when it is damaged and may be replaced.
      EXPECT_EQ(test::read_file(path), *c.contents) << c.label;
    }
  }

  ASSERT_TRUE(platform::create_directory(tmp / "folder").has_value());
  const Loaded folder = load(tmp / "folder");
  EXPECT_EQ(folder.warning, "is a folder, not a digest cache");
  EXPECT_FALSE(folder.may_write);
}

TEST(CacheFile, SavesWholeAndReadsBack) {
  TempDir tmp;
  const std::string path = tmp / "cache.bin";
  const Cache cache = sample_cache();
  ASSERT_TRUE(save(cache, path).has_value());
  Loaded loaded = load(path);
  EXPECT_EQ(loaded.warning, std::nullopt);
  // Equal encodings stand for equal caches, because the bytes do not depend on the order of
  // storing.
  EXPECT_EQ(loaded.cache.encode(), cache.encode());

  // Saving does not create the folder; a missing one is reported as an error to the caller.
  const auto missing_folder = save(cache, tmp / "missing/cache.bin");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().kind(), ErrorKind::NotFound);

  // The quote in the path is escaped, so the quoted name in the message cannot end early.
  EXPECT_EQ(warning_line("a\"b.bin", "not a digest cache"),
            "Warning: \"a\\\"b.bin\": not a digest cache\n");
}

}  // namespace
}  // namespace romaudit::cache
