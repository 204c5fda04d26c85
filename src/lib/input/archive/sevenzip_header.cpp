// The 7z header: the streams block with its pack info, folders (coders, bindings,
// methods) and substreams, and the files block that turns them into members.
#include "src/lib/input/archive/sevenzip_header.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "src/core/utf8.hpp"
#include "src/lib/input/archive/lzma.hpp"

namespace romaudit::archive::sevenzip {
namespace {

// Turns the bytes of a 7z header into folders, stream sizes and checksums, and a list of members
// that refer to them by index. Data and control go one way: read_listing walks the top-level
// blocks in a fixed order, HeaderParser builds Streams from pack info, then folders, then
// substreams, and read_files pairs each file that has data with the next substream. The steps
// share one Reader whose position moves forward, so even a value nobody keeps has to be read to
// reach the next. A structural error ends the whole parse, while a compression method that cannot
// be decoded is recorded on its folder and becomes the damage of its members.
constexpr std::uint64_t kMaxCoders = 64;

// Two uppercase digits per byte, high half first, so the bytes 04 F7 give "0x04F7".
std::string hex(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (auto b : bytes) {
    out += kDigits[static_cast<unsigned>(b) >> 4];
    out += kDigits[static_cast<unsigned>(b) & 15u];
  }
  return out;
}

// Both the bytes and the length must match: 21 is Lzma2, but 00 21 is nothing known. An empty
// result does not fail the parse; folder() turns it into the folder's unsupported reason.
std::optional<Method> supported(std::span<const std::byte> method) {
  const auto is = [&](std::initializer_list<unsigned> want) {
    return method.size() == want.size() &&
           std::equal(want.begin(), want.end(), method.begin(),
                      [](unsigned a, std::byte b) { return a == static_cast<unsigned>(b); });
  };
  if (is({0x00})) return Method::Copy;
  if (is({0x03, 0x01, 0x01})) return Method::Lzma;
  if (is({0x21})) return Method::Lzma2;
  return std::nullopt;
}

// Only for messages; supported() alone decides what can be decoded.
std::string method_name(std::span<const std::byte> method) {
  static const std::pair<std::uint64_t, const char*> names[] = {
      {0x00, "copy"},
      {0x21, "LZMA2"},
      {0x030101, "LZMA"},
      {0x03, "Delta"},
      {0x04, "BCJ"},
      {0x05, "PPC"},
      {0x06, "IA64"},
      {0x07, "ARM"},
      {0x08, "ARMT"},
      {0x09, "SPARC"},
      {0x0a, "ARM64"},
      {0x03030103, "BCJ"},
      {0x0303011b, "BCJ2"},
      {0x03030205, "PPC"},
      {0x03030401, "IA64"},
      {0x03030501, "ARM"},
      {0x03030701, "ARMT"},
      {0x03030805, "SPARC"},
      {0x030401, "PPMd"},
      {0x040108, "Deflate"},
      {0x040109, "Deflate64"},
      {0x040202, "BZip2"},
      {0x04f71101, "Zstandard"},
      {0x06f10701, "AES (encrypted)"},
  };
  // The id's bytes are folded with the first as the most significant, so 03 01 01 becomes 0x030101
  // and finds "LZMA". No code in the table is wider than four bytes, so a longer id goes straight
  // to hex.
  if (method.size() <= 4) {
    std::uint64_t value = 0;
    for (auto b : method) value = value << 8 | static_cast<std::uint64_t>(b);
    for (const auto& [code, text] : names)
      if (code == value) return text;
  }
  return hex(method);
}

// Holds only the file size, the bound for packed data. Everything else passes through the output
// parameters of the private methods, which streams() calls in the order their results depend on
// each other.
class HeaderParser {
 public:
  explicit HeaderParser(std::uint64_t file_size) : file_size_(file_size) {}

