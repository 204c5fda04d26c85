/*
 * Turns one packed stream of an archive into decoded bytes, pulled piece by piece. PackedReader
 * fetches packed bytes from the Source, and a decoder looks at them with peek(), uses some and
 * reports that with consume(). Stored bytes are passed on straight from the reader's buffer, while
 * LZMA and LZMA2 decode into a dictionary buffer owned by the decoder and hand out views of it.
 * Callers get a decoder from a make_ function, call read() until the declared size is reached,
 * then finish() to learn whether the stream holds more. Damage and disk errors travel separately,
 * and the kind of damage is also kept in fault_.
 */
#include "src/lib/input/archive/lzma.hpp"

#include <LzmaDec.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Part of the SDK's decoder but not of its header: what an LZMA2 chunk resets.
extern "C" void LzmaDec_InitDicAndState(CLzmaDec* p, Bool initDic, Bool initState);

namespace romaudit::archive {
namespace {

// 256 KiB; a shorter stream gets a buffer of just its own size.
constexpr std::size_t kInputBufferSize = std::size_t{256} << 10;
// Keeps the dictionary buffer from being empty when the declared dictionary or output size is 0.
constexpr std::size_t kMinDictionary = 4096;

void* sdk_alloc(void*, std::size_t size) {
  return std::malloc(size);
}
void sdk_free(void*, void* address) {
  std::free(address);
}
// Holds no state, so all decoders share it. Probability tables allocated through it must be freed
// through it too.
ISzAlloc sdk_allocator{sdk_alloc, sdk_free};

const Byte* bytes_of(std::span<const std::byte> s) {
  return reinterpret_cast<const Byte*>(s.data());
}

// Rounds down: one byte over 1 GiB still reads "1024 MiB".
std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// Even codes give a power of two, odd ones one and a half times that: 0 is 2 << 11 = 4096, 1 is 3
// << 11 = 6144, 36 is 2 << 29 = 1 GiB. Code 40 needs its own case because 2 << 31 does not fit 32
// bits. Codes above 40 must be refused before this is called.
std::uint32_t lzma2_dictionary(unsigned bits) {
  return bits == 40 ? 0xffffffffu : (2u | (bits & 1u)) << (bits / 2 + 11);
}

// Returns views into the reader's own buffer. consume() only moves an index, so the bytes stay in
// place until a later peek() refills the buffer.
class CopyDecoder final : public Decoder {
 public:
  std::expected<std::span<const std::byte>, OpenError> read(PackedReader& input,
                                                            std::uint64_t limit) override {
    auto in = input.peek();
    if (!in) return std::unexpected(in.error());
    // An empty view has two meanings: the packed range was used up, a normal end, or the file
    // stopped before it, which is damage.
    if (in->empty()) {
      if (input.truncated()) return std::unexpected(truncated());
      return std::span<const std::byte>{};
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(in->size(), limit));
    input.consume(count);
    return in->first(count);
  }

  std::expected<void, OpenError> finish(PackedReader& input) override {
    auto in = input.peek();
    if (!in) return std::unexpected(in.error());
    if (!in->empty()) return std::unexpected(longer());
    return {};
  }
};

// The SDK decoder in its dictionary mode: decoded bytes are handed out straight from
// the dictionary, with no copy.
class LzmaBase : public Decoder {
 public:
  // The tables come from the SDK's allocator and the dictionary from new[], so each is released
  // its own way. Both pointers are null when init() failed before setup(), and freeing null does
  // nothing.
  ~LzmaBase() override {
    LzmaDec_FreeProbs(&state_, &sdk_allocator);
    delete[] state_.dic;
  }

