// The zip reader over archives made by zip tools at build time (see make_zips.py),
// damaged copies of them, and archives patched in memory to test the bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/file_source.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit::archive {
namespace {

// Checks what the zip reader lists, delivers and reports as damage. A test gets an archive from
// disk through a file source, or copies it into a memory source and overwrites header fields
// there. read_all() opens it and walks the members into a collector that keeps a digest, byte
// count and damage reason per member; tests of archives that must not open use damage_opening()
// instead. Results share the index of the member list, so the two are compared position by
// position. Test archives, their source files and the time below have to agree, because digests
// and times are compared exactly.
constexpr std::int64_t kMtimeNs = 1600000000LL * 1'000'000'000;

std::string zips(const std::string& name) {
  return std::string(ROMAUDIT_TEST_ZIPS) + "/" + name;
}

std::string source_sha1(const std::string& name) {
  return test::sha1_hex(test::read_file(zips("src/" + name)));
}

// The high four bits go first, so the byte 0xAF becomes "af", in the lower case that the digests
// are compared in.
std::string hex(const std::array<std::uint8_t, 20>& digest) {
  std::string out;
  for (std::uint8_t b : digest) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

// An archive in memory that a test can patch through bytes() before opening it, and whose reads
// can be made to fail after a chosen number.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<std::byte> buffer) override {
    // The budget is checked before the offset, so a read at or past the end also uses one up. Once
    // it is spent, each later read fails too, until fail_after() sets a new budget.
    if (reads_left_ == 0) return std::unexpected(IoError::from_kind(ErrorKind::TimedOut));
    --reads_left_;
    if (offset >= bytes_.size()) return 0;
    // A read across the end is cut short rather than refused: with 10 bytes held, offset 7 and a
    // buffer of 4, it returns 3.
    const std::size_t n = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }
  std::string& bytes() { return bytes_; }
  void fail_after(int reads) { reads_left_ = reads; }

 private:
  std::string bytes_;
  int reads_left_ = 1 << 30;
};

// What the walk delivered for one member.
struct Result {
  // Stays false when the walk never began this member, which tells a skipped member from an empty
  // one.
  bool offered = false;
  std::string sha1;
  std::uint64_t bytes = 0;
  std::optional<std::string> damage;
};

class Collect final : public Visitor {
 public:
  explicit Collect(std::size_t count, std::optional<std::size_t> skip = std::nullopt)
      : results(count), skip_(skip) {}
  // An empty skip_ compares unequal to any index, so without a skip argument all members are
  // wanted.
  bool wants(std::size_t index) override { return index != skip_; }
  void begin(std::size_t index) override {
    // Catches a walk that begins the same member twice.
    EXPECT_FALSE(results[index].offered);
    results[index].offered = true;
  }
  void data(std::span<const std::byte> bytes) override {
    sha1_.update(bytes);
    bytes_ += bytes.size();
  }
  void end(std::size_t index, std::optional<Damage> damage) override {
    // One hasher serves all members in turn, so this relies on finish() leaving it ready for the
    // next member's data, just as bytes_ is set back to zero below.
    results[index].sha1 = hex(sha1_.finish());
    results[index].bytes = bytes_;
    bytes_ = 0;
    if (damage) results[index].damage = damage->reason;
  }
  // Sized before the walk and indexed like the member list, so a member that is not offered still
  // has its default entry.
  std::vector<Result> results;

 private:
  std::optional<std::size_t> skip_;
  platform::Sha1 sha1_;
  std::uint64_t bytes_ = 0;
};

// An archive with what its walk delivered; results[i] belongs to members()[i]. The archive is null
// when opening failed, so tests assert on it before using either lookup.
struct Read {
  std::unique_ptr<Archive> archive;
  std::vector<Result> results;
  const Member& member(const std::string& name) const {
    for (const auto& m : archive->members()) {
      if (m.name == name) return m;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a reference still
    // has to be returned.
    ADD_FAILURE() << "no member " << name;
    return archive->members().front();
  }
  const Result& result(const std::string& name) const {
    const auto& all = archive->members();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].name == name) return results[i];
    }
    ADD_FAILURE() << "no member " << name;
    return results.front();
  }
};