  // The three blocks are optional but their order is fixed. Each step leaves the id of the next
  // block in `property`, so a block out of place matches none of the tests and ends at the check
  // for kEnd.
  Parsed<Streams> streams(Reader& r) {
    Streams s;
    std::vector<std::uint64_t> pack_offsets;
    std::vector<std::uint64_t> pack_sizes;
    SEVENZIP_TRY(property, r.number());
    if (property == id::kPackInfo) {
      SEVENZIP_CHECK(pack_info(r, pack_offsets, pack_sizes));
      SEVENZIP_SET(property, r.number());
    }
    if (property == id::kUnpackInfo) {
      // Needs the offsets and sizes that pack_info collected. Without a pack info block both are
      // empty, and the first folder fails, since a folder takes at least one packed stream.
      SEVENZIP_CHECK(unpack_info(r, s.folders, pack_offsets, pack_sizes));
      SEVENZIP_SET(property, r.number());
    }
    bool substreams_read = false;
    if (property == id::kSubstreamsInfo) {
      SEVENZIP_CHECK(substreams(r, s));
      substreams_read = true;
      SEVENZIP_SET(property, r.number());
    }
    if (property != id::kEnd) return broken();
    // With no substreams block each folder is one substream, as Folder::substreams has it by
    // default. Its size and CRC are copied here so that read_files finds sizes and crcs filled
    // either way.
    if (!substreams_read) {
      for (const auto& f : s.folders) {
        s.sizes.push_back(f.unpack_size);
        s.crcs.push_back(f.crc);
      }
    }
    return s;
  }

 private:
  // Turns the packed sizes into absolute file offsets. The streams lie back to back, starting
  // pack_pos bytes after the signature header.
  Parsed<void> pack_info(Reader& r, std::vector<std::uint64_t>& offsets,
                         std::vector<std::uint64_t>& sizes) {
    SEVENZIP_TRY(pack_pos, r.number());
    // The subtraction needs a file_size_ of at least kSignatureHeaderSize. Comparing this way
    // round also avoids adding an unchecked number, which could wrap.
    if (pack_pos > file_size_ - kSignatureHeaderSize) return broken();
    SEVENZIP_TRY(n, r.count());
    SEVENZIP_CHECK(r.expect(id::kSize));
    std::uint64_t at = kSignatureHeaderSize + pack_pos;
    for (std::size_t i = 0; i < n; ++i) {
      SEVENZIP_TRY(size, r.number());
      // `at` never passes file_size_, so the subtraction cannot wrap. In a file of 100 bytes with
      // pack_pos 8, the first stream starts at 40; a size of 20 moves `at` to 60, and a following
      // size of 45 is refused because only 40 bytes are left.
      if (size > file_size_ - at) return broken("7z data beyond the end of the file");
      offsets.push_back(at);
      sizes.push_back(size);
      at += size;
    }
    for (;;) {
      SEVENZIP_TRY(property, r.number());
      if (property == id::kEnd) break;
      if (property == id::kCrc) {
        // The packed streams' CRCs are read and dropped. They cannot go through skip(), because
        // digests carry no size in front.
        SEVENZIP_CHECK(r.digests(n));
      } else {
        SEVENZIP_CHECK(r.skip());
      }
    }
    return {};
  }