 protected:
  // Sets the properties (5 bytes) and allocates the dictionary buffer once.
  std::expected<void, Damage> setup(const std::array<Byte, LZMA_PROPS_SIZE>& props,
                                    std::uint64_t dictionary, std::uint64_t output_size) {
    // Nulls the pointers without freeing them, so setup() may run only once per decoder.
    LzmaDec_Construct(&state_);
    if (LzmaDec_AllocateProbs(&state_, props.data(), LZMA_PROPS_SIZE, &sdk_allocator) != SZ_OK)
      return std::unexpected(Damage{"unsupported LZMA properties"});
    // A 64 MiB dictionary for a member of 1 MiB takes 1 MiB. The init() functions have already
    // refused dictionaries over kMaxDictionary, so the result fits that limit as well.
    const auto size = static_cast<std::size_t>(
        std::max<std::uint64_t>(std::min(dictionary, output_size), kMinDictionary));
    // Without nothrow a failed allocation would throw; this way it is damage of this one stream.
    state_.dic = new (std::nothrow) Byte[size];
    if (state_.dic == nullptr)
      return std::unexpected(Damage{"no memory for the " + mib(size) + " dictionary"});
    state_.dicBufSize = size;
    LzmaDec_Init(&state_);
    return {};
  }

  // Decodes at most `limit` bytes from at most `max_input` bytes of the input. An
  // empty result with status_ FINISHED_WITH_MARK is the stream's end marker.
  std::expected<std::span<const std::byte>, OpenError> decode(PackedReader& input,
                                                              std::uint64_t limit,
                                                              std::uint64_t max_input,
                                                              std::uint64_t& consumed) {
    // Wrapping waits until the next call, because the view returned last time may end at the
    // buffer's end and must stay valid until now.
    if (state_.dicPos == state_.dicBufSize) state_.dicPos = 0;
    const SizeT start = state_.dicPos;
    // Stops at the buffer's end so that the result is one contiguous view: with a 4096-byte buffer
    // at position 4000 and a limit of 500, this call gives at most 96 bytes and the next one
    // continues from 0.
    const SizeT want =
        static_cast<SizeT>(std::min<std::uint64_t>(state_.dicBufSize - start, limit));
    consumed = 0;
    for (;;) {
      auto in = input.peek();
      if (!in) return std::unexpected(in.error());
      // For LZMA2, max_input is what remains of the chunk, so the decoder never sees bytes of the
      // next chunk's header.
      const auto available = in->first(
          static_cast<std::size_t>(std::min<std::uint64_t>(in->size(), max_input - consumed)));
      SizeT in_length = available.size();
      // in_length goes in as the bytes offered and comes back as the bytes used. LZMA_FINISH_ANY
      // because reaching the limit need not be the end of the stream.
      const SRes result = LzmaDec_DecodeToDic(&state_, start + want, bytes_of(available),
                                              &in_length, LZMA_FINISH_ANY, &status_);
      input.consume(in_length);
      consumed += in_length;
      if (result != SZ_OK) return std::unexpected(corrupt());
      // Returns as soon as there is any output. The loop goes round again only when input was
      // taken without producing a byte.
      if (state_.dicPos > start)
        return std::span<const std::byte>(reinterpret_cast<const std::byte*>(state_.dic) + start,
                                          state_.dicPos - start);
      if (status_ == LZMA_STATUS_FINISHED_WITH_MARK) return std::span<const std::byte>{};
      // No input left: either the reader itself is at its end, or only max_input is used up, and
      // then the chunk's sizes contradict its data.
      if (available.empty()) return std::unexpected(in->empty() ? truncated() : corrupt());
      // Neither input used nor output made: another round would change nothing and the loop would
      // not end.
      if (in_length == 0) return std::unexpected(corrupt());
    }
  }

  // Hides the base's version to supply the text of the format being decoded.
  Damage corrupt() { return Decoder::corrupt(corrupt_); }