// Opens and walks in one go. A failure to open is recorded here and gives an empty Read; damage of
// single members is no failure here but is left in the results for the caller to judge.
Read read_all(Source& source) {
  auto archive = open_zip(source);
  if (!archive) {
    const auto* d = std::get_if<Damage>(&archive.error());
    ADD_FAILURE() << "cannot open: " << (d != nullptr ? d->reason : "disk error");
    return {};
  }
  // The collector needs the member count up front because begin() and end() index straight into
  // its results.
  Collect collect((*archive)->members().size());
  EXPECT_TRUE((*archive)->walk(source, collect).has_value());
  return {std::move(*archive), std::move(collect.results)};
}

// The file source ends with this function while the archive lives on in the result, so callers may
// look at the member list and the results but cannot walk again without a new source.
Read read_file(const std::string& name) {
  auto source = FileSource::open(zips(name));
  EXPECT_TRUE(source.has_value()) << name;
  if (!source) return {};
  return read_all(*source);
}

// Gives the outcome of opening as text, so one comparison tells apart the expected damage, other
// damage, a disk error and an archive that opened after all.
std::string damage_opening(Source& source) {
  auto archive = open_zip(source);
  if (archive) return "opened";
  const auto* d = std::get_if<Damage>(&archive.error());
  return d != nullptr ? d->reason : "disk error";
}

TEST(ZipSniff, TellsArchivesByTheirFirstBytes) {
  struct Case {
    std::string head;
    std::optional<Format> format;
  };
  // Lengths are given where a head has bytes that a plain literal could lose: the 7z head holds a
  // NUL, at which construction from a C string would stop. The second case is 4 + 18 = 22 bytes,
  // an end record alone, which is how an empty archive begins.
  const Case cases[] = {
      {std::string("PK\x03\x04rest", 8), Format::Zip},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), Format::Zip},
      {std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), Format::SevenZip},
      {std::string("PK\x07\x08PK\x03\x04", 8), std::nullopt},  // a part of a split archive
      {"MZ\x90", std::nullopt},                                // a self-extracting program
      {"PK\x03", std::nullopt},
      {std::string("7z\xBC\xAF\x27", 5), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff(std::as_bytes(std::span(c.head.data(), c.head.size()))), c.format) << c.head;
  }
}

TEST(ZipReader, InfoZipMembersInDirectoryOrderWithFoldersLinksAndTimes) {
  const Read r = read_file("infozip.zip");
  ASSERT_TRUE(r.archive);
  std::vector<std::string> names;
  for (const auto& m : r.archive->members()) names.push_back(m.name);
  // The order is compared as well, and folders count as members of their own.
  EXPECT_EQ(names, (std::vector<std::string>{"rom.bin", "sub/", "sub/dir/", "sub/dir/nested.bin",
                                             "empty.bin", "link.bin"}));
  for (const std::string name : {"rom.bin", "sub/dir/nested.bin", "empty.bin"}) {
    const Member& m = r.member(name);
    EXPECT_FALSE(m.is_directory || m.is_symlink || m.damage) << name;
    EXPECT_EQ(m.mtime_ns, kMtimeNs) << name;  // the extended timestamp
    EXPECT_EQ(r.result(name).sha1, source_sha1(name)) << name;
    EXPECT_EQ(r.result(name).damage, std::nullopt) << name;
  }
  EXPECT_EQ(r.member("rom.bin").size, 300000u);
  EXPECT_TRUE(r.member("sub/").is_directory);
  EXPECT_TRUE(r.member("sub/dir/").is_directory);
  EXPECT_TRUE(r.member("link.bin").is_symlink);
  EXPECT_FALSE(r.member("link.bin").is_directory);
  // A link's data is its target.
  EXPECT_EQ(r.result("link.bin").sha1, test::sha1_hex("rom.bin"));
}

TEST(ZipReader, DigestsMembersOfEveryMethodAndZip64Layout) {
  struct Case {
    const char* archive;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"stored.zip", {"rom.bin", "empty.bin"}},
      {"zeros.zip", {"zeros.bin"}},
      {"zip64-infozip.zip", {"rom.bin", "big.bin"}},
      {"zip64-python.zip", {"rom.bin", "sub/dir/nested.bin"}},
      {"lzma.zip", {"big.bin", "empty.bin", "rom.bin"}},
      {"lzma-python.zip", {"rom.bin", "empty.bin"}},
      {"lzma-unmarked.zip", {"rom.bin", "empty.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const Read r = read_file(c.archive);
    ASSERT_TRUE(r.archive);
    ASSERT_EQ(r.archive->members().size(), c.members.size());
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      const Member& m = r.archive->members()[i];
      EXPECT_EQ(m.name, c.members[i]);
      EXPECT_EQ(m.damage, std::nullopt) << m.name;
      EXPECT_EQ(r.results[i].damage, std::nullopt) << m.name;
      EXPECT_EQ(r.results[i].sha1, source_sha1(c.members[i])) << m.name;
      // For sound members the delivered byte count must equal the declared size, not merely stay
      // below it.
      EXPECT_EQ(r.results[i].bytes, m.size) << m.name;
    }
  }
}

