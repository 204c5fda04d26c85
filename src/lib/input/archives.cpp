/*
 * Digests the members of zip and 7z archives, and later writes chosen members out again while
 * checking them against digests taken before. Both directions pass a visitor to the archive's
 * walk: wants() picks a member, data() takes its bytes and end() settles its result, with one
 * digest object reused from member to member. Digesting yields entries whose path joins archive
 * path and member name; extraction cuts that path apart again and looks the member up by index and
 * name. Failure of the whole archive is returned, while trouble with one member goes into its
 * entry or to its target.
 */
#include "src/lib/input/archives.hpp"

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
  // The digester keeps references to what it is given, so the archive, the path's characters and
  // out must outlive it.
  MemberDigester(const archive::Archive& archive, std::string_view path,
                 std::vector<FileEntry>& out, platform::Sha1& sha1, ScanObserver* observer,
                 MemberDigestStore* store, std::uint64_t archive_size)
      : members_(archive.members()),
        path_(path),
        out_(out),
        digest_(sha1),
        observer_(observer),
        store_(store),
        archive_size_(archive_size) {
    // Directories and links get no entry, so they stay out of the total that progress is measured
    // against.
    for (const archive::Member& member : members_) {
      if (!skipped(member)) total_ += member.size;
    }
  }

  bool wants(std::size_t index) override {
    const archive::Member& member = members_[index];
    if (skipped(member)) return false;
    // A member the archive already marks as damaged is not looked up. A recalled member gets its
    // entry here, and returning false keeps it from being read, or end() would append it a second
    // time.
    if (store_ != nullptr && !member.damage) {
      if (auto known = store_->recall(member)) {
        append(index, known->digest, std::nullopt);
        progress(member.size);
        return false;
      }
    }
    return true;
  }

  void begin(std::size_t) override { produced_ = 0; }

  void data(std::span<const std::byte> bytes) override {
    produced_ += bytes.size();
    progress(bytes.size());
    digest_.update(bytes);
  }

  void end(std::size_t index, std::optional<archive::Damage> damage) override {
    // finish() runs for a damaged member as well: digest_ serves the next member too and must not
    // carry these bytes over.
    const Sha1Digest digest = digest_.finish();
    const archive::Member& member = members_[index];
    // What the declared size promised and was not delivered still counts as done.
    if (produced_ < member.size) progress(member.size - produced_);
    // Only a member read without damage is remembered, which is why wants() can append a recalled
    // one with no damage. header_skipped() is asked before digest_ takes the next member's data.
    if (!damage && store_ != nullptr)
      store_->remember(member, MemberDigest{digest, digest_.header_skipped()});
    append(index, digest, std::move(damage));
  }

  // The rest of the archive's bytes, once every member was offered.
  void finish() {
    // Rounding down in progress(), or a total_ of 0, leaves bytes unreported; adding them here
    // brings the sum to archive_size_.
    if (observer_ != nullptr && shown_ < archive_size_) observer_->on_bytes(archive_size_ - shown_);
  }

 private:
  static bool skipped(const archive::Member& member) {
    return member.is_directory || member.is_symlink;
  }

  void append(std::size_t index, const Sha1Digest& digest, std::optional<archive::Damage> damage) {
    const archive::Member& member = members_[index];
    std::string shown;
    shown.reserve(path_.size() + 1 + member.name.size());
    shown.append(path_).append("/").append(member.name);
    // For path "a.zip" and member "x.bin" the entry's path is "a.zip/x.bin", the name starts at 6
    // and the stored archive path size is 5. extract_members splits the path by that size plus
    // one, so the separator must stay a single byte.
    FileEntry entry{std::move(shown), digest, path_.size() + 1, member.size};
    entry.member = ArchiveMember{path_.size(), index, member.mtime_ns};
    // A damaged member stays in the list, with the digest of whatever bytes were delivered;
    // unreadable tells it apart.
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
    // With a 1000-byte archive and 4000 bytes of members, 1000 bytes done give a target of 250.
    // Capping done_ at total_ keeps the target within archive_size_ when a member yields more than
    // it declared, and long double avoids overflow in the product.
    const std::uint64_t target = static_cast<std::uint64_t>(
        static_cast<long double>(archive_size_) *
        static_cast<long double>(std::min(done_, total_)) / static_cast<long double>(total_));
    // Only growth since the last report is sent on; steps too small to reach the next whole byte
    // wait in done_.
    if (target > shown_) {
      observer_->on_bytes(target - shown_);
      shown_ = target;
    }
  }

  const std::vector<archive::Member>& members_;
  std::string_view path_;
  std::vector<FileEntry>& out_;
  HeaderRuleDigest digest_;
  ScanObserver* observer_;
  MemberDigestStore* store_;
  std::uint64_t archive_size_;
  // total_ and done_ count unpacked bytes, shown_ the archive bytes already reported, which never
  // goes down.
  std::uint64_t total_ = 0, done_ = 0, shown_ = 0;
  std::uint64_t produced_ = 0;
};