  CLzmaDec state_{};
  // Left by the latest SDK call; finish() and the LZMA2 chunk check depend on it.
  ELzmaStatus status_ = LZMA_STATUS_NOT_SPECIFIED;
  const char* corrupt_ = "corrupt LZMA data";
};

class LzmaDecoder final : public LzmaBase {
 public:
  std::expected<void, Damage> init(std::span<const std::byte> props, std::uint64_t output_size) {
    // Must come before the copy: it guarantees that props holds exactly the 5 bytes memcpy takes.
    if (auto damage = check_lzma_props(props)) return std::unexpected(*damage);
    std::array<Byte, LZMA_PROPS_SIZE> p{};
    std::memcpy(p.data(), props.data(), p.size());
    // Little-endian: bytes 0, 0, 0, 1 give 1 << 24, or 16 MiB.
    const std::uint64_t dictionary = std::uint64_t{p[1]} | std::uint64_t{p[2]} << 8 |
                                     std::uint64_t{p[3]} << 16 | std::uint64_t{p[4]} << 24;
    return setup(p, dictionary, output_size);
  }

  std::expected<std::span<const std::byte>, OpenError> read(PackedReader& input,
                                                            std::uint64_t limit) override {
    std::uint64_t consumed = 0;
    // Raw LZMA has no chunks, so only the reader's range bounds the input.
    return decode(input, limit, UINT64_MAX, consumed);
  }