  // Reads all folder descriptions first, then all their unpack sizes, then the optional CRCs. The
  // number of outputs and the main output of each folder are kept between the passes, because the
  // sizes can only be assigned with them.
  Parsed<void> unpack_info(Reader& r, std::vector<Folder>& folders,
                           const std::vector<std::uint64_t>& offsets,
                           const std::vector<std::uint64_t>& sizes) {
    SEVENZIP_CHECK(r.expect(id::kFolder));
    SEVENZIP_TRY(n, r.count());
    SEVENZIP_TRY(external, r.byte());
    if (external != 0) return broken("unsupported 7z header (external folders)");
    // Grown as the folders are read: the count alone proves nothing.
    std::vector<std::size_t> outputs;
    std::vector<std::size_t> main_output;
    std::size_t next_pack = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t packed = 0;
      folders.emplace_back();
      outputs.push_back(0);
      main_output.push_back(0);
      SEVENZIP_CHECK(folder(r, folders[i], outputs[i], main_output[i], packed));
      // next_pack never exceeds sizes.size(), so the difference cannot wrap. The check also makes
      // the two lookups below valid, since a folder with a method has exactly one packed stream.
      if (packed > sizes.size() - next_pack) return broken();
      if (folders[i].method) {
        folders[i].pack_offset = offsets[next_pack];
        folders[i].pack_size = sizes[next_pack];
      }
      // Advances for folders that cannot be decoded too; otherwise every later folder would point
      // at the wrong packed data.
      next_pack += packed;
    }
    SEVENZIP_CHECK(r.expect(id::kCodersUnpackSize));
    for (std::size_t i = 0; i < n; ++i) {
      // The header gives one size per coder output. Only that of the folder's final output is its
      // unpacked size; the others are read to get past them.
      for (std::size_t o = 0; o < outputs[i]; ++o) {
        SEVENZIP_TRY(size, r.number());
        if (o == main_output[i]) folders[i].unpack_size = size;
      }
    }
    for (;;) {
      SEVENZIP_TRY(property, r.number());
      if (property == id::kEnd) break;
      if (property == id::kCrc) {
        SEVENZIP_TRY(crcs, r.digests(n));
        for (std::size_t i = 0; i < n; ++i) folders[i].crc = crcs[i];
      } else {
        SEVENZIP_CHECK(r.skip());
      }
    }
    return {};
  }

  // One folder: its coders, how they are bound, and which streams are packed.
  Parsed<void> folder(Reader& r, Folder& f, std::size_t& outputs, std::size_t& main_output,
                      std::size_t& packed) {
    SEVENZIP_TRY(coders, r.number());
    // With at most 64 coders of at most 64 inputs and outputs each, the totals stay within 4096,
    // which bounds the vectors allocated below.
    if (coders == 0 || coders > kMaxCoders) return broken();
    std::size_t inputs = 0;
    outputs = 0;
    std::vector<std::string> names;
    std::optional<std::string> first_unsupported;
    bool simple = true;
    for (std::uint64_t c = 0; c < coders; ++c) {
      SEVENZIP_TRY(flags, r.byte());
      if ((flags & 0xc0) != 0) return broken("unsupported 7z header (alternative methods)");
      // The low four bits of the flags are the length of the method id, so it has 0 to 15 bytes.
      SEVENZIP_TRY(method, r.bytes(flags & 0x0fu));
      std::uint64_t in = 1;
      std::uint64_t out = 1;
      // Without this flag a coder has one input and one output. A single coder that declares any
      // other shape is not simple and is refused below even if its method is known.
      if ((flags & 0x10) != 0) {
        SEVENZIP_SET(in, r.number());
        SEVENZIP_SET(out, r.number());
        if (in == 0 || out == 0 || in > kMaxCoders || out > kMaxCoders) return broken();
        if (in != 1 || out != 1) simple = false;
      }
      std::span<const std::byte> props;
      if ((flags & 0x20) != 0) {
        SEVENZIP_TRY(size, r.number());
        SEVENZIP_SET(props, r.bytes(size));
      }
      inputs += static_cast<std::size_t>(in);
      outputs += static_cast<std::size_t>(out);
      names.push_back(method_name(method));
      const auto m = supported(method);
      if (!m && !first_unsupported) first_unsupported = names.back();
      // Method and properties are kept only for a lone coder, as longer chains are not decoded.
      if (coders == 1) {
        f.method = m;
        f.props.assign(props.begin(), props.end());
      }
    }
    // Every output but the folder's own feeds another coder's input.
    const std::size_t bind_pairs = outputs - 1;
    if (bind_pairs > inputs) return broken();
    std::vector<bool> bound_output(outputs);
    std::vector<bool> bound_input(inputs);
    for (std::size_t b = 0; b < bind_pairs; ++b) {
      SEVENZIP_TRY(in, r.number());
      SEVENZIP_TRY(out, r.number());
      // No input or output may be bound twice. With outputs - 1 distinct outputs bound, exactly
      // one stays free, and the search for main_output relies on that.
      if (in >= inputs || out >= outputs || bound_input[in] || bound_output[out]) return broken();
      bound_input[in] = true;
      bound_output[out] = true;
    }
    // Inputs not fed by another coder read from the file. Four inputs with three bind pairs leave
    // one packed stream.
    packed = inputs - bind_pairs;
    if (packed == 0) return broken();
    // A single packed stream has no index in the header, as only one input is left for it. Several
    // are listed, but the indices are checked and dropped: such a folder has more than one coder
    // or is not simple, so it gets no method.
    if (packed > 1) {
      for (std::size_t p = 0; p < packed; ++p) {
        SEVENZIP_TRY(index, r.number());
        if (index >= inputs) return broken();
      }
    }
    main_output = static_cast<std::size_t>(
        std::find(bound_output.begin(), bound_output.end(), false) - bound_output.begin());

    // From here the folder ends with either a method or an unsupported reason, never both and
    // never neither. Neither case fails the parse, so the archive can still be listed.
    if (coders > 1) {
      f.method.reset();
      f.unsupported = first_unsupported ? "unsupported compression method " + *first_unsupported
                                        : "unsupported chain of compression methods " + join(names);
    } else if (!f.method || !simple) {
      f.method.reset();
      f.unsupported = "unsupported compression method " + names.front();
    } else if (*f.method == Method::Lzma) {
      if (auto damage = check_lzma_props(f.props)) f.unsupported = damage->reason;
    } else if (*f.method == Method::Lzma2) {
      if (auto damage = check_lzma2_props(f.props)) f.unsupported = damage->reason;
    }
    if (f.unsupported) f.method.reset();
    return {};
  }

