// The 7z reader: archives made by 7zz at build time (see sevenzip/make_archives.sh),
// damaged copies of them, and small archives built here byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/lib/input/archive/archive.hpp"
#include "tests/support/support.hpp"

namespace romaudit::archive {
namespace {

// A directory: the tests append a slash and an archive's name, and find the packed files'
// originals under src.
const std::string archives = ROMAUDIT_7Z_DIR;

// Owns its bytes, so a test can hand over a damaged copy and later make ranges of it unreadable
// without touching a disk.
class MemorySource : public Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  // The failing range is checked first, and by the start offset alone: a read that begins before
  // it and runs into it succeeds. The end check must come before the subtraction, which would wrap
  // around for an offset past the end. With 100 bytes, a 64-byte read at 90 returns 10.
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<std::byte> buffer) override {
    if (offset >= fail_from_ && offset < fail_to_)
      return std::unexpected(IoError::from_kind(ErrorKind::Other));
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }
  // Reads starting in [from, to) fail as a disk would.
  void fail_reads(std::uint64_t from, std::uint64_t to) {
    fail_from_ = from;
    fail_to_ = to;
  }

 private:
  std::string bytes_;
  // Equal bounds make an empty range, so no read fails until fail_reads is called.
  std::uint64_t fail_from_ = 0;
  std::uint64_t fail_to_ = 0;
};

// What a walk delivered, checking the visitor protocol as it goes.
struct Collector : Visitor {
  std::set<std::size_t> wanted_only;  // empty: every member
  std::map<std::size_t, std::string> bytes;
  // An entry appears when the member ends, and an empty value in it means intact. Looking up with
  // at() therefore tells an unfinished member from an intact one, while operator[] would make them
  // look alike.
  std::map<std::size_t, std::optional<std::string>> damage;
  // SIZE_MAX stands for no member being open.
  std::size_t open = SIZE_MAX;

