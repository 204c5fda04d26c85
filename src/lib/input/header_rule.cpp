#include "src/lib/input/header_rule.hpp"

#include <zlib.h>

namespace romaudit {

ExtraDigestState::ExtraDigestState(ExtraDigests wanted) : wanted_(wanted) {
  if (wanted_.md5) md5_ = std::make_unique<platform::Md5>();
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

void ExtraDigestState::update(std::span<const std::byte> bytes) {
  size_ += bytes.size();
  if (wanted_.crc) {
    // zlib takes 32-bit lengths.
    constexpr std::size_t kMaxChunk = 0x40000000;
    for (std::span<const std::byte> rest = bytes; !rest.empty();) {
      const std::size_t n = std::min(rest.size(), kMaxChunk);
      crc_ = static_cast<std::uint32_t>(
          crc32(crc_, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(n)));
      rest = rest.subspan(n);
    }
  }
  if (md5_) md5_->update(bytes);
}

ExtraDigestValues ExtraDigestState::finish() {
  ExtraDigestValues values;
  values.size = size_;
  if (wanted_.crc) values.crc = crc_;
  if (md5_) values.md5 = md5_->finish();
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  size_ = 0;
  return values;
}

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
  if (!bytes.empty()) feed(bytes);
}

void HeaderRuleDigest::decide(std::span<const std::byte> head) {
  const std::size_t skipped = header_bytes(head);
  header_skipped_ = skipped > 0;
  if (head.size() > skipped) feed(head.subspan(skipped));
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