  static std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " + ") + n;
    return out;
  }

  // Splits each folder's output into substreams and fills s.sizes and s.crcs, which stay parallel
  // and run folder after folder. A folder keeps its single substream when the header gives no
  // counts.
  Parsed<void> substreams(Reader& r, Streams& s) {
    auto& folders = s.folders;
    SEVENZIP_TRY(property, r.number());
    if (property == id::kNumUnpackStream) {
      // Each substream past a folder's first takes a size in the header.
      std::size_t budget = r.remaining() + folders.size();
      for (auto& f : folders) {
        SEVENZIP_TRY(n, r.number());
        if (n > budget) return broken();
        budget -= static_cast<std::size_t>(n);
        f.substreams = static_cast<std::size_t>(n);
      }
      SEVENZIP_SET(property, r.number());
    }
    const bool sizes_given = property == id::kSize;
    for (const auto& f : folders) {
      // A folder without substreams adds no size; going on would push one for it and shift all
      // that follow.
      if (f.substreams == 0) continue;
      std::uint64_t sum = 0;
      if (f.substreams > 1 && !sizes_given) return broken();
      // Only the first n - 1 sizes are stored, and the last is what is left. For 3 substreams in
      // 100 unpacked bytes, stored sizes of 30 and 50 give a last one of 20. The check keeps the
      // sum within unpack_size, so the remainder cannot wrap.
      for (std::size_t k = 1; k < f.substreams; ++k) {
        SEVENZIP_TRY(size, r.number());
        if (size > f.unpack_size - sum) return broken();
        sum += size;
        s.sizes.push_back(size);
      }
      s.sizes.push_back(f.unpack_size - sum);
    }
    // When sizes were given, the next id is still unread. Otherwise `property` already holds it
    // and must not be overwritten.
    if (sizes_given) {
      SEVENZIP_SET(property, r.number());
    }

    // Digests are given only for the substreams whose folder's own does not say it all.
    std::size_t unknown = 0;
    // A folder with one substream and a CRC of its own gets no digest here. If the first folder is
    // like that and the second has 3 substreams, the header holds 3 digests and not 4.
    for (const auto& f : folders)
      if (!(f.substreams == 1 && f.crc)) unknown += f.substreams;
    s.crcs.assign(s.sizes.size(), std::nullopt);
    for (;;) {
      if (property == id::kEnd) break;
      if (property == id::kCrc) {
        SEVENZIP_TRY(crcs, r.digests(unknown));
        // `k` counts the digests read and `at` the substreams overall. They drift apart at each
        // folder that has no digest here, where only `at` moves.
        std::size_t k = 0;
        std::size_t at = 0;
        for (const auto& f : folders) {
          if (f.substreams == 1 && f.crc) {
            ++at;
            continue;
          }
          for (std::size_t j = 0; j < f.substreams; ++j) s.crcs[at++] = crcs[k++];
        }
      } else {
        SEVENZIP_CHECK(r.skip());
      }
      SEVENZIP_SET(property, r.number());
    }
    // Fills the places left open above from the folders' own CRCs. It runs after the loop because
    // the CRC property may be absent altogether.
    std::size_t at = 0;
    for (const auto& f : folders) {
      if (f.substreams == 1 && f.crc) s.crcs[at] = f.crc;
      at += f.substreams;
    }
    return {};
  }

  std::uint64_t file_size_;
};