  bool wants(std::size_t index) override {
    return wanted_only.empty() || wanted_only.contains(index);
  }
  // A member may begin only after the one before it has ended, and not twice in one walk.
  void begin(std::size_t index) override {
    EXPECT_EQ(open, SIZE_MAX);
    EXPECT_FALSE(bytes.contains(index));
    open = index;
    // Creates the entry even if no data follows, so empty files and directories are counted among
    // the delivered members.
    bytes[index];
  }
  void data(std::span<const std::byte> chunk) override {
    // A failed assertion leaves the function, so stray data is not filed under SIZE_MAX.
    ASSERT_NE(open, SIZE_MAX);
    bytes[open].append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  // Must name the member that is open. Bytes that arrived before the damage was found stay in the
  // collection.
  void end(std::size_t index, std::optional<Damage> d) override {
    EXPECT_EQ(open, index);
    open = SIZE_MAX;
    damage[index] = d ? std::optional(d->reason) : std::nullopt;
  }
};

// Records the reason for a failure but cannot stop the calling test, so callers assert the
// returned pointer before using it.
std::unique_ptr<Archive> open_ok(Source& source) {
  auto opened = open_7z(source);
  if (!opened) {
    const auto* d = std::get_if<Damage>(&opened.error());
    ADD_FAILURE() << "open failed: " << (d ? d->reason : "I/O error");
    return nullptr;
  }
  return std::move(*opened);
}

// Turns the outcome into one string. The parenthesised answers mark the two results that are not
// damage, so a comparison with a reason fails on them.
std::string open_damage(std::string bytes) {
  MemorySource source(std::move(bytes));
  auto opened = open_7z(source);
  if (opened) return "(opened)";
  const auto* d = std::get_if<Damage>(&opened.error());
  return d ? d->reason : "(I/O error)";
}

// Names are matched exactly. A missing one fails the test and gives SIZE_MAX, which is no valid
// index.
std::size_t index_of(const Archive& a, std::string_view name) {
  const auto& m = a.members();
  for (std::size_t i = 0; i < m.size(); ++i)
    if (m[i].name == name) return i;
  ADD_FAILURE() << "no member " << name;
  return SIZE_MAX;
}

// Five archives must give the same names and contents whatever their method, so one set of
// expectations serves them.
TEST(SevenZip, ReadsEveryMethodSolidOrNotWithPackedOrPlainHeaders) {
  const std::string unicode = "Ünïcødé 日本 😀.txt";
  const std::set<std::string> files = {
      "big.bin", "dir/sub/nested.txt", "empty.bin", "noise.bin", "rom.bin", unicode};
  const std::set<std::string> directories = {"dir", "dir/sub", "emptydir"};
  for (const char* name : {"lzma2_solid", "lzma2_files", "lzma_solid", "lzma_files", "copy"}) {
    SCOPED_TRACE(name);
    MemorySource source(test::read_file(archives + "/" + name + ".7z"));
    auto archive = open_ok(source);
    ASSERT_TRUE(archive);
    std::set<std::string> seen_files;
    std::set<std::string> seen_directories;
    for (const auto& m : archive->members()) {
      EXPECT_FALSE(m.damage) << m.name;
      ASSERT_TRUE(m.mtime_ns) << m.name;
      // The bound is 1.6e18 nanoseconds, which fits in 64 signed bits; a time left in seconds
      // would fall far below it.
      EXPECT_GT(*m.mtime_ns, std::int64_t{1'600'000'000} * 1'000'000'000) << m.name;
      if (m.is_directory) {
        seen_directories.insert(m.name);
      } else if (m.is_symlink) {
        EXPECT_EQ(m.name, "link");
      } else {
        seen_files.insert(m.name);
      }
    }
    EXPECT_EQ(seen_files, files);
    EXPECT_EQ(seen_directories, directories);

    Collector all;
    ASSERT_TRUE(archive->walk(source, all));
    // Directories and empty files go through begin and end too, so the count is that of the whole
    // member list.
    EXPECT_EQ(all.bytes.size(), archive->members().size());
    for (std::size_t i = 0; i < archive->members().size(); ++i) {
      const auto& m = archive->members()[i];
      EXPECT_EQ(all.damage[i], std::nullopt) << m.name;
      EXPECT_EQ(all.bytes[i].size(), m.size) << m.name;
      if (m.is_directory) continue;
      // A symbolic link's data is the path it points to, not the content of the file there.
      const std::string expected =
          m.is_symlink ? "rom.bin" : test::read_file(archives + "/src/" + m.name);
      // Comparing digests keeps a failure message short where the contents are large.
      EXPECT_EQ(test::sha1_hex(all.bytes[i]), test::sha1_hex(expected)) << m.name;
    }

    // Only what is wanted is delivered, though the solid block before it is decoded.
    Collector one;
    const std::size_t rom = index_of(*archive, "rom.bin");
    one.wanted_only = {rom};
    ASSERT_TRUE(archive->walk(source, one));
    ASSERT_EQ(one.bytes.size(), 1u);
    EXPECT_EQ(test::sha1_hex(one.bytes[rom]),
              test::sha1_hex(test::read_file(archives + "/src/rom.bin")));
    EXPECT_EQ(one.damage[rom], std::nullopt);
  }
}

// The reason must be known from the listing alone, and the walk must repeat it at the member's end
// without delivering a byte.
TEST(SevenZip, MembersOfAFolderWithAFilterAreListedAsUnsupported) {
  MemorySource source(test::read_file(archives + "/bcj.7z"));
  auto archive = open_ok(source);
  ASSERT_TRUE(archive);
  Collector all;
  ASSERT_TRUE(archive->walk(source, all));
  std::size_t unsupported = 0;
  for (std::size_t i = 0; i < archive->members().size(); ++i) {
    const auto& m = archive->members()[i];
    // These have no packed data, so the folder's filter cannot affect them.
    if (m.is_directory || m.size == 0) {
      EXPECT_FALSE(m.damage) << m.name;
      EXPECT_EQ(all.damage[i], std::nullopt) << m.name;
      continue;
    }
    ++unsupported;
    EXPECT_EQ(m.damage, "unsupported compression method BCJ") << m.name;
    EXPECT_EQ(all.damage[i], "unsupported compression method BCJ") << m.name;
    EXPECT_EQ(all.bytes[i], "");
  }
  // Without the count the loop would also pass on an archive that had no unsupported member.
  EXPECT_EQ(unsupported, 6u);
}

TEST(SevenZip, ABrokenHeaderDamagesTheWholeArchive) {
  const std::string plain = test::read_file(archives + "/lzma2_files.7z");
  const std::string packed = test::read_file(archives + "/lzma2_solid.7z");
  // Takes the bytes by value, so the originals stay intact for the next check; the XOR is certain
  // to change the byte.
  auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  // The start header takes 32 bytes, so 20 cuts into it. The main header comes last in the file,
  // so the two cuts below lose part of it, even when a single byte is gone.
  EXPECT_EQ(open_damage(plain.substr(0, 20)), "truncated 7z archive");
  EXPECT_EQ(open_damage(plain.substr(0, plain.size() / 2)), "truncated 7z archive");
  EXPECT_EQ(open_damage(plain.substr(0, plain.size() - 1)), "truncated 7z archive");
  // Bytes 12 to 31 are covered by the CRC stored at 8 to 11, so a change at 14 must show there.
  EXPECT_EQ(open_damage(flipped(plain, 14)), "7z start header CRC mismatch");
  EXPECT_EQ(open_damage(flipped(plain, plain.size() - 30)), "7z header CRC mismatch");
  // The packed header's own stream is damaged.
  EXPECT_NE(open_damage(flipped(packed, packed.size() - 60)), "(opened)");
}

TEST(SevenZip, CorruptDataDamagesTheMembersItReaches) {
  for (const char* name : {"copy", "lzma2_solid", "lzma_files"}) {
    SCOPED_TRACE(name);
    std::string bytes = test::read_file(archives + std::string("/") + name + ".7z");
    // The packed data starts right after the 32-byte start header, so this changes byte 200 of the
    // data.
    bytes[32 + 200] = static_cast<char>(bytes[32 + 200] ^ 0x55);
    MemorySource source(bytes);
    auto archive = open_ok(source);
    ASSERT_TRUE(archive);
    Collector all;
    ASSERT_TRUE(archive->walk(source, all));
    // 7zz puts big.bin first in the data; the rest of it decodes or is damaged too.
    EXPECT_NE(all.damage[index_of(*archive, "big.bin")], std::nullopt);
    // In a solid block later members are decoded from the state the earlier ones left behind, so
    // nothing is claimed about rom.bin there.
    if (std::string(name) != "lzma2_solid") {
      EXPECT_EQ(all.damage[index_of(*archive, "rom.bin")], std::nullopt);
    }
  }
}

TEST(SevenZip, ADiskErrorEndsTheWalk) {
  MemorySource source(test::read_file(archives + "/lzma2_files.7z"));
  auto archive = open_ok(source);
  ASSERT_TRUE(archive);
  // Set after opening, which has to read the headers first. The range starts at the first byte of
  // packed data, and the error must come back as the walk's own result, not as a member's damage.
  source.fail_reads(32, 64);
  Collector all;
  EXPECT_FALSE(archive->walk(source, all));
}

// Members known already (from the digest cache) are not wanted: their folders are not
// even read.
TEST(SevenZip, AFolderWithNoWantedMemberIsNotRead) {
  for (const char* name : {"lzma2_solid", "lzma2_files"}) {
    SCOPED_TRACE(name);
    const std::string bytes = test::read_file(archives + std::string("/") + name + ".7z");
    MemorySource source(bytes);
    auto archive = open_ok(source);
    ASSERT_TRUE(archive);
    // Everything after the start header now fails, so a walk that touched any folder could not
    // succeed. Opening comes first because the main header lies in this range too.
    source.fail_reads(32, bytes.size());
    Collector none;
    // No member has this index; an empty set would mean that every member is wanted.
    none.wanted_only = {SIZE_MAX};
    ASSERT_TRUE(archive->walk(source, none));
    EXPECT_TRUE(none.bytes.empty());
  }
}

// Small archives built by hand, for what 7zz does not write.

using test::crc32_of;

// Appends (g++ 12 warns wrongly about a literal + a string at -O3).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  // The fold appends the parts from left to right. A part may be a single char: '\0' adds one zero
  // byte, where the literal "\0" would add nothing.
  std::string out;
  ((out += parts), ...);
  return out;
}

// Writes the lowest byte first: 0x1234 in 2 bytes becomes 34 12. The count must not exceed 8, or
// the shift would reach the width of the value.
std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// The header's variable-length number, in its longest form (8 bytes after 0xff),
// except for small values.
std::string num(std::uint64_t value) {
  // 12 becomes the single byte 0c; 1,000,000 takes nine: ff 40 42 0f and five zeros.
  if (value < 0x80) return std::string(1, static_cast<char>(value));
  std::string out(1, '\xff');
  out += le(value, 8);
  return out;
}

// Copies the units one by one and adds a zero unit as terminator. Surrogates are not checked for
// pairs, which lets a test store a lone one.
std::string utf16(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) out += le(c, 2);
  out += le(0, 2);
  return out;
}

