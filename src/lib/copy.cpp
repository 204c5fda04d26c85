// Copying the found roms' files into the output directory under their catalogue names.
#include "src/lib/copy.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/common/hash.hpp"
#include "src/lib/input/header.hpp"
#include "src/lib/mod.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

IoError changed_since_verified(std::string_view path) {
  return IoError::with_message(ErrorKind::InvalidData,
                               "file changed since it was verified: " + std::string(path));
}

// Fills the buffer unless the file ends first; the number of bytes read. Whole
// buffers keep the header test on the file's true first bytes.
std::expected<std::size_t, IoError> read_full(platform::File& file, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto got = file.read(buffer.subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// Reads the file to its end, digesting as the scan does and handing every piece to
// `sink` (which may fail); the digest of what was read.
template <typename Sink>
std::expected<Sha1Digest, IoError> stream(platform::File& file, std::span<std::byte> buffer,
                                          Sink&& sink) {
  platform::Sha1 sha1;
  bool first = true;
  for (;;) {
    auto got = read_full(file, buffer);
    if (!got) return std::unexpected(got.error());
    const std::span<const std::byte> data = buffer.first(*got);
    if (auto taken = sink(data); !taken) return std::unexpected(taken.error());
    const std::span<const std::byte> digested =
        first && has_header(data) ? data.subspan(kHeaderSize) : data;
    first = false;
    if (!digested.empty()) sha1.update(digested);
    if (*got < buffer.size()) break;
  }
  Sha1Digest digest;
  digest.bytes = sha1.finish();
  return digest;
}

std::expected<platform::File, IoError> open_source(std::string_view path) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  if (!file->is_regular()) {
    return std::unexpected(IoError::with_message(
        ErrorKind::InvalidInput,
        "the source path is neither a regular file nor a symlink to a regular file"));
  }
  return file;
}

// One step of the copy in walk order: a game folder to create, or a file to copy.
struct Step {
  std::string folder;  // when not empty: create it first
  const FileEntry* source = nullptr;
  std::string destination;
  // What the paths name before anything is copied, by identity rather than by text,
  // so that any spelling of the input folder ("./in", a link) is seen as it. The
  // source is read through its path: replacing either its entry or the file it leads
  // to would change what is read.
  std::optional<platform::FileId> source_entry_id, source_id, destination_id;
};

struct FileIdHash {
  std::size_t operator()(const platform::FileId& id) const {
    return static_cast<std::size_t>(seeded_hash(&id, sizeof id));
  }
};

}  // namespace

std::expected<void, IoError> copy_file_verified(std::string_view source,
                                                std::string_view destination,
                                                const Sha1Digest& verified) {
  auto in = open_source(source);
  if (!in) return std::unexpected(in.error());
  auto source_id = in->identity();
  if (!source_id) return std::unexpected(source_id.error());
  const std::optional<platform::FileId> destination_id = platform::entry_identity(destination);
  if (destination_id == *source_id) {
    // Already in place (the output is the input folder, or a link to it); only a name
    // spelt otherwise for the same entry is corrected.
    if (platform::entry_identity(source) == destination_id)
      return platform::respell(source, destination);
    return {};
  }

  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[kChunkSize]);
  if (!buffer) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  const std::span<std::byte> chunk(buffer.get(), kChunkSize);

  auto out = platform::ReplacingFile::create(destination);
  if (!out) return std::unexpected(out.error());
  if (out->in_place()) {
    // What is written in place cannot be taken back: make sure of the bytes first,
    // then read them again from the start.
    auto checked = stream(*in, chunk, [](auto) -> std::expected<void, IoError> { return {}; });
    if (!checked) return std::unexpected(checked.error());
    if (*checked != verified) return std::unexpected(changed_since_verified(source));
    in = open_source(source);
    if (!in) return std::unexpected(in.error());
    if (in->identity() != source_id) return std::unexpected(changed_since_verified(source));
  }
  auto digest =
      stream(*in, chunk, [&out](std::span<const std::byte> data) { return out->write(data); });
  if (!digest) return std::unexpected(digest.error());
  if (*digest != verified) return std::unexpected(changed_since_verified(source));
  auto modified = in->modified_ns();
  return out->install(modified ? std::optional<std::int64_t>(*modified) : std::nullopt);
}

