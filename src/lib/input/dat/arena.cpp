#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "src/lib/input/dat/mod.hpp"

namespace romaudit {

namespace {

// Blocks stop growing at this size. A text of at least a quarter of the next block gets
// a block of its own, so little of any block is left unused.
constexpr std::size_t kLastBlock = std::size_t{8} << 20;

platform::LargeBuffer block_of(std::size_t size) {
  auto block = platform::LargeBuffer::allocate(size);
  if (!block) throw std::bad_alloc();
  return std::move(*block);
}

}  // namespace

TextArena::TextArena(TextArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      next_block_(std::exchange(other.next_block_, kFirstBlock)) {}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
    next_block_ = std::exchange(other.next_block_, kFirstBlock);
  }
  return *this;
}

void TextArena::absorb(TextArena&& other) {
  // This arena's current block stays current.
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.free_ = nullptr;
  other.left_ = 0;
}

void TextArena::own(platform::LargeBuffer bytes) {
  blocks_.push_back(std::move(bytes));
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    if (text.size() >= next_block_ / 4) {
      // The current block stays current: free_ does not depend on the blocks' order.
      char* own = blocks_.emplace_back(block_of(text.size())).data();
      std::memcpy(own, text.data(), text.size());
      return {own, text.size()};
    }
    platform::LargeBuffer& block = blocks_.emplace_back(block_of(next_block_));
    free_ = block.data();
    left_ = block.capacity();
    next_block_ = std::min(2 * next_block_, kLastBlock);
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

}  // namespace romaudit
