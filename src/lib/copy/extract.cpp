/*
 * Streams members back out of one archive and checks each against its verified digest.
 * extract_members opens the archive named by the first entry, pairs each request with the member
 * at its recorded index and name, then lets one walk drive an Extractor: wants opens a sink, data
 * digests and writes each piece, end gives the verdict. One digest, sink pointer and failure slot
 * serve member after member, so the walk must end one before offering the next. told_ keeps the
 * sweep after the walk from answering a request twice. extract_member is the same with a single
 * request.
 */
#include "src/lib/copy/extract.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/file_source.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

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
    auto sink = targets_.open(*wanted_[index]);
    if (!sink) {
      // Told now with the sink's own error; left untold, the request would be called changed after
      // the walk.
      tell(*wanted_[index], std::unexpected(sink.error()));
      return false;
    }
    sink_ = *sink;
    failed_.reset();
    return true;
  }
  void begin(std::size_t) override {}
  void data(std::span<const std::byte> bytes) override {
    // After a failed write the rest of the member is passed over; data returns nothing, so it
    // cannot stop the walk itself.
    if (failed_) return;
    digest_.update(bytes);
    if (auto written = sink_->write(bytes); !written) failed_ = std::move(written.error());
  }
  void end(std::size_t index, std::optional<archive::Damage> damage) override {
    // finish runs whatever the outcome, as the same digest_ goes on to the next member.
    const Sha1Digest digest = digest_.finish();
    const std::size_t request = *wanted_[index];
    // The write error comes first: pieces after it were not digested, so the digest would differ
    // and the member would wrongly be called changed.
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
    told_[request] = true;
    targets_.done(request, std::move(result));
  }

 private:
  std::vector<std::optional<std::size_t>> wanted_;
  std::span<const Sha1Digest> verified_;
  std::span<const FileEntry* const> entries_;
  MemberTargets& targets_;
  HeaderRuleDigest digest_;
  std::vector<bool> told_;
  MemberSink* sink_ = nullptr;
  std::optional<IoError> failed_;
};

}  // namespace

IoError changed_since_verified(std::string_view path) {
  return IoError::with_message(ErrorKind::InvalidData,
                               "file changed since it was verified: " + std::string(path));
}

std::expected<void, IoError> extract_members(std::span<const FileEntry* const> entries,
                                             std::span<const Sha1Digest> verified,
                                             MemberTargets& targets) {
  if (entries.empty()) return {};
  // An entry's path is the archive's path, one separating character and the member's name: with
  // archive_path_size 7, "set.zip/a.bin" gives "set.zip" here and "a.bin" further down.
  const std::string_view archive_path =
      std::string_view(entries[0]->path).substr(0, entries[0]->member->archive_path_size);
  // Told to every request when the archive as a whole fails.
  const auto fail_all = [&](IoError error) -> std::expected<void, IoError> {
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
  // A file shorter than eight bytes fills only part of `head`, so just the bytes that were read
  // are looked at.
  const auto format = archive::sniff(std::span(head).first(*got));
  if (!format) return changed_all();
  auto opened = archive::open(*format, *source);
  if (!opened) {
    // An IoError is passed on as it is; any other failure means the file no longer opens as the
    // archive it was.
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
    // The name must match as well as the index, because a rewritten archive may hold another
    // member there. The last test lets a member serve one request; a second one for it is answered
    // as changed.
    if (member.index < members.size() && members[member.index].name == name &&
        !wanted[member.index]) {
      wanted[member.index] = i;
      found[i] = true;
    }
  }
  platform::Sha1 sha1;
  Extractor extractor(std::move(wanted), verified, entries, targets, sha1);
  // Told through the extractor, so that its sweeps after the walk pass these requests over.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!found[i]) extractor.tell(i, std::unexpected(changed_since_verified(entries[i]->path)));
  if (auto walked = (*opened)->walk(*source, extractor); !walked) {
    extractor.tell_the_rest(std::unexpected(walked.error()));
    return std::unexpected(walked.error());
  }
  // A member the walk never offered is no longer what was verified.
  extractor.tell_the_rest_changed();
  return {};
}

std::expected<void, IoError> extract_member(const FileEntry& entry, const Sha1Digest& verified,
                                            MemberSink& sink) {
  struct One final : MemberTargets {
    MemberSink& sink;
    std::expected<void, IoError> result;
    explicit One(MemberSink& s) : sink(s) {}
    std::expected<MemberSink*, IoError> open(std::size_t) override { return &sink; }
    void done(std::size_t, std::expected<void, IoError> r) override { result = std::move(r); }
  } one(sink);
  const FileEntry* entries[] = {&entry};
  const Sha1Digest digests[] = {verified};
  if (auto extracted = extract_members(entries, digests, one); !extracted) return extracted;
  // A failure of the member alone is not an error of extract_members, so the verdict that done
  // received is returned here.
  return one.result;
}

}  // namespace romaudit