std::expected<void, IoError> copy_to_output(Verification verification,
                                            std::string_view output_directory) {
  // An empty text names no directory, as for the input directory: it is refused rather
  // than taken as the current one, which would scatter the copies there.
  if (output_directory.empty())
    return std::unexpected(IoError::from_os(platform::path_not_found_code()));
  if (auto created = platform::create_directory_all(output_directory); !created) return created;

  std::vector<Step> steps;
  for (const GameEntry& game : verification.games()) {
    const std::vector<RomEntry>& roms = game.result.roms();
    std::string folder(output_directory);
    if (roms.size() >= 2) {
      // A name that would lead outside the output directory (or, on Windows, to a
      // device) is no path of ours: the game is left out without a word.
      if (!platform::is_confined_name(game.name)) continue;
      folder = platform::join_path(output_directory, game.name);
      steps.push_back(Step{folder, nullptr, {}, {}, {}, {}});
    }
    for (const RomEntry& rom : roms) {
      const RomStatus& status = rom.status;
      if (status.kind == RomStatus::Kind::Missing || status.file == nullptr) continue;
      if (!platform::is_confined_name(status.rom_name)) continue;
      std::string destination = platform::join_path(folder, status.rom_name);
      std::optional<platform::FileId> destination_id = platform::entry_identity(destination);
      steps.push_back(Step{{},
                           status.file,
                           std::move(destination),
                           platform::entry_identity(status.file->path),
                           platform::file_identity(status.file->path),
                           destination_id});
    }
  }

  // With the output in the input folder, a destination can be an input file that
  // another copy has yet to read (a.bin copied to b.bin while b.bin belongs under
  // c.bin): replacing it first would copy the wrong content and lose the file. Such
  // a copy waits on its destination, and each finished read releases the copies
  // waiting on what it read, so that ordering a chain costs no more than its length.
  std::unordered_map<platform::FileId, std::size_t, FileIdHash> unread;
  const auto keys_of = [](const Step& step) {
    std::vector<platform::FileId> keys;
    if (step.source_entry_id) keys.push_back(*step.source_entry_id);
    if (step.source_id && step.source_id != step.source_entry_id) keys.push_back(*step.source_id);
    return keys;
  };
  for (const Step& step : steps)
    for (const platform::FileId& key : keys_of(step)) ++unread[key];
  const auto must_wait = [&unread](const Step& step) {
    if (!step.destination_id || step.destination_id == step.source_id ||
        step.destination_id == step.source_entry_id)
      return false;
    const auto found = unread.find(*step.destination_id);
    return found != unread.end() && found->second > 0;
  };

  std::unordered_map<platform::FileId, std::vector<std::size_t>, FileIdHash> waiters;
  std::vector<bool> waiting(steps.size(), false);
  std::size_t still_waiting = 0;
  std::vector<std::size_t> ready;
  // Copies the step and, through the work list, every copy that its read releases.
  const auto copy_from = [&](std::size_t first) -> std::expected<void, IoError> {
    ready.push_back(first);
    while (!ready.empty()) {
      const Step& step = steps[ready.back()];
      ready.pop_back();
      if (auto copied =
              copy_file_verified(step.source->path, step.destination, step.source->digest);
          !copied)
        return copied;
      for (const platform::FileId& key : keys_of(step)) {
        if (--unread[key] > 0) continue;
        const auto released = waiters.find(key);
        if (released == waiters.end()) continue;
        for (std::size_t index : released->second) {
          waiting[index] = false;
          --still_waiting;
          ready.push_back(index);
        }
        waiters.erase(released);
      }
    }
    return {};
  };

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (!step.folder.empty()) {
      if (auto created = platform::create_directory_all(step.folder); !created) return created;
    } else if (must_wait(step)) {
      waiters[*step.destination_id].push_back(i);
      waiting[i] = true;
      ++still_waiting;
    } else if (auto copied = copy_from(i); !copied) {
      return copied;
    }
  }
  // Files whose names go round in a circle (a.bin and b.bin each holding the other's
  // content) have no order that keeps both: they are left as they are, and the copy
  // fails rather than report them copied.
  if (still_waiting > 0) {
    std::size_t first = 0;
    while (!waiting[first]) ++first;
    return std::unexpected(IoError::with_message(
        ErrorKind::Uncategorized, "files would replace each other: " + steps[first].destination));
  }
  return {};
}

}  // namespace romaudit