IoError changed_since_verified(std::string_view path) {
  return IoError::with_message(ErrorKind::InvalidData,
                               "file changed since it was verified: " + std::string(path));
}

// Hands the wanted members to their targets, digesting each on the way.
class Extractor final : public archive::Visitor {
 public:
  // wanted[index]: the request for the archive's member at index, if any.
  Extractor(std::vector<std::optional<std::size_t>> wanted, std::span<const Sha1Digest> verified,
            std::span<const FileEntry* const> entries, MemberTargets& targets, platform::Sha1& sha1)
      : wanted_(std::move(wanted)),
        verified_(verified),
        entries_(entries),
        targets_(targets),
        digest_(sha1),
        told_(entries.size(), false) {}

  bool wants(std::size_t index) override {
    if (index >= wanted_.size() || !wanted_[index]) return false;
    // The target is opened only once the walk offers its member. If opening fails, this request
    // gets the error and the walk goes on to the others.
    auto sink = targets_.open(*wanted_[index]);
    if (!sink) {
      tell(*wanted_[index], std::unexpected(sink.error()));
      return false;
    }
    sink_ = *sink;
    failed_.reset();
    return true;
  }
  void begin(std::size_t) override {}
  void data(std::span<const std::byte> bytes) override {
    // After a failed write the rest of the member is dropped without stopping the walk, so one
    // broken target does not cost the others their members.
    if (failed_) return;
    digest_.update(bytes);
    if (auto written = sink_->write(bytes); !written) failed_ = std::move(written.error());
  }
  void end(std::size_t index, std::optional<archive::Damage> damage) override {
    const Sha1Digest digest = digest_.finish();
    const std::size_t request = *wanted_[index];
    // failed_ is tested first: data() digests a block before writing it, so the digest can match
    // although the last write failed. The bytes have already gone to the sink by now, and it is
    // done() that tells the target whether they are the verified ones.
    if (failed_) {
      tell(request, std::unexpected(*failed_));
    } else if (damage || digest != verified_[request]) {
      tell(request, std::unexpected(changed_since_verified(entries_[request]->path)));
    } else {
      tell(request, {});
    }
  }

  // Every request not told yet gets `result`.
  void tell_the_rest(const std::expected<void, IoError>& result) {
    for (std::size_t i = 0; i < told_.size(); ++i)
      if (!told_[i]) tell(i, result);
  }
  void tell_the_rest_changed() {
    for (std::size_t i = 0; i < told_.size(); ++i)
      if (!told_[i]) tell(i, std::unexpected(changed_since_verified(entries_[i]->path)));
  }
  void tell(std::size_t request, std::expected<void, IoError> result) {
    // tell() does not check told_ itself; the two functions above pass over marked requests, which
    // keeps a request from getting a second done().
    told_[request] = true;
    targets_.done(request, std::move(result));
  }

 private:
  // Indexed by member, while verified_, entries_ and told_ are indexed by request; the value held
  // here leads from one to the other.
  std::vector<std::optional<std::size_t>> wanted_;
  std::span<const Sha1Digest> verified_;
  std::span<const FileEntry* const> entries_;
  MemberTargets& targets_;
  HeaderRuleDigest digest_;
  std::vector<bool> told_;
  // Not owned; wants() sets it for the member about to be read.
  MemberSink* sink_ = nullptr;
  std::optional<IoError> failed_;
};