TEST(ZipReader, TimesFromNtfsFieldAndFromDosTimeInLocalTime) {
  // 7-Zip writes NTFS times; zip -X leaves the DOS time alone, written in local time.
  for (const char* archive : {"lzma.zip", "stored.zip"}) {
    const Read r = read_file(archive);
    ASSERT_TRUE(r.archive);
    EXPECT_EQ(r.member("rom.bin").mtime_ns, kMtimeNs) << archive;
  }
  // A DOS date the calendar does not have (2020-02-30) is no time, on every platform.
  {
    MemorySource stored(test::read_file(zips("stored.zip")));
    const std::size_t entry = stored.bytes().find("PK\x01\x02");
    ASSERT_NE(entry, std::string::npos);
    // A DOS date packs years since 1980, month and day into 7, 4 and 5 bits. 40, 2 and 30 give
    // 20480 + 64 + 30 = 20574, or 0x505E, stored low byte first at offset 14 of the directory
    // entry.
    const unsigned date = (40u << 9) | (2u << 5) | 30u;
    stored.bytes()[entry + 14] = static_cast<char>(date & 0xFF);
    stored.bytes()[entry + 15] = static_cast<char>(date >> 8);
    const Read r = read_all(stored);
    ASSERT_TRUE(r.archive);
    EXPECT_EQ(r.member("rom.bin").mtime_ns, std::nullopt);
  }
  // An NTFS time before 1677 does not fit in nanoseconds since 1970: the DOS time is
  // taken instead.
  MemorySource source(test::read_file(zips("lzma.zip")));
  std::string& bytes = source.bytes();
  std::size_t patched = 0;
  // Visits the directory entries by their signature and empties the NTFS time in each. No lengths
  // change, so offsets found earlier stay right.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    // Reads a little-endian 16-bit value. The casts to unsigned char matter: where char is signed,
    // a byte such as 0xFF would otherwise widen to -1 and set all the upper bits.
    const auto u16 = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    // A directory entry has 46 fixed bytes, then the name, then the extra fields. The name's
    // length is at offset 28 and that of the extra fields at 30.
    const std::size_t extra = at + 46 + u16(at + 28);
    // Each extra field is a 2-byte id, a 2-byte size and that many bytes of data, so the step is 4
    // plus the size.
    for (std::size_t f = extra; f + 4 <= extra + u16(at + 30); f += 4 + u16(f + 2)) {
      if (u16(f) == 0x000a) {
        // Eight zero bytes mean the start of 1601 in NTFS time, about -1.16e19 ns from 1970, while
        // a signed 64-bit count reaches down only to about -9.22e18.
        for (std::size_t i = 0; i < 8; ++i) bytes[f + 12 + i] = '\0';  // after reserved, tag, size
        ++patched;
      }
    }
  }
  // One per member of lzma.zip. Without this check the test could pass on an archive in which
  // nothing was patched.
  ASSERT_EQ(patched, 3u);
  const Read r = read_all(source);
  ASSERT_TRUE(r.archive);
  EXPECT_EQ(r.member("rom.bin").mtime_ns, kMtimeNs);
}

