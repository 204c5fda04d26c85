/*
 * Turns an archive, or a single source read whole, into digests and file entries. digest_archive()
 * opens the archive and digest_members() walks it with a MemberDigester, which takes each member's
 * bytes through HeaderRuleDigest and appends its entry. digested_of() gathers the results of a
 * finished stream and entry_of() copies them into the entry. One SHA-1 and one extra state serve
 * all streams in turn, so the error paths finish them to drop a half-read stream.
 */
#include "src/lib/input/member_scan.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "src/lib/input/archive/file_source.hpp"
#include "src/lib/input/header_rule.hpp"

namespace romaudit {

namespace {

// Digests one member at a time as the walk streams it, holding back the first bytes
// until the header rule can be decided.
class MemberDigester final : public archive::Visitor {
 public:
  MemberDigester(const archive::Archive& archive, std::string_view path,
                 std::vector<FileEntry>& out, platform::Sha1& sha1, ProgressObserver* observer,
                 MemberDigestStore* store, std::uint64_t archive_size, ExtraDigestState* extra)
      : members_(archive.members()),
        path_(path),
        out_(out),
        digest_(sha1, extra, extra != nullptr ? extra->alternate() : nullptr),
        extra_(extra),
        observer_(observer),
        store_(store),
        archive_size_(archive_size) {
    // The total must count the same members that progress() later reports, including those
    // answered from the store, or the scaled progress would not reach the archive's size.
    for (const archive::Member& member : members_) {
      if (!skipped(member)) total_ += member.size;
    }
  }

  bool wants(std::size_t index) override {
    const archive::Member& member = members_[index];
    if (skipped(member)) return false;
    // A recalled member gets its entry here and is declined, and its declared size counts as
    // progress at once. Damaged members are not looked up, so that their damage is met in the
    // walk.
    if (store_ != nullptr && !member.damage) {
      if (auto known = store_->recall(member, wanted())) {
        append(index, *known, std::nullopt);
        progress(member.size);
        return false;
      }
    }
    return true;
  }

  void begin(std::size_t index) override {
    produced_ = 0;
    // The declared size serves the collection rules that test it; HeaderRuleDigest compares the
    // header with the bytes really fed when it finishes.
    digest_.expect_size(members_[index].size);
  }

  void data(std::span<const std::byte> bytes) override {
    produced_ += bytes.size();
    progress(bytes.size());
    digest_.update(bytes);
  }

  void end(std::size_t index, std::optional<archive::Damage> damage) override {
    // The stream must be finished before digested_of() asks the digester about the header and the
    // alternate digest, which describe the stream finished last.
    const Sha1Digest digest = digest_.finish();
    const archive::Member& member = members_[index];
    // What the declared size promised and was not delivered still counts as done.
    if (produced_ < member.size) progress(member.size - produced_);
    const Digested digested = digested_of(digest, digest_, extra_);
    // A damaged member's digest may cover only part of its bytes, so it is kept out of the store.
    if (!damage && store_ != nullptr) store_->remember(member, digested);
    append(index, digested, std::move(damage));
  }

  // The rest of the archive's bytes, once every member was offered.
  void finish() {
    // Makes up what rounding down left over, and reports the whole size when the archive has no
    // member to digest.
    if (observer_ != nullptr && shown_ < archive_size_) observer_->on_bytes(archive_size_ - shown_);
  }

 private:
  static bool skipped(const archive::Member& member) {
    return member.is_directory || member.is_symlink;
  }

  ExtraDigests wanted() const { return extra_ != nullptr ? extra_->wanted() : ExtraDigests{}; }

  void append(std::size_t index, const Digested& digested, std::optional<archive::Damage> damage) {
    const archive::Member& member = members_[index];
    std::string shown;
    shown.reserve(path_.size() + 1 + member.name.size());
    shown.append(path_).append("/").append(member.name);
    // For the path "a.zip" and the member "x.nes" the entry shows "a.zip/x.nes"; the name starts
    // at 6, while the archive's path is the first 5 characters.
    FileEntry entry =
        entry_of(FileEntry{std::move(shown), digested.digest, path_.size() + 1, member.size},
                 digested, wanted());
    entry.member = ArchiveMember{path_.size(), index, member.mtime_ns};
    // The entry keeps the digest of the bytes that did arrive; the unreadable mark is what stops
    // match_files() from looking it up.
    if (damage) {
      entry.unreadable = true;
      entry.warning = std::move(damage->reason);
    }
    out_.push_back(std::move(entry));
  }

  // Members' bytes scaled to the archive's size, so that the progress line's totals
  // (the files' sizes on disk) hold.
  void progress(std::uint64_t bytes) {
    if (observer_ == nullptr || total_ == 0) return;
    done_ += bytes;
    // An archive of 500 bytes holding 2000 has a target of 250 after 1000 bytes and 375 after
    // 1500, so the second report is 125. The floating-point product cannot wrap as a 64-bit one
    // could, and the cap keeps members that deliver more than they declared from passing the
    // archive's size.
    const std::uint64_t target = static_cast<std::uint64_t>(
        static_cast<long double>(archive_size_) *
        static_cast<long double>(std::min(done_, total_)) / static_cast<long double>(total_));
    if (target > shown_) {
      observer_->on_bytes(target - shown_);
      shown_ = target;
    }
  }