std::expected<std::unique_ptr<archive::Archive>, archive::OpenError> open_archive(
    archive::Format format, archive::Source& source) {
  // Anything but Zip is opened as 7z, so a further Format value would need its own branch here.
  return format == archive::Format::Zip ? archive::open_zip(source) : archive::open_7z(source);
}

}  // namespace

std::expected<std::optional<archive::Damage>, IoError> digest_archive(
    archive::Format format, archive::Source& source, std::string_view path,
    std::vector<FileEntry>& out, platform::Sha1& sha1, ScanObserver* observer,
    MemberDigestStore* store) {
  auto opened = open_archive(format, source);
  if (!opened) {
    // Damage that prevents opening is returned as a value, a failed read as an error, and nullopt
    // means the walk went through. Damage inside a single member shows only in its entry.
    if (auto* damage = std::get_if<archive::Damage>(&opened.error())) return std::move(*damage);
    return std::unexpected(std::get<IoError>(opened.error()));
  }
  auto digested = digest_members(**opened, source, path, out, sha1, observer, store);
  if (!digested) return std::unexpected(digested.error());
  return std::nullopt;
}

std::expected<void, IoError> digest_members(archive::Archive& archive, archive::Source& source,
                                            std::string_view path, std::vector<FileEntry>& out,
                                            platform::Sha1& sha1, ScanObserver* observer,
                                            MemberDigestStore* store) {
  const std::size_t first = out.size();
  MemberDigester digester(archive, path, out, sha1, observer, store, source.size());
  if (auto walked = archive.walk(source, digester); !walked) {
    // out may already hold entries from earlier files, so only those appended by this walk are
    // removed. Digests handed to the store on the way stay there. The discarded finish() that
    // follows ends the digest the failed walk left open in the caller's sha1.
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    (void)sha1.finish();
    return std::unexpected(walked.error());
  }
  digester.finish();
  return {};
}