  std::expected<void, OpenError> finish(PackedReader& input) override {
    // The last read() may already have met the marker, or stopped where a stream without one can
    // end.
    if (status_ == LZMA_STATUS_FINISHED_WITH_MARK ||
        status_ == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
      return {};
    // Only an end marker may follow the declared bytes.
    for (;;) {
      auto in = input.peek();
      if (!in) return std::unexpected(in.error());
      SizeT in_length = in->size();
      // The output limit is the current position, so no further byte can be produced: the decoder
      // can only confirm the end, and data that would decode to more comes back as an error.
      const SRes result = LzmaDec_DecodeToDic(&state_, state_.dicPos, bytes_of(*in), &in_length,
                                              LZMA_FINISH_END, &status_);
      input.consume(in_length);
      if (result != SZ_OK) return std::unexpected(longer());
      if (status_ == LZMA_STATUS_FINISHED_WITH_MARK ||
          status_ == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
        return {};
      if (in->empty() || in_length == 0) return std::unexpected(longer());
    }
  }
};

// LZMA2: chunks of LZMA data or stored bytes, each with a control byte that says what
// is reset (dictionary, state, properties) before it.
class Lzma2Decoder final : public LzmaBase {
 public:
  std::expected<void, Damage> init(std::span<const std::byte> props, std::uint64_t output_size) {
    if (auto damage = check_lzma2_props(props)) return std::unexpected(*damage);
    // Has to be set before setup(), since props_with() reads it.
    dictionary_ = lzma2_dictionary(static_cast<unsigned>(props[0]));
    corrupt_ = "corrupt LZMA2 data";
    // lc=0 lp=0 pb=0 until the first chunk sets its own.
    return setup(props_with(0), dictionary_, output_size);
  }

  std::expected<std::span<const std::byte>, OpenError> read(PackedReader& input,
                                                            std::uint64_t limit) override {
    for (;;) {
      // Final: every later read() returns empty without touching the input.
      if (chunk_ == Chunk::End) return std::span<const std::byte>{};
      if (chunk_ == Chunk::None) {
        auto started = start_chunk(input);
        if (!started) return std::unexpected(started.error());
        continue;
      }
      if (chunk_ == Chunk::Stored) return read_stored(input, limit);
      std::uint64_t consumed = 0;
      // Bounded on both sides by the current chunk, so one call never crosses into the next.
      auto out = decode(input, std::min(limit, unpack_left_), pack_left_, consumed);
      if (!out) return out;
      pack_left_ -= consumed;
      unpack_left_ -= out->size();
      if (unpack_left_ == 0) {
        // Both declared sizes must run out together, with the coder in a state where a stream may
        // end.
        if (pack_left_ != 0 || status_ != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
          return std::unexpected(corrupt());
        chunk_ = Chunk::None;
      }
      if (!out->empty()) return out;
      // LZMA2 ends by a control byte, so an end marker inside a chunk is corruption.
      if (status_ == LZMA_STATUS_FINISHED_WITH_MARK) return std::unexpected(corrupt());
    }
  }

  std::expected<void, OpenError> finish(PackedReader& input) override {
    // A chunk still open here has undelivered bytes, since chunk_ returns to None when
    // unpack_left_ reaches 0.
    if (chunk_ != Chunk::None && chunk_ != Chunk::End) return std::unexpected(longer());
    if (chunk_ == Chunk::End) return {};
    std::array<std::byte, 1> control{};
    auto got = take(input, control);
    if (!got) return std::unexpected(got.error());
    // A stream that stops where a chunk could start has said all it holds.
    if (*got == 0 || control[0] == std::byte{0}) return {};
    return std::unexpected(longer());
  }

 private:
  // None means a chunk header comes next; Lzma and Stored mean being inside a chunk.
  enum class Chunk : std::uint8_t { None, Lzma, Stored, End };

  std::array<Byte, LZMA_PROPS_SIZE> props_with(unsigned lclppb) const {
    return {static_cast<Byte>(lclppb), static_cast<Byte>(dictionary_),
            static_cast<Byte>(dictionary_ >> 8), static_cast<Byte>(dictionary_ >> 16),
            static_cast<Byte>(dictionary_ >> 24)};
  }

  // Copies up to out.size() bytes; returns how many (fewer only at the end of the input).
  static std::expected<std::size_t, IoError> take(PackedReader& input, std::span<std::byte> out) {
    std::size_t done = 0;
    // Loops because a chunk header may straddle two fills of the reader's buffer.
    while (done < out.size()) {
      auto in = input.peek();
      if (!in) return std::unexpected(in.error());
      if (in->empty()) break;
      const std::size_t n = std::min(in->size(), out.size() - done);
      std::memcpy(out.data() + done, in->data(), n);
      input.consume(n);
      done += n;
    }
    return done;
  }

  // Reads one chunk header, checks that the resets it relies on have happened, and prepares the
  // SDK state and the byte counters for read().
  std::expected<void, OpenError> start_chunk(PackedReader& input) {
    std::array<std::byte, 6> header{};
    auto got = take(input, std::span(header).first(1));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {  // the input ended where a chunk could start
      chunk_ = Chunk::End;
      return {};
    }
    const auto control = static_cast<unsigned>(header[0]);
    if (control == 0) {
      chunk_ = Chunk::End;
      return {};
    }
    const bool lzma = control >= 0x80;
    if (!lzma && control > 2) return std::unexpected(corrupt());
    // Stored chunks have a 2-byte size. LZMA chunks have two such sizes, plus a properties byte
    // when the mode is 2 or 3.
    const std::size_t rest = lzma ? (((control >> 5) & 3) >= 2 ? 5 : 4) : 2;
    got = take(input, std::span(header).subspan(1, rest));
    if (!got) return std::unexpected(got.error());
    if (*got != rest) return std::unexpected(truncated());
    const auto be16 = [&](std::size_t at) {
      return static_cast<std::uint64_t>(header[at]) << 8 |
             static_cast<std::uint64_t>(header[at + 1]);
    };
    if (!lzma) {
      const bool reset_dictionary = control == 1;
      if (reset_dictionary) {
        // After this reset, the next LZMA chunk must bring new properties, and with them a state
        // reset.
        need_props_ = need_state_ = true;
      } else if (need_dictionary_) {
        return std::unexpected(corrupt());
      }
      need_dictionary_ = false;
      LzmaDec_InitDicAndState(&state_, reset_dictionary ? 1 : 0, 0);
      // Sizes are stored less one: 0 means 1 byte and 0xffff means 65536, so no chunk is empty.
      unpack_left_ = be16(1) + 1;
      chunk_ = Chunk::Stored;
      return {};
    }
    // 0 resets nothing, 1 the state, 2 the state and properties, 3 the dictionary as well.
    const unsigned mode = (control >> 5) & 3;
    // The control byte's low five bits extend the size to 21 bits: control 0x81 with size bytes 0,
    // 0 gives (1 << 16) + 1 = 65537. The largest chunk unpacks to 2 MiB.
    unpack_left_ = (std::uint64_t{control & 0x1fu} << 16 | be16(1)) + 1;
    pack_left_ = be16(3) + 1;
    const bool reset_dictionary = mode == 3;
    const bool reset_state = mode > 0;
    if ((!reset_dictionary && need_dictionary_) || (!reset_state && need_state_))
      return std::unexpected(corrupt());
    if (mode >= 2) {
      const auto lclppb = static_cast<unsigned>(header[5]);
      // The byte packs lc + 9 * (lp + 5 * pb), and LZMA2 allows lc + lp up to 4. 93 gives lc 3 and
      // lp 0 and passes; 40 gives 4 and 4 and is refused.
      if (lclppb >= 9 * 5 * 5 || lclppb % 9 + lclppb / 9 % 5 > 4) return std::unexpected(corrupt());
      const auto props = props_with(lclppb);
      if (LzmaDec_AllocateProbs(&state_, props.data(), LZMA_PROPS_SIZE, &sdk_allocator) != SZ_OK)
        return std::unexpected(corrupt());
      need_props_ = false;
    } else if (need_props_) {
      return std::unexpected(corrupt());
    }
    // Needed for every LZMA chunk, even with both flags 0: the range coder starts anew in each one
    // while dictionary and probabilities may carry over.
    LzmaDec_InitDicAndState(&state_, reset_dictionary ? 1 : 0, reset_state ? 1 : 0);
    need_dictionary_ = need_state_ = false;
    chunk_ = Chunk::Lzma;
    return {};
  }

  std::expected<std::span<const std::byte>, OpenError> read_stored(PackedReader& input,
                                                                   std::uint64_t limit) {
    if (state_.dicPos == state_.dicBufSize) state_.dicPos = 0;
    const SizeT start = state_.dicPos;
    auto in = input.peek();
    if (!in) return std::unexpected(in.error());
    if (in->empty()) return std::unexpected(truncated());
    // Writing into the dictionary, not just passing the input on, lets later LZMA chunks refer
    // back to these bytes. The space to the buffer's end is one of the bounds, so the copy never
    // wraps.
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>({in->size(), limit, unpack_left_, state_.dicBufSize - start}));
    std::memcpy(state_.dic + start, in->data(), n);
    input.consume(n);
    // As the SDK's decoder does for bytes it did not decode itself.
    if (state_.checkDicSize == 0 && state_.prop.dicSize - state_.processedPos <= n)
      state_.checkDicSize = state_.prop.dicSize;
    // Counts the bytes as decoded, so that match distances in later chunks may reach them.
    state_.processedPos += static_cast<UInt32>(n);
    state_.dicPos += n;
    unpack_left_ -= n;
    if (unpack_left_ == 0) chunk_ = Chunk::None;
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(state_.dic) + start, n);
  }

  std::uint32_t dictionary_ = 0;
  Chunk chunk_ = Chunk::None;
  std::uint64_t unpack_left_ = 0;
  // Used by LZMA chunks only; a stored chunk's packed size is its unpacked size.
  std::uint64_t pack_left_ = 0;
  // All three start true, so the first chunk must reset the dictionary, by control 1 or mode 3.
  bool need_dictionary_ = true;
  bool need_state_ = true;
  bool need_props_ = true;
};

}  // namespace

// A size of 0 makes the buffer empty and end_ equal to position_, so peek() never reads the
// source.
PackedReader::PackedReader(Source& source, std::uint64_t offset, std::uint64_t size)
    : source_(source),
      position_(offset),
      end_(offset + size),
      buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kInputBufferSize))) {}