// Describes an archive of one folder with one coder; the defaults form an intact one. Nothing
// keeps the fields in step: a test that changes the sizes must also change the CRCs, names and
// file count, unless the mismatch is what it wants to show.
struct Built {
  std::string data = "hello, world";               // the packed stream
  // The explicit length keeps the zero byte, at which a plain literal would end.
  std::string coder = std::string("\x01\x00", 2);  // flags, method id (copy), props
  std::uint64_t unpack_size = 12;
  std::vector<std::uint64_t> sizes = {12};  // the substreams; the last one implied
  std::vector<std::uint32_t> crcs = {crc32_of("hello, world")};
  std::vector<std::u16string> names = {u"hello.txt"};
  std::string extra_files;  // more properties of the files
  std::uint64_t files = 1;

  // Built from the inside out, because the start header holds the main header's size and CRC and
  // is covered by a CRC itself. The result is 8 bytes of signature and version, 4 of CRC, 20 of
  // start header, then the data and the main header.
  std::string bytes() const {
    std::string h = "\x01\x04";  // header, main streams
    h += cat("\x06", num(0), num(1), "\x09", num(data.size()), '\0');
    h += cat("\x07\x0b", num(1), '\0', num(1), coder, "\x0c", num(unpack_size), '\0');
    h += cat("\x08\x0d", num(sizes.size()));
    h += "\x09";
    // The last size is left out, as a reader gets it by subtraction: for {5, 7} in an unpacked
    // size of 12 just 5 is written, and 12 - 5 gives 7. Writing the condition as i + 1 avoids
    // wrapping around on an empty list.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) h += num(sizes[i]);
    h += "\x0a\x01";
    for (auto c : crcs) h += le(c, 4);
    h += std::string("\x00\x00", 2);  // substreams, streams
    // The leading zero byte belongs to the property and counts in its size: "hello.txt" takes 1 +
    // 18 + 2 = 21 bytes.
    std::string file_names = std::string(1, '\0');
    for (const auto& n : names) file_names += utf16(n);
    h += cat("\x05", num(files), extra_files, "\x11", num(file_names.size()), file_names);
    h += std::string("\x00\x00", 2);  // files, header
    // The first number is the main header's distance from the end of the 32 bytes, which equals
    // the data's size because the header follows directly.
    const std::string start = cat(le(data.size(), 8), le(h.size(), 8), le(crc32_of(h), 4));
    return cat(std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), le(crc32_of(start), 4), start, data,
               h);
  }
};