std::expected<Sha1Digest, IoError> digest_source(archive::Source& source,
                                                 std::span<std::byte> buffer, platform::Sha1& sha1,
                                                 ScanObserver* observer) {
  HeaderRuleDigest digest(sha1);
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t filled = 0;
    // A read may return less than asked, so reads repeat until the buffer is full or one gives 0.
    // A short fill then means the end of the source: with a 4-byte buffer, 10 bytes arrive as 4,
    // 4, 2 and 8 bytes as 4, 4, 0. The buffer must not be empty, since the outer loop ends on a
    // short fill.
    while (filled < buffer.size()) {
      auto got = source.read_at(offset + filled, buffer.subspan(filled));
      if (!got) {
        (void)sha1.finish();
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
  return digest.finish();
}

// The entries must all come from one archive and have member set, and verified runs parallel to
// them. Success means the walk reached its end, not that each member came through; that is told
// per request by done(). An empty list succeeds without touching a file.
std::expected<void, IoError> extract_members(std::span<const FileEntry* const> entries,
                                             std::span<const Sha1Digest> verified,
                                             MemberTargets& targets) {
  if (entries.empty()) return {};
  const std::string_view archive_path =
      std::string_view(entries[0]->path).substr(0, entries[0]->member->archive_path_size);
  // Told to every request when the archive as a whole fails.
  const auto fail_all = [&](IoError error) -> std::expected<void, IoError> {
    // These two helpers call done() directly for all requests, so they fit only before the
    // extractor starts telling results.
    for (std::size_t i = 0; i < entries.size(); ++i) targets.done(i, std::unexpected(error));
    return std::unexpected(std::move(error));
  };
  // No longer an archive that can be read: no member is what was verified.
  const auto changed_all = [&]() -> std::expected<void, IoError> {
    for (std::size_t i = 0; i < entries.size(); ++i)
      targets.done(i, std::unexpected(changed_since_verified(entries[i]->path)));
    return std::unexpected(changed_since_verified(entries[0]->path));
  };
  auto source = archive::FileSource::open(archive_path);
  if (!source) return fail_all(source.error());
  std::array<std::byte, 8> head{};
  auto got = source->read_at(0, head);
  if (!got) return fail_all(got.error());
  // The format is sniffed anew because the file may have been replaced since it was digested. Only
  // the bytes really read are passed on, so a file shorter than head is not judged by the zeros
  // that pad it.
  const auto format = archive::sniff(std::span(head).first(*got));
  if (!format) return changed_all();
  auto opened = open_archive(*format, *source);
  if (!opened) {
    // A read error is passed on unchanged. Damage is reported as a change, because the entries
    // came from an archive that could be opened.
    if (auto* error = std::get_if<IoError>(&opened.error())) return fail_all(*error);
    return changed_all();
  }
  // Each request's member, where the archive still holds it under its name.
  const auto& members = (*opened)->members();
  std::vector<std::optional<std::size_t>> wanted(members.size());
  std::vector<bool> found(entries.size(), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveMember& member = *entries[i]->member;
    const std::string_view name =
        std::string_view(entries[i]->path).substr(member.archive_path_size + 1);
    // The index tells members of equal name apart, and the name catches an archive whose members
    // have moved. The bounds test comes first because the archive may now hold fewer members. The
    // first request to claim a member keeps it.
    if (member.index < members.size() && members[member.index].name == name &&
        !wanted[member.index]) {
      wanted[member.index] = i;
      found[i] = true;
    }
  }
  platform::Sha1 sha1;
  Extractor extractor(std::move(wanted), verified, entries, targets, sha1);
  // Told before the walk, so that told_ keeps the later calls from answering these requests again.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!found[i]) extractor.tell(i, std::unexpected(changed_since_verified(entries[i]->path)));
  if (auto walked = (*opened)->walk(*source, extractor); !walked) {
    // Requests already answered keep their result, so members finished before the failure still
    // count as extracted.
    extractor.tell_the_rest(std::unexpected(walked.error()));
    return std::unexpected(walked.error());
  }
  // A member the walk never offered is no longer what was verified.
  extractor.tell_the_rest_changed();
  return {};
}

std::expected<void, IoError> extract_member(const FileEntry& entry, const Sha1Digest& verified,
                                            MemberSink& sink) {
  // Presents the single sink as a set of targets. result starts out as success, but
  // extract_members calls done() for the one entry before it returns, so the starting value is not
  // what the caller sees.
  struct One final : MemberTargets {
    MemberSink& sink;
    std::expected<void, IoError> result;
    explicit One(MemberSink& s) : sink(s) {}
    std::expected<MemberSink*, IoError> open(std::size_t) override { return &sink; }
    void done(std::size_t, std::expected<void, IoError> r) override { result = std::move(r); }
  } one(sink);
  const FileEntry* entries[] = {&entry};
  const Sha1Digest digests[] = {verified};
  // A failure of the whole archive comes first. Otherwise the member's own outcome, such as a
  // digest that differs, is found only in one.result.
  if (auto extracted = extract_members(entries, digests, one); !extracted) return extracted;
  return one.result;
}

bool same_member_name(std::string_view member_name, std::string_view rom_name) {
  const auto slash = [](char c) { return c == '\\' ? '/' : c; };
  // The sizes are compared first because this form of std::equal reads as many characters from
  // rom_name as member_name has. Slash and backslash count as equal while letter case matters:
  // dir\a.bin matches dir/a.bin but not Dir/a.bin.
  return member_name.size() == rom_name.size() &&
         std::equal(member_name.begin(), member_name.end(), rom_name.begin(),
                    [&](char a, char b) { return slash(a) == slash(b); });
}

std::string warning_line(std::string_view path, std::string_view reason) {
  std::string line = "Warning: ";
  // Only the path goes through quote_path; the reason is appended as it stands.
  line.append(platform::quote_path(path)).append(": ").append(reason);
  line += '\n';
  return line;
}

}  // namespace romaudit
