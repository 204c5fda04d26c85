// The 7z container: the signature header, the (possibly packed) next header, and the
// walk that decodes each folder once, front to back. The header's parsing is in
// sevenzip_header.cpp.
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "src/core/crc32.hpp"
#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/lzma.hpp"
#include "src/lib/input/archive/sevenzip_header.hpp"

namespace romaudit::archive {
namespace sevenzip {
namespace {

// What a header may take in memory: far above any real archive's (a 16 MiB header lists
// some 200,000 files). A plain header is bounded by the file's size as well; a packed
// one is not, and its listing costs a few dozen times its bytes, so it gets less.
constexpr std::uint64_t kMaxHeaderSize = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxUnpackedHeaderSize = std::uint64_t{16} << 20;
// A packed header holding another packed header: 7-Zip writes one level.
constexpr int kMaxHeaderLevels = 4;

class SevenZip final : public Archive {
 public:
  const std::vector<Member>& members() const override { return members_; }
  std::expected<void, IoError> walk(Source& source, Visitor& visitor) override;

  std::vector<Member> members_;
  std::vector<Entry> entries_;
  std::vector<Folder> folders_;
};

class FolderStream {
 public:
  FolderStream(Source& source, const Folder& folder)
      : input_(source, folder.pack_offset, folder.pack_size) {
    if (folder.unsupported || !folder.method) {
      damage_ = Damage{folder.unsupported.value_or("unsupported compression method")};
      return;
    }
    std::expected<std::unique_ptr<Decoder>, Damage> made;
    switch (*folder.method) {
      case Method::Copy:
        made = make_copy_decoder();
        break;
      case Method::Lzma:
        made = make_lzma_decoder(folder.props, folder.unpack_size);
        break;
      case Method::Lzma2:
        made = make_lzma2_decoder(folder.props, folder.unpack_size);
        break;
    }
    if (made) {
      decoder_ = std::move(*made);
    } else {
      damage_ = made.error();
    }
  }

  // Streams `size` bytes to `sink` and checks their CRC; with `last`, also that the
  // folder holds nothing more. Damage stays: the rest of the folder cannot be read.
  template <typename Sink>
  std::expected<std::optional<Damage>, IoError> read(std::uint64_t size,
                                                     std::optional<std::uint32_t> crc, bool last,
                                                     Sink&& sink) {
    if (damage_) return damage_;
    std::uint32_t running = 0;
    while (size > 0) {
      auto out = decoder_->read(input_, size);
      if (!out) {
        if (auto* io = std::get_if<IoError>(&out.error())) return std::unexpected(*io);
        damage_ = std::get<Damage>(out.error());
        return damage_;
      }
      if (out->empty()) {
        damage_ = Damage{"the data ends before its declared size"};
        return damage_;
      }
      running = crc32_update(running, *out);
      sink(*out);
      size -= out->size();
    }
    if (last) {
      if (auto done = decoder_->finish(input_); !done) {
        if (auto* io = std::get_if<IoError>(&done.error())) return std::unexpected(*io);
        damage_ = std::get<Damage>(done.error());
        return damage_;
      }
    }
    if (crc && running != *crc) return Damage{"CRC-32 mismatch"};
    return std::optional<Damage>{};
  }