struct Walked {
  std::vector<Member> members;
  Collector collected;
  std::string open_damage;
};

// An I/O error here makes std::get throw, which fails the test; damage is returned as text. The
// members are copied because the archive does not outlive the call. Damaged members still count as
// a completed walk.
Walked walk(const Built& built) {
  Walked w;
  MemorySource source(built.bytes());
  auto opened = open_7z(source);
  if (!opened) {
    w.open_damage = std::get<Damage>(opened.error()).reason;
    return w;
  }
  w.members = (*opened)->members();
  EXPECT_TRUE((*opened)->walk(source, w.collected));
  return w;
}

TEST(SevenZip, SizesAndCrcsAreCheckedAgainstTheStream) {
  // The first byte holds the id's length, with 0x20 added when properties follow. Id 21 with
  // property 28 becomes 21 21 01 28.
  const auto coder = [](std::string_view id, std::string_view props) {
    std::string c(1, static_cast<char>(id.size() | (props.empty() ? 0 : 0x20)));
    c += id;
    if (!props.empty()) c += cat(num(props.size()), std::string(props));
    return c;
  };
  struct Case {
    const char* what;
    Built built;
    std::vector<std::optional<std::string>> damage;  // per member, from the walk
  };
  std::vector<Case> cases;
  cases.push_back({"intact", Built{}, {std::nullopt}});
  {
    Built b;
    b.crcs = {crc32_of("hello, world") ^ 1};
    cases.push_back({"wrong CRC", b, {"CRC-32 mismatch"}});
  }
  {
    Built b;
    // Both sizes say 5 while 12 bytes are there. The CRC fits the first five, so the excess is the
    // one thing left to report.
    b.unpack_size = b.sizes[0] = 5;
    b.crcs = {crc32_of("hello")};
    cases.push_back(
        {"stream longer than declared", b, {"the data continues past its declared size"}});
  }
  {
    Built b;
    // 20 bytes are declared and 12 are there.
    b.unpack_size = b.sizes[0] = 20;
    cases.push_back(
        {"stream shorter than declared", b, {"the data ends before its declared size"}});
  }
  {
    Built b;
    // Both members share one stream. The first one's CRC is wrong, and the second must still be
    // checked on its own and found intact.
    b.sizes = {5, 7};
    b.crcs = {crc32_of("hellx"), crc32_of(", world")};
    b.names = {u"a", u"b"};
    b.files = 2;
    cases.push_back({"one of two members damaged", b, {"CRC-32 mismatch", std::nullopt}});
  }
  {
    Built b;
    // Property 0x28 is LZMA2's largest dictionary, one byte under 4 GiB, which rounds down to 4095
    // MiB.
    b.coder = coder("\x21", "\x28");
    cases.push_back(
        {"LZMA2 dictionary over 1 GiB", b, {"LZMA2 dictionary of 4095 MiB (over 1 GiB)"}});
  }
  {
    Built b;
    // After the first byte comes the dictionary size, lowest byte first: 0x60000000 bytes, which
    // is 1536 MiB.
    b.coder = coder(std::string("\x03\x01\x01", 3), std::string("\x5d\x00\x00\x00\x60", 5));
    cases.push_back(
        {"LZMA dictionary over 1 GiB", b, {"LZMA dictionary of 1536 MiB (over 1 GiB)"}});
  }
  {
    Built b;
    b.coder = coder("\x04\x02\x02", "");
    cases.push_back({"bzip2", b, {"unsupported compression method BZip2"}});
  }
  {
    Built b;
    b.coder = coder(std::string("\x06\xf1\x07\x01", 4), "\x01");
    cases.push_back({"encrypted", b, {"unsupported compression method AES (encrypted)"}});
  }
  // LZMA2 streams of stored chunks: a control byte (1: dictionary reset, 2: none), the
  // size less one (big-endian), the bytes; 0 ends the stream.
  const auto lzma2 = [&](std::string stream, std::vector<std::uint64_t> sizes,
                         std::vector<std::string> contents) {
    Built b;
    b.coder = coder("\x21", "\x10");
    b.data = std::move(stream);
    b.sizes = std::move(sizes);
    b.unpack_size = 0;
    // The folder's size is the sum of the declared member sizes, so a case can disagree with the
    // stream but not with itself.
    for (auto size : b.sizes) b.unpack_size += size;
    b.crcs.clear();
    for (const auto& text : contents) b.crcs.push_back(crc32_of(text));
    b.names = {u"a", u"b"};
    // Cuts the two names down to the number of members.
    b.names.resize(b.sizes.size());
    b.files = b.sizes.size();
    return b;
  };
  // The size field 00 0b is 11, one less than the 12 bytes of text; with the control byte that
  // makes 15.
  const std::string hello = std::string("\x01\x00\x0bhello, world", 15);
  cases.push_back({"LZMA2", lzma2(hello + '\0', {12}, {"hello, world"}), {std::nullopt}});
  // The chunks hold 5 and 7 bytes, the members 3 and 9, so the first member ends inside the first
  // chunk and the second one spans both.
  cases.push_back({"LZMA2 chunks across members",
                   lzma2(std::string("\x01\x00\x04hello\x02\x00\x06, world\x00", 19), {3, 9},
                         {"hel", "lo, world"}),
                   {std::nullopt, std::nullopt}});
  // Accepted, because the declared 12 bytes have arrived by the time the end byte is missed.
  cases.push_back(
      {"LZMA2 without its end byte", lzma2(hello, {12}, {"hello, world"}), {std::nullopt}});
  cases.push_back({"LZMA2 longer than declared",
                   lzma2(hello + '\0', {10}, {"hello, wor"}),
                   {"the data continues past its declared size"}});
  // Eight bytes are left: the 3 of the chunk's header and 5 of the 12 it promises.
  cases.push_back({"LZMA2 truncated",
                   lzma2(hello.substr(0, 8), {12}, {"hello, world"}),
                   {"the compressed data is truncated"}});
  cases.push_back({"LZMA2 without a dictionary reset",
                   lzma2(std::string("\x02\x00\x0bhello, world\x00", 16), {12}, {"hello, world"}),
                   {"corrupt LZMA2 data"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = walk(c.built);
    ASSERT_EQ(w.open_damage, "");
    ASSERT_EQ(w.members.size(), c.damage.size());
    for (std::size_t i = 0; i < c.damage.size(); ++i) {
      // Using at() also makes a member that was never ended fail, rather than pass as intact.
      EXPECT_EQ(w.collected.damage.at(i), c.damage[i]) << i;
      // Known before reading: an unsupported method or dictionary.
      if (c.damage[i] && c.damage[i]->find("over 1 GiB") != std::string::npos) {
        EXPECT_EQ(w.members[i].damage, c.damage[i]);
      }
    }
  }
  // The loop compares damage alone, so the delivered bytes are checked once here.
  EXPECT_EQ(walk(Built{}).collected.bytes.at(0), "hello, world");
}

TEST(SevenZip, FileProperties) {
  // Three files: the stream's, an empty file, an anti item (dropped); attributes give a
  // Unix symlink to the first and a directory bit to nothing else.
  Built b;
  b.files = 3;
  b.names = {u"link", std::u16string(u"lone \xd800 surrogate"), u"gone"};
  // The bits count from the highest: 0x60 is 0110 0000 and marks the second and third file. The
  // next two properties have bits just for those marked files, so 0xc0 means both and 0x40 the
  // second of them, which is the third file.
  b.extra_files = std::string("\x0e\x01\x60", 3)    // empty streams: files 2 and 3
                  + std::string("\x0f\x01\xc0", 3)  // both empty files
                  + std::string("\x10\x01\x40", 3)  // the second of them is anti
                  + cat("\x15", num(2 + 4 + 4 + 4), std::string("\x01\x00", 2)) +
                  le(0x8000 | 0xa1ffu << 16, 4) + le(0x20, 4) + le(0x20, 4);
  const Walked w = walk(b);
  ASSERT_EQ(w.open_damage, "");
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].name, "link");
  // The upper half of the first attribute is 0xa1ff, octal 120777, the Unix mode of a symbolic
  // link; 0x8000 says that the upper half is in use.
  EXPECT_TRUE(w.members[0].is_symlink);
  EXPECT_FALSE(w.members[0].is_directory);
  // The unpaired surrogate d800 is kept as the three bytes ed a0 80 instead of being replaced or
  // refused.
  EXPECT_EQ(w.members[1].name, "lone \xed\xa0\x80 surrogate");
  EXPECT_EQ(w.members[1].size, 0u);
  EXPECT_FALSE(w.members[1].is_directory);
  EXPECT_FALSE(w.members[1].crc32);
  EXPECT_EQ(w.collected.bytes.at(1), "");
  EXPECT_EQ(w.collected.damage.at(1), std::nullopt);
}

