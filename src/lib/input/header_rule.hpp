#pragma once
// The header rules of the digest: a file that starts with a rule's letters and is long
// enough to hold more than its header is digested without the header. Every digest the
// program makes (the scan, archive members, the copy) goes through HeaderRuleDigest.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Which digests besides the SHA-1 a scan makes.
struct ExtraDigests {
  bool crc = false;
  bool md5 = false;
  bool any() const { return crc || md5; }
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

 private:
  ExtraDigests wanted_;
  std::unique_ptr<platform::Md5> md5_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

// Digests a stream by the header rules, holding back its first bytes until the rule can
// be decided, whatever the sizes of the pieces it comes in.
class HeaderRuleDigest {
 public:
  // extra, when given, is fed the same bytes as sha1 (and finished by its owner).
  explicit HeaderRuleDigest(platform::Sha1& sha1, ExtraDigestState* extra = nullptr)
      : sha1_(sha1), extra_(extra) {}
  void update(std::span<const std::byte> bytes);
  // The digest; the next stream starts afresh.
  Sha1Digest finish();
  // Whether the stream finished last had a header left out.
  bool header_skipped() const { return header_skipped_; }

 private:
  // Applies the rule to the stream's first bytes (all of them, when fewer than
  // kHeaderDecisionSize) and digests what it keeps.
  void decide(std::span<const std::byte> head);

  // Both digests of the bytes kept.
  void feed(std::span<const std::byte> bytes) {
    sha1_.update(bytes);
    if (extra_ != nullptr) extra_->update(bytes);
  }

  platform::Sha1& sha1_;
  ExtraDigestState* extra_;
  std::array<std::byte, kHeaderDecisionSize> head_{};
  std::size_t head_size_ = 0;
  bool decided_ = false;
  bool header_skipped_ = false;
};

}  // namespace romaudit