// Returns nothing when the nanoseconds would not fit in 64 signed bits. Ten million ticks past the
// epoch give 1,000,000,000 ns, and as many before it give the negative. A filetime of 0 lies too
// far back, so it gives no time.
std::optional<std::int64_t> filetime_ns(std::uint64_t filetime) {
  // 100-ns ticks since 1601; the Unix epoch is this many ticks later.
  constexpr std::uint64_t kEpoch = 116444736000000000ull;
  constexpr std::uint64_t kMaxTicks =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 100;
  if (filetime >= kEpoch) {
    if (filetime - kEpoch > kMaxTicks) return std::nullopt;
    return static_cast<std::int64_t>(filetime - kEpoch) * 100;
  }
  if (kEpoch - filetime > kMaxTicks) return std::nullopt;
  return -static_cast<std::int64_t>(kEpoch - filetime) * 100;
}

// UTF-16LE to UTF-8; a lone surrogate is kept as its own code point (WTF-8).
Parsed<char32_t> utf16_unit(Reader& r) {
  SEVENZIP_TRY(low, r.byte());
  SEVENZIP_TRY(high, r.byte());
  return static_cast<char32_t>(low) | static_cast<char32_t>(high) << 8;
}

// Reads up to and including the zero unit. A name that reaches the end of the data without one is
// broken.
Parsed<std::string> utf8_name(Reader& r) {
  std::string out;
  for (;;) {
    SEVENZIP_TRY(unit, utf16_unit(r));
    if (unit == 0) return out;
    if (unit >= 0xd800 && unit < 0xdc00 && r.remaining() >= 2) {
      // Looks ahead on a copy, so a unit that is not a low surrogate stays unread and is handled
      // by the next round. The units D83D DE00 combine to 0x10000 + 0xF400 + 0x200 = 0x1F600.
      Reader peek = r;
      SEVENZIP_TRY(low, utf16_unit(peek));
      if (low >= 0xdc00 && low < 0xe000) {
        r = peek;
        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      }
    }
    append_utf8(out, unit);
  }
}

// The files block's per-file properties. Vectors beyond one bit per file are sized by
// the properties that fill them, never by the count alone.
struct FileProperties {
  std::size_t n = 0;
  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;
  std::vector<bool> anti;
  std::vector<std::string> names;
  std::vector<std::optional<std::uint64_t>> mtimes;
  std::vector<std::optional<std::uint32_t>> attributes;
};