std::expected<std::span<const std::byte>, IoError> PackedReader::peek() {
  // Refills only once everything was consumed, so unconsumed bytes are never overwritten. A short
  // read is fine: position_ advances by what came, and a later call fetches the rest.
  if (head_ == tail_ && position_ < end_) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - position_));
    auto got = source_.read_at(position_, std::span(buffer_).first(want));
    if (!got) return std::unexpected(got.error());
    head_ = 0;
    tail_ = *got;
    position_ += *got;
    // The file ended inside the range. Pulling end_ back makes later calls return empty without
    // reading again, and unread() 0.
    if (*got == 0) {
      truncated_ = true;
      end_ = position_;
    }
  }
  return std::span<const std::byte>(buffer_).subspan(head_, tail_ - head_);
}

// count must not exceed the length of the view peek() last returned; head_ would otherwise pass
// tail_.
void PackedReader::consume(std::size_t count) {
  head_ += count;
}

// This and the two below record the kind while building the text, so fault() matches the damage
// being returned.
Damage Decoder::corrupt(const char* reason) {
  fault_ = Fault::Corrupt;
  return Damage{reason};
}
Damage Decoder::truncated() {
  fault_ = Fault::Truncated;
  return Damage{"the compressed data is truncated"};
}
Damage Decoder::longer() {
  fault_ = Fault::Longer;
  return Damage{"the data continues past its declared size"};
}