TEST(ZipReader, NamesFromUnicodePathFieldUtf8OrCodePage437) {
  const Read r = read_file("names.zip");
  ASSERT_TRUE(r.archive);
  const auto& m = r.archive->members();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].name, "caf\u00e9_1.bin");         // CP437 0x82
  EXPECT_EQ(m[1].name, "caf\u00e9_2.bin");         // valid UTF-8 without the flag
  EXPECT_EQ(m[2].name, "Caf\u00e9 \u2603_3.bin");  // the Unicode path field
  EXPECT_EQ(m[3].name, "caf\u00e9_4.bin");         // the field is for another name
  // The length of 9 keeps the NUL and what follows it; a plain literal would compare as just "n".
  EXPECT_EQ(m[4].name, std::string("n\0l_5.bin", 9));
  // These members hold only the first 1000 bytes of rom.bin, so the digest of the whole source
  // file would not match.
  const std::string expected = test::sha1_hex(test::read_file(zips("src/rom.bin")).substr(0, 1000));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.results[i].sha1, expected) << i;
    EXPECT_EQ(r.results[i].damage, std::nullopt) << i;
  }
  EXPECT_EQ(m[4].damage, "the member's name holds a NUL byte");
  // Damage found on opening must come through the walk with the same words, and no data may be
  // delivered with it.
  EXPECT_EQ(r.results[4].damage, m[4].damage);
  EXPECT_EQ(r.results[4].bytes, 0u);
}

TEST(ZipReader, EmptyArchiveHasNoMembers) {
  const std::string bytes = test::read_file(zips("empty.zip"));
  EXPECT_EQ(sniff(std::as_bytes(std::span(bytes.data(), bytes.size()))), Format::Zip);
  const Read r = read_file("empty.zip");
  ASSERT_TRUE(r.archive);
  EXPECT_TRUE(r.archive->members().empty());
}

