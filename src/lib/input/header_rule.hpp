#pragma once
// The header rules of the digest: a file that starts with a rule's letters and is long
// enough to hold more than its header is digested without the header. Every digest the
// program makes (the scan, archive members, the copy) goes through HeaderRuleDigest.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "src/lib/input/file_entry.hpp"
#include "src/lib/input/sha1_digest.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

struct HeaderRule {
  std::string_view magic;     // the file's first bytes
  std::size_t header_size;    // left out of the digest
  std::size_t min_file_size;  // shorter files are digested whole
};

// In the order they are tried; the first that applies is the one. A change here is a
// change of the digest rules: raise cache::kDigestRulesVersion with it.
inline constexpr HeaderRule kHeaderRules[] = {
    {"NES", 16, 17},
};

// How many first bytes decide which rule applies.
inline constexpr std::size_t kHeaderDecisionSize =
    std::ranges::max(kHeaderRules, {}, &HeaderRule::min_file_size).min_file_size;

// How many bytes the rules leave out of a stream that starts with `head`: its first
// bytes, at least kHeaderDecisionSize of them when the stream has so many.
std::size_t header_bytes(std::span<const std::byte> head);

// The collection mode's header rules: the NES rule and those of other systems' copier
// and emulator headers. A file one of them passes gets its digest both with and without
// the header. A change here is a change of the digest rules too.
struct HeaderTest {
  std::size_t offset;
  std::string_view bytes;
};
struct CollectionHeaderRule {
  std::string_view system;
  std::array<HeaderTest, 3> tests;  // any one of them, the first `count`
  std::size_t count;
  std::size_t header_size;
  // The file's size must be the header's more than a multiple of 1024 (a copier's
  // header on a cartridge image, whose own size is such a multiple).
  bool size_rule = false;
};

using namespace std::string_view_literals;
inline constexpr CollectionHeaderRule kCollectionHeaderRules[] = {
    {"NES", {{{0, "NES"sv}}}, 1, 16},
    {"Atari 7800", {{{1, "ATARI7800"sv}}}, 1, 128},
    {"Atari Lynx", {{{0, "LYNX"sv}, {6, "BS9"sv}}}, 2, 64},
    {"Famicom Disk System", {{{0, "FDS\x1a"sv}}}, 1, 16},
    {"SNES copier",
     {{{22, "\0\0\0\0\0\0\0\0"sv}, {22, "\xaa\xbb\x04\0\0\0\0\0"sv}, {22, "SUPERUFO"sv}}},
     3,
     512,
     true},
    {"PC Engine", {{{0, "\x40\0\0\0\0\0\0\0\xaa\xbb\x02"sv}}}, 1, 512},
};

// How many first bytes decide which collection rule applies.
inline constexpr std::size_t kCollectionDecisionSize = 30;

// How many bytes the collection rules leave out of a stream of `size` bytes that
// starts with `head` (at least kCollectionDecisionSize of them when it has so many); 0
// when none applies. A rule applies only to a stream longer than its header.
std::size_t collection_header_bytes(std::span<const std::byte> head, std::uint64_t size);

// Which digests besides the SHA-1 a scan makes.
struct ExtraDigests {
  bool crc = false;
  bool md5 = false;
  // The collection rules' other SHA-1 (HeaderRuleDigest's alternate).
  bool alternate = false;
  bool any() const { return crc || md5 || alternate; }
  // The CRC-32 or MD5, made only for catalogues that list roms by them.
  bool unstored() const { return crc || md5; }
  friend bool operator==(const ExtraDigests&, const ExtraDigests&) = default;
};

// The extra digests of one stream at a time, fed what the SHA-1 is fed.
class ExtraDigestState {
 public:
  explicit ExtraDigestState(ExtraDigests wanted);
  ExtraDigests wanted() const { return wanted_; }
  void update(std::span<const std::byte> bytes);
  // The stream's values; the next stream starts afresh.
  ExtraDigestValues finish();
  // The alternate digest's state, when wanted (fed by HeaderRuleDigest itself).
  platform::Sha1* alternate() const { return alternate_.get(); }

 private:
  ExtraDigests wanted_;
  std::unique_ptr<platform::Sha1> alternate_;
  std::unique_ptr<platform::Md5> md5_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

// Digests a stream by the header rules, holding back its first bytes until the rule can
// be decided, whatever the sizes of the pieces it comes in.
class HeaderRuleDigest {
 public:
  // extra, when given, is fed the same bytes as sha1 (and finished by its owner).
  // alternate, when given, gets the collection rules' other digest of each stream: the
  // whole stream's when the header rule left a header out of sha1's, the stream's
  // without the header when a collection rule leaves one out, else none.
  explicit HeaderRuleDigest(platform::Sha1& sha1, ExtraDigestState* extra = nullptr,
                            platform::Sha1* alternate = nullptr)
      : sha1_(sha1), extra_(extra), alternate_(alternate) {}
  // The size of the stream to come, when known (for the rules that ask for it).
  void expect_size(std::uint64_t size) { expected_size_ = size; }
  void update(std::span<const std::byte> bytes);
  // The digest; the next stream starts afresh.
  Sha1Digest finish();
  // Whether the stream finished last had a header left out.
  bool header_skipped() const { return header_skipped_; }
  // The other digest of the stream finished last, if it has one; it is the stream's
  // without a header when alternate_headerless().
  const std::optional<Sha1Digest>& alternate_digest() const { return alternate_digest_; }
  bool alternate_headerless() const { return alternate_headerless_; }

 private:
  // Applies the rule to the stream's first bytes (all of them, when fewer than
  // kHeaderDecisionSize) and digests what it keeps.
  void decide(std::span<const std::byte> head);

  // Every digest of the bytes after the head.
  void feed(std::span<const std::byte> bytes);

  platform::Sha1& sha1_;
  ExtraDigestState* extra_;
  platform::Sha1* alternate_;
  std::array<std::byte, std::max(kHeaderDecisionSize, kCollectionDecisionSize)> head_{};
  std::size_t decision_size() const {
    return alternate_ != nullptr ? head_.size() : kHeaderDecisionSize;
  }
  std::optional<std::uint64_t> expected_size_;
  bool alternate_active_ = false;
  std::size_t alternate_header_ = 0;  // bytes left out of the alternate digest
  std::uint64_t alternate_skip_ = 0;  // of them, those still to come after the head
  std::uint64_t fed_ = 0;             // the stream's bytes so far
  std::optional<Sha1Digest> alternate_digest_;
  bool alternate_headerless_ = false;
  std::size_t head_size_ = 0;
  bool decided_ = false;
  bool header_skipped_ = false;
};

}  // namespace romaudit
