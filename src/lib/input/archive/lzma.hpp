#pragma once
// Streaming decoders for one packed stream of an archive: stored bytes, raw LZMA and
// LZMA2 (our own chunk layer over the LZMA SDK's decoder). Memory is the dictionary
// plus one fixed input buffer, whatever the stream's length.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "src/lib/input/archive/archive.hpp"

namespace romaudit::archive {

// The packed bytes of one stream, [offset, offset + size) of the source, read through
// a fixed buffer.
class PackedReader {
 public:
  PackedReader(Source& source, std::uint64_t offset, std::uint64_t size);
  // The bytes not consumed yet, refilled when none are left; empty at the end of the
  // stream (or where the file ends before it: see truncated()). Valid until the next call.
  std::expected<std::span<const std::byte>, IoError> peek();
  void consume(std::size_t count);
  // Packed bytes neither consumed nor buffered.
  std::uint64_t unread() const { return end_ - position_; }
  bool truncated() const { return truncated_; }

 private:
  Source& source_;
  std::uint64_t position_;
  std::uint64_t end_;
  bool truncated_ = false;
  std::vector<std::byte> buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// What a decoder's damage is, for a reader that words it its own way.
enum class Fault : std::uint8_t { Corrupt, Truncated, Longer };

// A stream's decoded bytes, pulled in pieces.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // The next decoded bytes, at most `limit` (> 0) of them; empty only when the stream
  // ended (all it holds was read). A corrupt or truncated stream is Damage. The bytes
  // stay valid until the next call.
  virtual std::expected<std::span<const std::byte>, OpenError> read(PackedReader& input,
                                                                    std::uint64_t limit) = 0;
  // Once every declared byte was read: Damage when the stream holds more.
  virtual std::expected<void, OpenError> finish(PackedReader& input) = 0;
  // The kind of the last damage read() or finish() returned.
  Fault fault() const { return fault_; }

 protected:
  Damage corrupt(const char* reason);
  Damage truncated();
  Damage longer();

 private:
  Fault fault_ = Fault::Corrupt;
};

// Dictionaries over this are refused: their memory would be the attacker's to choose.
inline constexpr std::uint64_t kMaxDictionary = std::uint64_t{1} << 30;

// LZMA's 5 property bytes: whether the first (lc, lp, pb) holds values LZMA has, and
// the dictionary size the other four declare.
bool lzma_props_known(std::span<const std::byte> props);
std::uint64_t lzma_dictionary(std::span<const std::byte> props);

// Why these properties cannot be decoded (unknown values, a dictionary over the limit).
std::optional<Damage> check_lzma_props(std::span<const std::byte> props);
std::optional<Damage> check_lzma2_props(std::span<const std::byte> props);

std::unique_ptr<Decoder> make_copy_decoder();
// `props`: the 5 bytes of LZMA (lc/lp/pb, dictionary size) or the 1 byte of LZMA2.
// `output_size` (the declared decoded size) caps the dictionary buffer: a stream never
// refers back further than it decoded.
std::expected<std::unique_ptr<Decoder>, Damage> make_lzma_decoder(std::span<const std::byte> props,
                                                                  std::uint64_t output_size);
std::expected<std::unique_ptr<Decoder>, Damage> make_lzma2_decoder(std::span<const std::byte> props,
                                                                   std::uint64_t output_size);

}  // namespace romaudit::archive