TEST(ZipReader, DamagedMembersAreReportedAndTheOthersStillRead) {
  struct Case {
    const char* archive;
    std::size_t index;
    std::string reason;
    // True when opening alone shows the damage, so that it is already on the Member; false when it
    // comes out only as the data is read.
    bool known_before_reading;
    std::optional<std::size_t> sound;  // another member that still reads
  };
  // The largest declared size, 18446744073709551615, is 2^64 - 1, where adding even one to it
  // would wrap to zero. The dictionary of 2147483648 bytes is 2 GiB, twice the limit.
  const Case cases[] = {
      {"crc.zip", 0, "CRC-32 mismatch", false, 1},
      {"longer.zip", 0, "the member is longer than the 1000 bytes the archive declares", false, 3},
      {"bomb.zip", 0, "the member is longer than the 1000 bytes the archive declares", false, {}},
      {"shorter.zip", 0, "the member holds 300000 bytes, the archive declares 300001", false, 3},
      {"corrupt.zip", 0, "corrupt deflate stream", false, 3},
      {"zip64-largest.zip", 0,
       "the member holds 300000 bytes, the archive declares 18446744073709551615", false, 1},
      {"lzma-largest.zip",
       0,
       "the member holds 300000 bytes, the archive declares 18446744073709551615",
       false,
       {}},
      {"lzma-dictionary.zip", 0, "LZMA dictionary of 2147483648 bytes (over 1 GiB)", false, 2},
      {"bzip2.zip", 0, "unsupported compression method 12 (bzip2)", true, {}},
      {"encrypted.zip", 0, "the member is encrypted", true, {}},
      {"encrypted.zip", 1, "the member is encrypted", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const Read r = read_file(c.archive);
    ASSERT_TRUE(r.archive);
    const Member& m = r.archive->members()[c.index];
    ASSERT_TRUE(r.results[c.index].damage.has_value());
    // Only the beginning is compared, so a reason may go on with details that the table does not
    // give.
    EXPECT_TRUE(r.results[c.index].damage->starts_with(c.reason)) << *r.results[c.index].damage;
    EXPECT_EQ(m.damage.has_value(), c.known_before_reading);
    // Never more than the declared size reaches the visitor.
    EXPECT_LE(r.results[c.index].bytes, m.size);
    if (c.sound) {
      EXPECT_EQ(r.results[*c.sound].damage, std::nullopt);
      EXPECT_EQ(r.results[*c.sound].sha1, source_sha1(r.archive->members()[*c.sound].name));
    }
  }
}

// The LZMA decoder is shared with the 7z reader; its kinds of damage keep the zip
// reader's own words.
TEST(ZipReader, LzmaDamageInTheZipReadersWords) {
  const std::string original = test::read_file(zips("lzma-python.zip"));
  const auto u16 = [](const std::string& b, std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(b[i]) |
                                    (static_cast<unsigned char>(b[i + 1]) << 8));
  };
  const std::size_t entry = original.find("PK\x01\x02");  // rom.bin's, the first
  ASSERT_NE(entry, std::string::npos);
  // The local header's offset is a 32-bit value read as two halves. The shift binds tighter than
  // the |, so only the upper half is moved.
  const std::size_t local = u16(original, entry + 42) | u16(original, entry + 44) << 16;
  // The member's data follows 30 fixed bytes, the name and the extra field of the local header.
  // Both lengths come from that header, since its extra field may differ in length from the
  // directory's.
  const std::size_t data = local + 30 + u16(original, local + 26) + u16(original, local + 28);
  const std::size_t packed = u16(original, entry + 20) | u16(original, entry + 22) << 16;
  // Changes the compressed size in the directory entry only; the local header and the data stay as
  // they were, so the reader has to go by the directory for a stream to look cut short.
  const auto set_packed_size = [&](std::string& b, std::size_t size) {
    for (std::size_t i = 0; i < 4; ++i) b[entry + 20 + i] = static_cast<char>(size >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    std::string reason;
  };
  // In a zip, LZMA data starts with 2 bytes of version, 2 bytes of properties size, the lc/lp/pb
  // byte at offset 4 and the dictionary size at 5 to 8; the stream begins at 9.
  const Case cases[] = {
      {"lc/lp/pb out of range", [&](std::string& b) { b[data + 4] = '\xe1'; },
       "invalid LZMA properties"},
      {"a dictionary one byte over 1 GiB",
       [&](std::string& b) {
         // Written low byte first, 01 00 00 40 is 0x40000001, or 1073741825.
         b[data + 5] = '\x01';
         b[data + 6] = b[data + 7] = '\0';
         b[data + 8] = '\x40';
       },
       "LZMA dictionary of 1073741825 bytes (over 1 GiB)"},
      {"the stream cut short", [&](std::string& b) { set_packed_size(b, packed / 2); },
       "the LZMA stream ends early"},
      {"the header cut short", [&](std::string& b) { set_packed_size(b, 8); },
       "the LZMA header is truncated"},
      {"a damaged stream", [&](std::string& b) { b[data + 9 + 16] ^= '\x5a'; },
       "corrupt LZMA stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case patches its own copy. The offsets taken from the original fit it because the
    // patches overwrite bytes without moving any.
    MemorySource source(original);
    c.patch(source.bytes());
    const Read r = read_all(source);
    ASSERT_TRUE(r.archive);
    EXPECT_EQ(r.result("rom.bin").damage, c.reason);
    EXPECT_EQ(r.result("empty.bin").damage, std::nullopt);
  }
}

TEST(ZipReader, UnreadableStructureIsDamageOfTheWholeArchive) {
  struct Case {
    const char* archive;
    std::string reason;
  };
  const Case cases[] = {
      {"bad-directory.zip", "central directory entry 1 is damaged"},
      {"truncated.zip", "no end of central directory record"},
      {"multi-disk.zip", "the archive spans several disks"},
  };
  for (const auto& c : cases) {
    auto source = FileSource::open(zips(c.archive));
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(damage_opening(*source), c.reason) << c.archive;
  }
}

// Little-endian patches into an archive held in memory.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}
void put16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

TEST(ZipReader, EveryDeclaredCountSizeAndOffsetIsBoundedByTheFile) {
  // stored.zip: two members, the central directory, then the 22-byte end record.
  const std::string original = test::read_file(zips("stored.zip"));
  // Counting back 22 bytes works because this archive has no comment after its end record.
  const std::size_t end = original.size() - 22;
  const std::size_t directory = original.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  struct Case {
    const char* what;
    // A plain function pointer, so the edits cannot capture anything and are handed both positions
    // as arguments.
    void (*edit)(std::string&, std::size_t end, std::size_t directory);
    std::string reason;
  };
  const Case archive_cases[] = {
      {"directory offset past the end",
       [](std::string& b, std::size_t e, std::size_t) { put32(b, e + 16, 0xFFFFFFF0); },
       "the central directory lies outside the archive"},
      {"directory size past the end",
       [](std::string& b, std::size_t e, std::size_t) { put32(b, e + 12, 0x7FFFFFFF); },
       "the central directory lies outside the archive"},
      {"more entries than the directory holds",
       [](std::string& b, std::size_t e, std::size_t) {
         // Offsets 8 and 10 hold the entry counts for this disk and for the whole archive. Both
         // are changed so that they still agree and the count itself is what gets refused.
         put16(b, e + 8, 60000);
         put16(b, e + 10, 60000);
       },
       "the central directory is too short for its 60000 entries"},
      {"a name longer than the directory",
       [](std::string& b, std::size_t, std::size_t d) { put16(b, d + 28, 0xFFFF); },
       "central directory entry 1 lies outside the central directory"},
      {"no end record", [](std::string& b, std::size_t e, std::size_t) { b[e] = 'X'; },
       "no end of central directory record"},
  };
  for (const auto& c : archive_cases) {
    MemorySource source(original);
    c.edit(source.bytes(), end, directory);
    EXPECT_EQ(damage_opening(source), c.reason) << c.what;
  }

  // Unlike the cases above, these leave the directory readable: the archive must open, with the
  // damage kept to its first member.
  const Case member_cases[] = {
      {"local header past the directory",
       [](std::string& b, std::size_t, std::size_t d) { put32(b, d + 42, 0x7FFFFFFF); },
       "the member's data lies outside the archive"},
      {"compressed size past the directory",
       [](std::string& b, std::size_t, std::size_t d) { put32(b, d + 20, 400000); },
       "the member's data lies outside the archive"},
      {"local extra field past the directory",
       [](std::string& b, std::size_t, std::size_t) { put16(b, 28, 0xFFFF); },
       "the member's data lies outside the archive"},
      {"no local header", [](std::string& b, std::size_t, std::size_t) { b[0] = 'X'; },
       "the member's local header is missing"},
      {"saturated size without a zip64 field",
       [](std::string& b, std::size_t, std::size_t d) { put32(b, d + 24, 0xFFFFFFFF); },
       "the zip64 extra field is missing or short"},
  };
  for (const auto& c : member_cases) {
    MemorySource source(original);
    c.edit(source.bytes(), end, directory);
    const Read r = read_all(source);
    ASSERT_TRUE(r.archive) << c.what;
    EXPECT_EQ(r.results[0].damage, c.reason) << c.what;
    EXPECT_EQ(r.results[1].damage, std::nullopt) << c.what;
  }
}

TEST(ZipReader, DiskErrorsFailOpeningAndTheWalkAndAreNeverDamage) {
  const std::string original = test::read_file(zips("stored.zip"));
  MemorySource failing(original);
  // With no reads left, the very first one fails, and the error must come out as an IoError, not
  // as Damage.
  failing.fail_after(0);
  auto archive = open_zip(failing);
  ASSERT_FALSE(archive.has_value());
  EXPECT_TRUE(std::holds_alternative<IoError>(archive.error()));

  MemorySource source(original);
  archive = open_zip(source);
  ASSERT_TRUE(archive.has_value());
  // Set only after opening, which needs reads of its own; the budget then counts the walk's reads
  // alone.
  source.fail_after(1);  // the first local header reads, its data does not
  Collect collect(2);
  auto walked = (*archive)->walk(source, collect);
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().kind(), ErrorKind::TimedOut);
}

TEST(ZipReader, MembersNotWantedAreNotRead) {
  auto source = FileSource::open(zips("stored.zip"));
  ASSERT_TRUE(source.has_value());
  auto archive = open_zip(*source);
  ASSERT_TRUE(archive.has_value());
  // Two members, with the first one refused by wants().
  Collect collect(2, 0);
  ASSERT_TRUE((*archive)->walk(*source, collect).has_value());
  EXPECT_FALSE(collect.results[0].offered);
  EXPECT_TRUE(collect.results[1].offered);
}

TEST(FileSource, ReadsAtOffsetsAndStopsAtTheEnd) {
  test::TempDir dir;
  test::write_file(dir / "f", "0123456789");
  auto source = FileSource::open(dir / "f");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->size(), 10u);
  std::array<std::byte, 4> buffer{};
  auto got = source->read_at(7, buffer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3u);
  EXPECT_EQ(std::memcmp(buffer.data(), "789", 3), 0);
  // Going back to a lower offset shows that a read does not depend on where the last one ended.
  got = source->read_at(2, buffer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 4u);
  EXPECT_EQ(std::memcmp(buffer.data(), "2345", 4), 0);
  // Reading exactly at the end is a success with 0 bytes, not an error.
  got = source->read_at(10, buffer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 0u);
  EXPECT_FALSE(FileSource::open(dir / "missing").has_value());
}

}  // namespace
}  // namespace romaudit::archive
