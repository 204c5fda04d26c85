#include "src/lib/input/archives.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "src/lib/input/archive/file_source.hpp"
#include "src/lib/input/header.hpp"

namespace romaudit {

namespace {

// Digests one member at a time as the walk streams it, holding back the first bytes
// until the header rule can be decided.
class MemberDigester final : public archive::Visitor {
 public:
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
    for (const archive::Member& member : members_) {
      if (!skipped(member)) total_ += member.size;
    }
  }

  bool wants(std::size_t index) override {
    const archive::Member& member = members_[index];
    if (skipped(member)) return false;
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
    const Sha1Digest digest = digest_.finish();
    const archive::Member& member = members_[index];
    // What the declared size promised and was not delivered still counts as done.
    if (produced_ < member.size) progress(member.size - produced_);
    if (!damage && store_ != nullptr)
      store_->remember(member, MemberDigest{digest, digest_.header_skipped()});
    append(index, digest, std::move(damage));
  }

  // The rest of the archive's bytes, once every member was offered.
  void finish() {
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
    FileEntry entry{std::move(shown), digest, path_.size() + 1};
    entry.member = ArchiveMember{path_.size(), index, member.mtime_ns};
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
  ScanObserver* observer_;
  MemberDigestStore* store_;
  std::uint64_t archive_size_;
  std::uint64_t total_ = 0, done_ = 0, shown_ = 0;
  std::uint64_t produced_ = 0;
};

// Hands the one wanted member to the sink, digesting it on the way.
class Extractor final : public archive::Visitor {
 public:
  Extractor(std::size_t index, MemberSink& sink, platform::Sha1& sha1)
      : index_(index), sink_(sink), digest_(sha1) {}

  bool wants(std::size_t index) override { return index == index_ && !failed_; }
  void begin(std::size_t) override {}
  void data(std::span<const std::byte> bytes) override {
    if (failed_) return;
    digest_.update(bytes);
    if (auto written = sink_.write(bytes); !written) failed_ = std::move(written.error());
  }
  void end(std::size_t, std::optional<archive::Damage> damage) override {
    ended_ = true;
    damaged_ = damage.has_value();
    digest = digest_.finish();
  }

  std::size_t index_;
  MemberSink& sink_;
  HeaderRuleDigest digest_;
  std::optional<IoError> failed_;
  bool ended_ = false;
  bool damaged_ = false;
  Sha1Digest digest;
};

std::expected<std::unique_ptr<archive::Archive>, archive::OpenError> open_archive(
    archive::Format format, archive::Source& source) {
  return format == archive::Format::Zip ? archive::open_zip(source) : archive::open_7z(source);
}

IoError changed_since_verified(std::string_view path) {
  return IoError::with_message(ErrorKind::InvalidData,
                               "file changed since it was verified: " + std::string(path));
}

}  // namespace

void HeaderRuleDigest::update(std::span<const std::byte> bytes) {
  if (!decided_) {
    const std::size_t take = std::min(bytes.size(), head_.size() - head_size_);
    std::copy_n(bytes.begin(), take, head_.begin() + static_cast<std::ptrdiff_t>(head_size_));
    head_size_ += take;
    bytes = bytes.subspan(take);
    if (head_size_ < head_.size()) return;
    decide();
  }
  if (!bytes.empty()) sha1_.update(bytes);
}

void HeaderRuleDigest::decide() {
  const std::span<const std::byte> head(head_.data(), head_size_);
  header_skipped_ = has_header(head);
  sha1_.update(header_skipped_ ? head.subspan(kHeaderSize) : head);
  decided_ = true;
}

Sha1Digest HeaderRuleDigest::finish() {
  if (!decided_) decide();
  Sha1Digest digest;
  digest.bytes = sha1_.finish();
  head_size_ = 0;
  decided_ = false;
  return digest;
}

std::expected<std::optional<archive::Damage>, IoError> digest_archive(
    archive::Format format, archive::Source& source, std::string_view path,
    std::vector<FileEntry>& out, platform::Sha1& sha1, ScanObserver* observer,
    MemberDigestStore* store) {
  auto opened = open_archive(format, source);
  if (!opened) {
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
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      auto got = source.read_at(offset + filled, buffer.subspan(filled));
      if (!got) {
        (void)sha1.finish();
        return std::unexpected(got.error());
      }
      if (*got == 0) break;
      filled += *got;
    }
    std::span<const std::byte> data = buffer.first(filled);
    if (observer != nullptr) observer->on_bytes(data.size());
    if (offset == 0 && has_header(data)) data = data.subspan(kHeaderSize);
    if (!data.empty()) sha1.update(data);
    offset += filled;
    if (filled < buffer.size()) break;
  }
  Sha1Digest digest;
  digest.bytes = sha1.finish();
  return digest;
}

std::expected<void, IoError> extract_member(const FileEntry& entry, const Sha1Digest& verified,
                                            MemberSink& sink) {
  const ArchiveMember& member = *entry.member;
  const std::string archive_path = entry.path.substr(0, member.archive_path_size);
  const std::string_view name = std::string_view(entry.path).substr(member.archive_path_size + 1);
  auto source = archive::FileSource::open(archive_path);
  if (!source) return std::unexpected(source.error());
  std::array<std::byte, 8> head{};
  auto got = source->read_at(0, head);
  if (!got) return std::unexpected(got.error());
  const auto format = archive::sniff(std::span(head).first(*got));
  if (!format) return std::unexpected(changed_since_verified(entry.path));
  auto opened = open_archive(*format, *source);
  if (!opened) {
    if (auto* error = std::get_if<IoError>(&opened.error())) return std::unexpected(*error);
    return std::unexpected(changed_since_verified(entry.path));
  }
  const auto& members = (*opened)->members();
  if (member.index >= members.size() || members[member.index].name != name)
    return std::unexpected(changed_since_verified(entry.path));
  platform::Sha1 sha1;
  Extractor extractor(member.index, sink, sha1);
  if (auto walked = (*opened)->walk(*source, extractor); !walked)
    return std::unexpected(walked.error());
  if (extractor.failed_) return std::unexpected(*extractor.failed_);
  if (!extractor.ended_ || extractor.damaged_ || extractor.digest != verified)
    return std::unexpected(changed_since_verified(entry.path));
  return {};
}

bool same_member_name(std::string_view member_name, std::string_view rom_name) {
  const auto slash = [](char c) { return c == '\\' ? '/' : c; };
  return member_name.size() == rom_name.size() &&
         std::equal(member_name.begin(), member_name.end(), rom_name.begin(),
                    [&](char a, char b) { return slash(a) == slash(b); });
}

std::string warning_line(std::string_view path, std::string_view reason) {
  std::string line = "Warning: ";
  line.append(platform::quote_path(path)).append(": ").append(reason);
  line += '\n';
  return line;
}

}  // namespace romaudit
