#include "src/lib/input/dat/mod.hpp"

#include <cstring>
#include <memory>
#include <utility>

namespace romaudit {

namespace {

// Blocks are this large, unless one text needs more; a text of at least a quarter of
// it gets a block of its own, so little of any block is left unused.
constexpr std::size_t kArenaBlock = std::size_t{1} << 20;

}  // namespace

TextArena::TextArena(TextArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      owned_(std::move(other.owned_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)) {}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    owned_ = std::move(other.owned_);
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
  }
  return *this;
}

void TextArena::absorb(TextArena&& other) {
  // This arena's current block stays current.
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  for (auto& bytes : other.owned_) owned_.push_back(std::move(bytes));
  other.owned_.clear();
  other.free_ = nullptr;
  other.left_ = 0;
}

void TextArena::own(platform::LargeBuffer bytes) {
  owned_.push_back(std::move(bytes));
}

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    if (text.size() >= kArenaBlock / 4) {
      // The current block stays current: free_ does not depend on the blocks' order.
      auto& own = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(own.get(), text.data(), text.size());
      return {own.get(), text.size()};
    }
    free_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(kArenaBlock)).get();
    left_ = kArenaBlock;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

}  // namespace romaudit
