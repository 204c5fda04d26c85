#include "src/lib/input/header_rule.hpp"

namespace romaudit {

std::size_t header_bytes(std::span<const std::byte> head) {
  for (const HeaderRule& rule : kHeaderRules) {
    if (head.size() < rule.min_file_size || head.size() < rule.magic.size()) continue;
    if (std::ranges::equal(head.first(rule.magic.size()), rule.magic, {}, {},
                           [](char c) { return static_cast<std::byte>(c); }))
      return rule.header_size;
  }
  return 0;
}

void HeaderRuleDigest::update(std::span<const std::byte> bytes) {
  if (!decided_) {
    // The usual case: the first piece holds enough to decide, and nothing is copied.
    if (head_size_ == 0 && bytes.size() >= head_.size()) {
      decide(bytes);
      return;
    }
    const std::size_t take = std::min(bytes.size(), head_.size() - head_size_);
    std::copy_n(bytes.begin(), take, head_.begin() + static_cast<std::ptrdiff_t>(head_size_));
    head_size_ += take;
    bytes = bytes.subspan(take);
    if (head_size_ < head_.size()) return;
    decide(std::span<const std::byte>(head_.data(), head_size_));
  }
  if (!bytes.empty()) sha1_.update(bytes);
}

void HeaderRuleDigest::decide(std::span<const std::byte> head) {
  const std::size_t skipped = header_bytes(head);
  header_skipped_ = skipped > 0;
  if (head.size() > skipped) sha1_.update(head.subspan(skipped));
  decided_ = true;
}

Sha1Digest HeaderRuleDigest::finish() {
  if (!decided_) decide(std::span<const std::byte>(head_.data(), head_size_));
  Sha1Digest digest;
  digest.bytes = sha1_.finish();
  head_size_ = 0;
  decided_ = false;
  return digest;
}

}  // namespace romaudit