// A property holding one optional number per file: times (8 bytes) or attributes (4).
template <typename T>
Parsed<std::vector<std::optional<T>>> defined_numbers(Reader& p, std::size_t n) {
  SEVENZIP_TRY(which, p.defined(n));
  SEVENZIP_TRY(external, p.byte());
  if (external != 0) return broken("unsupported 7z header (external data)");
  // Checked before the result is allocated, because a single byte can declare all n items defined.
  // With 80 bytes left, at most 10 times can follow.
  if (static_cast<std::size_t>(std::count(which.begin(), which.end(), true)) >
      p.remaining() / sizeof(T))
    return broken();
  std::vector<std::optional<T>> out(n, std::nullopt);
  for (std::size_t i = 0; i < n; ++i) {
    if (!which[i]) continue;
    if constexpr (sizeof(T) == 8) {
      SEVENZIP_SET(out[i], p.u64());
    } else {
      SEVENZIP_SET(out[i], p.u32());
    }
  }
  return out;
}

Parsed<FileProperties> read_file_properties(Reader& r) {
  FileProperties f;
  SEVENZIP_TRY(n, r.count());
  f.n = n;
  // Set even if the property never comes, so read_files can index it for every file.
  f.empty_stream.assign(n, false);
  std::size_t empties = 0;
  for (;;) {
    SEVENZIP_TRY(property, r.number());
    if (property == id::kEnd) break;
    SEVENZIP_TRY(size, r.number());
    SEVENZIP_TRY(data, r.bytes(size));
    // Each property is parsed within its own bytes. `r` is already past them, so an unknown
    // property or leftover bytes do not disturb the next one.
    Reader p(data);
    switch (property) {
      case id::kEmptyStream: {
        SEVENZIP_SET(f.empty_stream, p.bits(n));
        // The two vectors below have one flag per file without a stream, not per file. They are
        // sized here, so they match that number even when their own properties are absent, and
        // flags read earlier are replaced.
        empties = static_cast<std::size_t>(
            std::count(f.empty_stream.begin(), f.empty_stream.end(), true));
        f.empty_file.assign(empties, false);
        f.anti.assign(empties, false);
        break;
      }
      case id::kEmptyFile: {
        SEVENZIP_SET(f.empty_file, p.bits(empties));
        break;
      }
      case id::kAnti: {
        SEVENZIP_SET(f.anti, p.bits(empties));
        break;
      }
      case id::kName: {
        SEVENZIP_TRY(external, p.byte());
        if (external != 0) return broken("unsupported 7z header (external names)");
        f.names.clear();
        while (p.remaining() != 0) {
          SEVENZIP_TRY(name, utf8_name(p));
          f.names.push_back(std::move(name));
        }
        // read_files takes names by file index and relies on exactly one for each.
        if (f.names.size() != n) return broken();
        break;
      }
      case id::kMtime: {
        SEVENZIP_SET(f.mtimes, defined_numbers<std::uint64_t>(p, n));
        break;
      }
      case id::kAttributes: {
        SEVENZIP_SET(f.attributes, defined_numbers<std::uint32_t>(p, n));
        break;
      }
      default:  // times we do not use, padding, comments
        break;
    }
  }
  // 7-Zip always names its files; requiring it also keeps the listing within a small
  // multiple of the header's size.
  if (n != 0 && f.names.empty()) return broken();
  return f;
}

// Only sets flags and clears none, so a directory recognised by its missing stream stays one.
void apply_attributes(std::uint32_t a, Member& m) {
  if ((a & 0x10) != 0) m.is_directory = true;
  // The Unix mode in the high half.
  if ((a & 0x8000) != 0) {
    // The top four bits of the Unix mode are the file type. Attributes of 0xA1FF8000 give 0xa000,
    // a symbolic link.
    const std::uint32_t type = (a >> 16) & 0xf000;
    if (type == 0xa000) m.is_symlink = true;
    if (type == 0x4000) m.is_directory = true;
  }
}