  const std::vector<archive::Member>& members_;
  std::string_view path_;
  std::vector<FileEntry>& out_;
  HeaderRuleDigest digest_;
  ExtraDigestState* extra_;
  ProgressObserver* observer_;
  MemberDigestStore* store_;
  std::uint64_t archive_size_;
  std::uint64_t total_ = 0, done_ = 0, shown_ = 0;
  std::uint64_t produced_ = 0;
};

}  // namespace

std::expected<std::optional<archive::Damage>, IoError> digest_archive(
    archive::Format format, archive::Source& source, std::string_view path,
    std::vector<FileEntry>& out, platform::Sha1& sha1, ProgressObserver* observer,
    MemberDigestStore* store, ExtraDigestState* extra) {
  auto opened = archive::open(format, source);
  if (!opened) {
    // Damage to the structure is a normal result, which leaves the caller free to digest the file
    // whole; only an I/O error becomes the unexpected value.
    if (auto* damage = std::get_if<archive::Damage>(&opened.error())) return std::move(*damage);
    return std::unexpected(std::get<IoError>(opened.error()));
  }
  auto digested = digest_members(**opened, source, path, out, sha1, observer, store, extra);
  if (!digested) return std::unexpected(digested.error());
  return std::nullopt;
}

std::expected<void, IoError> digest_members(archive::Archive& archive, archive::Source& source,
                                            std::string_view path, std::vector<FileEntry>& out,
                                            platform::Sha1& sha1, ProgressObserver* observer,
                                            MemberDigestStore* store, ExtraDigestState* extra) {
  // Remembers where this archive's entries begin, since out may already hold those of other files.
  const std::size_t first = out.size();
  MemberDigester digester(archive, path, out, sha1, observer, store, source.size(), extra);
  if (auto walked = archive.walk(source, digester); !walked) {
    // A read error takes back this archive's entries, recalled ones included, so the caller never
    // sees part of an archive.
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    (void)sha1.finish();
    if (extra != nullptr) (void)extra->finish();
    return std::unexpected(walked.error());
  }
  digester.finish();
  return {};
}

std::expected<Digested, IoError> digest_source(archive::Source& source, std::span<std::byte> buffer,
                                               platform::Sha1& sha1, ProgressObserver* observer,
                                               ExtraDigestState* extra) {
  HeaderRuleDigest digest(sha1, extra, extra != nullptr ? extra->alternate() : nullptr);
  digest.expect_size(source.size());
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t filled = 0;
    // A read may return less than asked, so the buffer is filled until it is full or a read gives
    // 0. A short fill therefore means the end: with a 4096-byte buffer, 10000 bytes come as 4096,
    // 4096 and 1808, and 8192 bytes end on an empty third fill. The buffer must hold at least one
    // byte, or no fill could be short.
    while (filled < buffer.size()) {
      auto got = source.read_at(offset + filled, buffer.subspan(filled));
      if (!got) {
        (void)sha1.finish();
        if (extra != nullptr) (void)extra->finish();
        return std::unexpected(got.error());
      }
      if (*got == 0) break;
      filled += *got;
    }
    const std::span<const std::byte> data = buffer.first(filled);
    if (observer != nullptr) observer->on_bytes(data.size());
    digest.update(data);
    offset += filled;
    if (filled < buffer.size()) break;
  }
  const Sha1Digest whole = digest.finish();
  return digested_of(whole, digest, extra);
}

Digested digested_of(const Sha1Digest& digest, const HeaderRuleDigest& digester,
                     ExtraDigestState* extra) {
  Digested digested{digest, digester.header_skipped()};
  if (extra == nullptr) return digested;
  const ExtraDigests wanted = extra->wanted();
  if (wanted.alternate) {
    digested.collection_rules = true;
    digested.alternate = digester.alternate_digest();
    // The digester's flag keeps its value from an earlier stream when this one has no alternate,
    // so it counts only together with a digest.
    digested.alternate_headerless = digested.alternate && digester.alternate_headerless();
  }
  // Finishing extra also finishes the alternate SHA-1, so this has to come after the digester has
  // taken its result from it.
  if (wanted.unstored()) digested.extra = extra->finish();
  return digested;
}

FileEntry entry_of(FileEntry entry, const Digested& digested, ExtraDigests extra) {
  // The alternate fields are copied only when this scan asked for them; otherwise the entry keeps
  // what it came with.
  if (extra.alternate) {
    entry.alternate = digested.alternate;
    entry.alternate_headerless = digested.alternate_headerless;
    entry.alternate_chd = digested.alternate_chd;
  }
  // All a record kept, beyond what was asked for too: a catalogue read later may ask.
  if (extra.any()) entry.extra = digested.extra.value();
  return entry;
}

}  // namespace romaudit
