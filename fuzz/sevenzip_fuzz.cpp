// Fuzz target for the 7z reader: any bytes opened as an archive and, when the header
// reads, every member walked through its decoder, with the visitor's protocol checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "fuzz/bytes_source.hpp"
#include "src/lib/input/archive/archive.hpp"

namespace {

using namespace romaudit;
using fuzz::BytesSource;
using namespace romaudit::archive;

// Walks are skipped when the members declare more than this: a few bytes can claim
// gigabytes of zeros, which costs time only.
constexpr std::uint64_t kMaxWalked = std::uint64_t{16} << 20;

class Checker final : public Visitor {
 public:
  explicit Checker(const std::vector<Member>& members) : members_(members) {}
  bool wants(std::size_t index) override { return index % 4 != 3; }
  void begin(std::size_t index) override {
    if (open_ || index >= members_.size()) __builtin_trap();
    open_ = true;
    received_ = 0;
  }
  void data(std::span<const std::byte> bytes) override {
    if (!open_ || bytes.empty()) __builtin_trap();
    received_ += bytes.size();
    sink_ += static_cast<unsigned>(bytes.front()) + static_cast<unsigned>(bytes.back());
  }
  void end(std::size_t index, std::optional<Damage> damage) override {
    if (!open_) __builtin_trap();
    open_ = false;
    // Intact means every declared byte arrived, and never more than declared.
    if (received_ > members_[index].size) __builtin_trap();
    if (!damage && received_ != members_[index].size) __builtin_trap();
  }
  unsigned sink() const { return sink_; }

 private:
  const std::vector<Member>& members_;
  bool open_ = false;
  std::uint64_t received_ = 0;
  unsigned sink_ = 0;
};

}  // namespace

// Keeps the results from being optimised away.
volatile unsigned fuzz_sink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesSource source(std::as_bytes(std::span(data, size)));
  auto archive = open_7z(source);
  if (!archive) return 0;
  const auto& members = (*archive)->members();
  std::uint64_t declared = 0;
  for (const auto& m : members) {
    declared += std::min(m.size, kMaxWalked + 1);
    if (declared > kMaxWalked) return 0;
  }
  Checker checker(members);
  if (!(*archive)->walk(source, checker)) __builtin_trap();  // memory cannot fail to read
  fuzz_sink = checker.sink();
  return 0;
}