// The members, with the files that have a stream taking the substreams in order,
// folder after folder.
Parsed<void> read_files(Reader& r, const Streams& streams, Listing& listing) {
  SEVENZIP_TRY(files, read_file_properties(r));
  // Both vectors are indexed by substream, like streams.sizes. Folders with 2, 0 and 1 substreams
  // give folders 0, 0, 2 and last flags false, true, true.
  std::vector<std::size_t> folder_of;
  std::vector<bool> last_of;
  for (std::size_t f = 0; f < streams.folders.size(); ++f) {
    for (std::size_t k = 0; k < streams.folders[f].substreams; ++k) {
      folder_of.push_back(f);
      last_of.push_back(k + 1 == streams.folders[f].substreams);
    }
  }
  std::size_t next_stream = 0;
  std::size_t empty_index = 0;
  for (std::size_t i = 0; i < files.n; ++i) {
    Member m;
    Entry e;
    m.name = std::move(files.names[i]);
    if (!files.mtimes.empty() && files.mtimes[i]) m.mtime_ns = filetime_ns(*files.mtimes[i]);
    if (files.empty_stream[i]) {
      // empty_index counts only files without a stream, matching how these flags are stored. It
      // moves before a deletion marker is skipped, so the next such file still gets its own flags.
      const bool is_anti = files.anti[empty_index];
      m.is_directory = !files.empty_file[empty_index];
      ++empty_index;
      // A deletion marker of an update, not a member.
      if (is_anti) continue;
    } else {
      // Together with the check after the loop this makes files with data and substreams match one
      // to one; too few or too many of either is a broken header.
      if (next_stream == streams.sizes.size()) return broken();
      m.size = streams.sizes[next_stream];
      m.crc32 = streams.crcs[next_stream];
      e.folder = folder_of[next_stream];
      e.last_in_folder = last_of[next_stream];
      m.damage = streams.folders[e.folder].unsupported;
      ++next_stream;
    }
    if (!files.attributes.empty() && files.attributes[i]) apply_attributes(*files.attributes[i], m);
    // Members and entries are pushed together and share an index. An entry without a stream keeps
    // kNone as its folder.
    listing.members.push_back(std::move(m));
    listing.entries.push_back(e);
  }
  if (next_stream != streams.sizes.size()) return broken();
  return {};
}

}  // namespace

Parsed<Streams> read_streams(Reader& r, std::uint64_t file_size) {
  return HeaderParser(file_size).streams(r);
}

// Walks the top-level blocks in their fixed order, with the id of the next one in `property` as in
// HeaderParser::streams.
Parsed<Listing> read_listing(std::span<const std::byte> header, std::uint64_t file_size) {
  Listing listing;
  Reader r(header);
  SEVENZIP_CHECK(r.expect(id::kHeader));
  SEVENZIP_TRY(property, r.number());
  if (property == id::kArchiveProperties) {
    for (;;) {
      SEVENZIP_TRY(kind, r.number());
      if (kind == 0) break;
      SEVENZIP_CHECK(r.skip());
    }
    SEVENZIP_SET(property, r.number());
  }
  if (property == id::kAdditionalStreams) {
    // Parsed only to get past the block. The result is dropped, but damage inside it still fails
    // the listing.
    SEVENZIP_CHECK(read_streams(r, file_size));
    SEVENZIP_SET(property, r.number());
  }
  Streams streams;
  if (property == id::kMainStreams) {
    SEVENZIP_SET(streams, read_streams(r, file_size));
    SEVENZIP_SET(property, r.number());
  }
  if (property == id::kFilesInfo) {
    SEVENZIP_CHECK(read_files(r, streams, listing));
    SEVENZIP_SET(property, r.number());
  } else if (!streams.sizes.empty()) {
    return broken();
  }
  if (property != id::kEnd) return broken();
  // Moved only now, because read_files still needs the folders. Entries refer to them by index, so
  // the move does not affect them.
  listing.folders = std::move(streams.folders);
  return listing;
}

}  // namespace romaudit::archive::sevenzip
