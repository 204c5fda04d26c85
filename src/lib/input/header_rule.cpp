/*
 * Works out from a stream's first bytes how many of them are a header, then runs each digest over
 * the part it should cover. HeaderRuleDigest::update() holds bytes back until decide() can choose
 * a rule, decide() digests what the head keeps, feed() takes the bytes after it and finish()
 * closes the stream. The digest objects are borrowed and carry state from piece to piece, so a
 * stream has to be finished before the next one starts.
 */
#include "src/lib/input/header_rule.hpp"

#include <limits>

#include "src/core/crc32.hpp"

namespace romaudit {

ExtraDigestState::ExtraDigestState(ExtraDigests wanted) : wanted_(wanted) {
  if (wanted_.md5) md5_ = std::make_unique<platform::Md5>();
  if (wanted_.alternate) alternate_ = std::make_unique<platform::Sha1>();
}

void ExtraDigestState::update(std::span<const std::byte> bytes) {
  // HeaderRuleDigest feeds this the same bytes as the SHA-1, so the size leaves out a skipped
  // header: a 40976-byte file under the NES rule counts 40960.
  size_ += bytes.size();
  if (wanted_.crc) crc_ = crc32_update(crc_, bytes);
  if (md5_) md5_->update(bytes);
}

ExtraDigestValues ExtraDigestState::finish() {
  if (alternate_) (void)alternate_->finish();  // unused unless the digester finished it
  ExtraDigestValues values;
  values.size = size_;
  if (wanted_.crc) values.crc = crc_;
  if (md5_) values.md5 = md5_->finish();
  crc_ = 0;
  size_ = 0;
  return values;
}

std::size_t header_bytes(std::span<const std::byte> head) {
  for (const HeaderRule& rule : kHeaderRules) {
    // A head of 16 bytes starting with "NES" gives 0 and is digested whole; with 17 bytes it gives
    // 16.
    if (head.size() < rule.min_file_size || head.size() < rule.magic.size()) continue;
    if (std::ranges::equal(head.first(rule.magic.size()), rule.magic, {}, {},
                           [](char c) { return static_cast<std::byte>(c); }))
      return rule.header_size;
  }
  return 0;
}

std::size_t collection_header_bytes(std::span<const std::byte> head, std::uint64_t size) {
  for (const CollectionHeaderRule& rule : kCollectionHeaderRules) {
    if (size <= rule.header_size) continue;
    // With a 512-byte header, 524800 bytes pass (remainder 512) and 524288 do not (remainder 0).
    // The maximum value standing for an unknown size leaves 1023, so it passes no such rule in the
    // table.
    if (rule.size_rule && size % 1024 != rule.header_size % 1024) continue;
    for (std::size_t t = 0; t < rule.count; ++t) {
      const HeaderTest& test = rule.tests[t];
      if (head.size() < test.offset + test.bytes.size()) continue;
      if (std::ranges::equal(head.subspan(test.offset, test.bytes.size()), test.bytes, {}, {},
                             [](char c) { return static_cast<std::byte>(c); }))
        return rule.header_size;
    }
  }
  return 0;
}

void HeaderRuleDigest::update(std::span<const std::byte> bytes) {
  fed_ += bytes.size();
  if (!decided_) {
    // The usual case: the first piece holds enough to decide, and nothing is copied.
    const std::size_t needed = decision_size();
    // Only a stream's first piece may take this way; once bytes are held back, later ones must be
    // joined to them. decide() digests the whole piece, not just the bytes it tests.
    if (head_size_ == 0 && bytes.size() >= needed) {
      decide(bytes);
      return;
    }
    const std::size_t take = std::min(bytes.size(), needed - head_size_);
    std::copy_n(bytes.begin(), take, head_.begin() + static_cast<std::ptrdiff_t>(head_size_));
    head_size_ += take;
    bytes = bytes.subspan(take);
    // Still too short to decide; if the stream ends here, finish() decides on what is held.
    if (head_size_ < needed) return;
    decide(std::span<const std::byte>(head_.data(), head_size_));
  }
  if (!bytes.empty()) feed(bytes);
}

void HeaderRuleDigest::feed(std::span<const std::byte> bytes) {
  sha1_.update(bytes);
  if (extra_ != nullptr) extra_->update(bytes);
  if (!alternate_active_) return;
  // A collection header can be longer than the head. With a 30-byte head and a 512-byte header,
  // 482 bytes remain: a 400-byte piece is dropped whole, and the next loses its first 82.
  if (alternate_skip_ > 0) {
    const std::size_t skip =
        static_cast<std::size_t>(std::min<std::uint64_t>(alternate_skip_, bytes.size()));
    alternate_skip_ -= skip;
    bytes = bytes.subspan(skip);
  }
  if (!bytes.empty()) alternate_->update(bytes);
}

void HeaderRuleDigest::decide(std::span<const std::byte> head) {
  const std::size_t skipped = header_bytes(head);
  header_skipped_ = skipped > 0;
  decided_ = true;
  alternate_active_ = false;
  if (alternate_ != nullptr) {
    // Without a size given, the stream's is taken as unknown but long: the check
    // against the bytes actually fed is made at the end.
    const std::uint64_t size = expected_size_.value_or(
        head.size() < decision_size() ? fed_ : std::numeric_limits<std::uint64_t>::max());
    // The main digest lost its header here, so the alternate covers the whole stream; in the other
    // branch the roles are swapped.
    if (header_skipped_) {
      alternate_active_ = true;
      alternate_header_ = 0;
      alternate_headerless_ = false;
    } else if (const std::size_t other = collection_header_bytes(head, size); other > 0) {
      alternate_active_ = true;
      alternate_header_ = other;
      alternate_headerless_ = true;
    }
    alternate_skip_ = 0;
    if (alternate_active_ && head.size() > alternate_header_) {
      alternate_->update(head.subspan(alternate_header_));
    } else if (alternate_active_) {
      alternate_skip_ = alternate_header_ - head.size();
    }
  }
  if (head.size() > skipped) {
    sha1_.update(head.subspan(skipped));
    if (extra_ != nullptr) extra_->update(head.subspan(skipped));
  }
}
Sha1Digest HeaderRuleDigest::finish() {
  if (!decided_) decide(std::span<const std::byte>(head_.data(), head_size_));
  Sha1Digest digest;
  digest.bytes = sha1_.finish();
  // Cleared first, so that a stream without an alternate does not show the previous one's.
  alternate_digest_.reset();
  if (alternate_active_) {
    Sha1Digest other;
    other.bytes = alternate_->finish();
    // A stream no longer than the header it was taken to have has no other digest.
    if (fed_ > alternate_header_) alternate_digest_ = other;
  }
  head_size_ = 0;
  decided_ = false;
  alternate_active_ = false;
  // The size holds for one stream only; the caller gives it again for the next.
  expected_size_.reset();
  fed_ = 0;
  return digest;
}

}  // namespace romaudit
