// Fuzz target for the zip reader: any bytes as an archive file, every member walked,
// with the walk's promises checked (each wanted member begun and ended once, in order,
// never more bytes than it declares).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/bytes_source.hpp"
#include "src/lib/input/archive/archive.hpp"

namespace {

using namespace romaudit;
using fuzz::BytesSource;

class Checker final : public archive::Visitor {
 public:
  explicit Checker(const std::vector<archive::Member>& members) : members_(members) {}
  bool wants(std::size_t index) override {
    if (index >= members_.size() || current_) __builtin_trap();
    if (next_ && index < *next_) __builtin_trap();
    next_ = index + 1;
    // Skip one member in three, so that skipping is fuzzed too.
    return index % 3 != 2;
  }
  void begin(std::size_t index) override {
    if (current_) __builtin_trap();
    current_ = index;
    bytes_ = 0;
  }
  void data(std::span<const std::byte> bytes) override {
    if (!current_ || bytes.empty()) __builtin_trap();
    bytes_ += bytes.size();
    if (bytes_ > members_[*current_].size) __builtin_trap();
    for (std::byte b : bytes) sink_ += std::to_integer<unsigned>(b);
  }
  void end(std::size_t index, std::optional<archive::Damage> damage) override {
    if (current_ != index) __builtin_trap();
    if (!damage && bytes_ != members_[index].size) __builtin_trap();
    if (damage && damage->reason.empty()) __builtin_trap();
    current_.reset();
  }
  std::size_t sink_ = 0;

 private:
  const std::vector<archive::Member>& members_;
  std::optional<std::size_t> current_;
  std::optional<std::size_t> next_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

// Keeps the results from being optimised away.
volatile std::size_t fuzz_sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  std::size_t sink = archive::sniff(bytes).has_value() ? 1 : 0;
  BytesSource source(bytes);
  auto opened = archive::open_zip(source);
  if (!opened) {
    if (std::get<archive::Damage>(opened.error()).reason.empty()) __builtin_trap();
    return 0;
  }
  const auto& members = (*opened)->members();
  for (const auto& m : members) sink += m.name.size() + (m.damage ? m.damage->size() : 0);
  Checker checker(members);
  if (!(*opened)->walk(source, checker)) __builtin_trap();  // no disk to fail
  fuzz_sink = sink + checker.sink_;
  return 0;
}