 private:
  PackedReader input_;
  std::unique_ptr<Decoder> decoder_;
  std::optional<Damage> damage_;
};

std::expected<void, IoError> SevenZip::walk(Source& source, Visitor& visitor) {
  std::optional<FolderStream> stream;
  std::size_t open_folder = kNone;
  std::size_t folder_start = 0;  // the first member of open_folder
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const Member& m = members_[i];
    const Entry& e = entries_[i];
    const bool wanted = visitor.wants(i);
    if (e.folder == kNone) {
      if (wanted) {
        visitor.begin(i);
        visitor.end(i, std::nullopt);
      }
      continue;
    }
    if (e.folder != open_folder) {
      stream.reset();
      open_folder = e.folder;
      folder_start = i;
    }
    // A folder is decoded only from its first wanted member on: one whose members are
    // all known already (from a cache) is never decompressed.
    if (!stream) {
      if (!wanted) continue;
      stream.emplace(source, folders_[e.folder]);
      // The members before it in the folder pass through the decoder unseen.
      for (std::size_t j = folder_start; j < i; ++j) {
        if (entries_[j].folder != e.folder) continue;
        auto skipped = stream->read(members_[j].size, members_[j].crc32, false,
                                    [](std::span<const std::byte>) {});
        if (!skipped) return std::unexpected(skipped.error());
      }
    }
    if (wanted) visitor.begin(i);
    auto damage =
        stream->read(m.size, m.crc32, e.last_in_folder, [&](std::span<const std::byte> bytes) {
          if (wanted) visitor.data(bytes);
        });
    if (!damage) return std::unexpected(damage.error());
    if (wanted) visitor.end(i, std::move(*damage));
  }
  return {};
}

// Reads the next header that the signature header points to, unpacking it as often as
// it was packed.
std::expected<std::vector<std::byte>, OpenError> read_header(Source& source,
                                                             std::uint64_t file_size) {
  std::array<std::byte, kSignatureHeaderSize> start{};
  auto got = source.read_at(0, start);
  if (!got) return std::unexpected(got.error());
  if (*got < start.size()) return broken("truncated 7z archive");
  if (std::memcmp(start.data(), kSignature.data(), kSignature.size()) != 0)
    return broken("not a 7z archive");
  if (static_cast<unsigned>(start[6]) != 0) return broken("unsupported 7z version");
  const auto tail = std::span<const std::byte>(start).subspan(12);
  if (crc32_update(0, tail) != le32(std::span<const std::byte>(start).subspan(8)))
    return broken("7z start header CRC mismatch");
  const std::uint64_t offset = le64(tail);
  const std::uint64_t size = le64(tail.subspan(8));
  const std::uint32_t crc = le32(tail.subspan(16));
  if (size == 0) return {};
  const std::uint64_t room = file_size - kSignatureHeaderSize;
  if (offset > room || size > room - offset) return broken("truncated 7z archive");
  if (size > kMaxHeaderSize) return broken("7z header too large");
  std::vector<std::byte> header(static_cast<std::size_t>(size));
  got = source.read_at(kSignatureHeaderSize + offset, header);
  if (!got) return std::unexpected(got.error());
  if (*got != header.size()) return broken("truncated 7z archive");
  if (crc32_update(0, header) != crc) return broken("7z header CRC mismatch");

  for (int level = 0;; ++level) {
    Reader r(header);
    SEVENZIP_TRY(kind, r.number());
    if (kind == id::kHeader) return header;
    if (kind != id::kEncodedHeader || level == kMaxHeaderLevels) return broken();
    SEVENZIP_TRY(packed, read_streams(r, file_size));
    if (packed.folders.size() != 1) return broken();
    const Folder& f = packed.folders.front();
    if (f.unsupported) return broken("unsupported 7z header: " + *f.unsupported);
    if (f.unpack_size > kMaxUnpackedHeaderSize) return broken("7z header too large");
    std::vector<std::byte> unpacked;
    unpacked.reserve(static_cast<std::size_t>(f.unpack_size));
    FolderStream stream(source, f);
    auto damage = stream.read(f.unpack_size, f.crc, true, [&](std::span<const std::byte> bytes) {
      unpacked.insert(unpacked.end(), bytes.begin(), bytes.end());
    });
    if (!damage) return std::unexpected(damage.error());
    if (*damage) return broken("broken 7z header: " + (*damage)->reason);
    header = std::move(unpacked);
  }
}

}  // namespace
}  // namespace sevenzip

std::expected<std::unique_ptr<Archive>, OpenError> open_7z(Source& source) {
  namespace sz = sevenzip;
  const std::uint64_t file_size = source.size();
  auto archive = std::make_unique<sz::SevenZip>();
  if (file_size < sz::kSignatureHeaderSize) return sz::broken("truncated 7z archive");
  auto header = sz::read_header(source, file_size);
  if (!header) return std::unexpected(std::move(header).error());
  if (header->empty()) return archive;
  auto listing = sz::read_listing(*header, file_size);
  if (!listing) return std::unexpected(std::move(listing).error());
  archive->members_ = std::move(listing->members);
  archive->entries_ = std::move(listing->entries);
  archive->folders_ = std::move(listing->folders);
  return archive;
}

}  // namespace romaudit::archive