bool lzma_props_known(std::span<const std::byte> props) {
  // The size test comes first so that props[0] exists. The highest value accepted, 224, is lc 8,
  // lp 4, pb 4.
  return props.size() == LZMA_PROPS_SIZE && static_cast<unsigned>(props[0]) < 9 * 5 * 5;
}

std::uint64_t lzma_dictionary(std::span<const std::byte> props) {
  std::uint64_t dictionary = 0;
  // Goes from the highest byte down, stopping before the lc/lp/pb byte at index 0. Needs at least
  // 5 bytes, which check_lzma_props() ensures before calling.
  for (std::size_t i = 4; i >= 1; --i)
    dictionary = dictionary << 8 | static_cast<std::uint64_t>(props[i]);
  return dictionary;
}

std::optional<Damage> check_lzma_props(std::span<const std::byte> props) {
  if (!lzma_props_known(props)) return Damage{"unsupported LZMA properties"};
  const std::uint64_t dictionary = lzma_dictionary(props);
  // Exactly 1 GiB still passes.
  if (dictionary > kMaxDictionary)
    return Damage{"LZMA dictionary of " + mib(dictionary) + " (over 1 GiB)"};
  return std::nullopt;
}

std::optional<Damage> check_lzma2_props(std::span<const std::byte> props) {
  if (props.size() != 1 || static_cast<unsigned>(props[0]) > 40)
    return Damage{"unsupported LZMA2 properties"};
  const std::uint64_t dictionary = lzma2_dictionary(static_cast<unsigned>(props[0]));
  // Code 36, 1 GiB, is the largest accepted; 37 is refused as 1536 MiB.
  if (dictionary > kMaxDictionary)
    return Damage{"LZMA2 dictionary of " + mib(dictionary) + " (over 1 GiB)"};
  return std::nullopt;
}

std::unique_ptr<Decoder> make_copy_decoder() {
  return std::make_unique<CopyDecoder>();
}

std::expected<std::unique_ptr<Decoder>, Damage> make_lzma_decoder(std::span<const std::byte> props,
                                                                  std::uint64_t output_size) {
  auto decoder = std::make_unique<LzmaDecoder>();
  // On failure the half-built decoder is destroyed here, and its destructor frees whatever setup()
  // had allocated.
  if (auto ok = decoder->init(props, output_size); !ok) return std::unexpected(ok.error());
  return decoder;
}

std::expected<std::unique_ptr<Decoder>, Damage> make_lzma2_decoder(std::span<const std::byte> props,
                                                                   std::uint64_t output_size) {
  auto decoder = std::make_unique<Lzma2Decoder>();
  if (auto ok = decoder->init(props, output_size); !ok) return std::unexpected(ok.error());
  return decoder;
}

}  // namespace romaudit::archive