TEST(SevenZip, CountsAndSizesBeyondTheFileAreDamage) {
  Built more_files;
  // The header has a single name and a single stream for these thousand files.
  more_files.files = 1000;
  Built more_streams;
  // Three streams are declared for one file, so two would have no owner.
  more_streams.sizes = {1, 1, 1};
  more_streams.crcs = {0, 0, 0};
  for (const auto& [what, built] : {std::pair{"files", more_files}, {"streams", more_streams}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(walk(built).open_damage, "broken 7z header");
  }
  // A pack size over the file's size.
  std::string bytes = Built{}.bytes();
  const std::string size_field = cat("\x09", num(12));
  // The search starts at the main header, after 32 bytes of start header and 12 of data, so its
  // first hit is the size of the packed stream.
  const auto at = bytes.find(size_field, 32 + 12);
  ASSERT_NE(at, std::string::npos);
  // The field grows from 2 bytes to 10, so the header's size and CRC are worked out again below.
  // With the old ones the reader would report a CRC mismatch before it looked at this size.
  bytes.replace(at, size_field.size(), cat("\x09", num(1'000'000)));
  std::string header = bytes.substr(32 + 12);
  const std::string start = cat(le(12, 8), le(header.size(), 8), le(crc32_of(header), 4));
  bytes = cat(bytes.substr(0, 8), le(crc32_of(start), 4), start, bytes.substr(32));
  EXPECT_EQ(open_damage(bytes), "7z data beyond the end of the file");
}

}  // namespace
}  // namespace romaudit::archive
