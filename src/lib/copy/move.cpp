// Carrying out the copy's plan as moves, listing it in a dry run, and finishing what a
// run that was killed left behind. docs/moving.md is the scheme.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/core/text.hpp"
#include "src/lib/copy/extract.hpp"
#include "src/lib/copy/fix.hpp"
#include "src/lib/copy/fix_parts.hpp"
#include "src/lib/copy/plan.hpp"
#include "src/lib/copy/streamer.hpp"
#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/file_source.hpp"
#include "src/lib/input/header_rule.hpp"
#include "src/lib/output.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The folder part of a destination, with its trailing separator.
std::string_view folder_part(std::string_view path) {
  return path.substr(0, path.size() - platform::file_name(path).size());
}

// The temporary name a move of this destination goes through, beside it.
std::string move_temporary(std::string_view destination) {
  std::string path(folder_part(destination));
  path += kMovePrefix;
  path += hex16(name_hash(platform::file_name(destination)));
  // Unique, so that one left by a killed run never stands in the way.
  path += '-';
  path += hex16(platform::random_u64());
  path += ".tmp";
  return path;
}

bool same_folder(std::string_view a, std::string_view b) {
  return platform::parent_directory(a) == platform::parent_directory(b);
}

void say(FixContext& context, std::string_view verb, std::string_view from, std::string_view to) {
  std::string line(verb);
  line += ' ';
  line += platform::quote_path(from);
  line += " to ";
  line += platform::quote_path(to);
  line += '\n';
  context.out.write(line);
}

enum class Action : std::uint8_t { Copy, Move, Extract };

// What an entry already at the destination means for a step that may not replace it:
// true when the step is to go ahead (the place is free, or was cleared into DIR).
std::expected<bool, IoError> clear_destination(FixContext& context, const Step& step,
                                               bool never_replaces) {
  const std::string& destination = step.destination;
  // A move may go by what the plan found, its renames refusing to replace whatever
  // appeared since; a copy would replace it, so it looks again.
  if (never_replaces ? !step.destination_id : !platform::entry_identity(destination)) return true;
  auto held = context.digest(destination, false);
  if (!held) return std::unexpected(held.error());
  if (held->rule == step.source->digest) {
    // The place already holds its rom: the source stays where it is.
    context.placed.insert(context.key_of(destination));
    return false;
  }
  if (context.options.clean_directory) {
    if (const auto status = platform::file_status(destination);
        status && context.kept.holds(*status)) {
      context.warn(destination, "not replaced: this run reads its catalogues from it");
      return false;
    }
    if (auto cleaned = clean_entry(context, destination, "replaced by its rom"); !cleaned)
      return std::unexpected(cleaned.error());
    return true;
  }
  context.warn(destination, "not replaced: it is not the rom of its name (-clean moves it aside)");
  return false;
}

// Moves a found file on one volume through its temporary name, checking its bytes
// there; across volumes, the verified copy and then the removal.
std::expected<void, IoError> move_file(FixContext& context, const Step& step) {
  const std::string& source = step.source->path;
  const std::string& destination = step.destination;
  const std::string temporary = move_temporary(destination);
  if (auto renamed = platform::rename_new(source, temporary); !renamed) {
    if (renamed.error().kind() != ErrorKind::CrossesDevices) return renamed;
    auto moved = move_across(context, source, destination, step.source->digest);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) context.placed.insert(context.key_of(destination));
    return {};
  }
  context.touched(source);
  context.touched(destination);
  const auto put_back = [&]() -> std::expected<void, IoError> {
    return platform::rename_new(temporary, source);
  };
  auto read = context.digest(temporary, false);
  if (!read) {
    (void)put_back();
    return std::unexpected(read.error());
  }
  if (read->rule != step.source->digest) {
    if (auto back = put_back(); !back) return back;
    return std::unexpected(changed_since_verified(source));
  }
  if (auto placed = platform::rename_new(temporary, destination); !placed) {
    if (auto back = put_back(); !back) return back;
    if (placed.error().kind() != ErrorKind::AlreadyExists) return placed;
    context.warn(destination, "not replaced: it appeared while its rom was being moved");
    return {};
  }
  context.placed.insert(context.key_of(destination));
  return {};
}

bool is_in_place(const Step& step) {
  return step.destination_id &&
         (step.destination_id == step.source_id || step.destination_id == step.source_entry_id);
}

// The steps' actions: a loose file's last step in the order moves it (with -move),
// unless one of its destinations is the file itself, which then stays.
std::vector<Action> actions_of(const std::vector<Step>& steps,
                               const std::vector<std::size_t>& order, bool move) {
  std::vector<Action> actions(steps.size(), Action::Copy);
  std::unordered_map<const FileEntry*, std::size_t> last;
  std::unordered_map<const FileEntry*, bool> stays;
  for (std::size_t index : order) {
    const Step& step = steps[index];
    if (step.source == nullptr) continue;
    if (step.source->member) {
      actions[index] = Action::Extract;
      continue;
    }
    last[step.source] = index;
    // A link in the input is left as it is and its file copied: moving the link would
    // put a link at the rom's place.
    if (is_in_place(step) || step.source_entry_id != step.source_id) stays[step.source] = true;
  }
  if (move)
    for (const auto& [source, index] : last)
      if (!stays[source]) actions[index] = Action::Move;
  return actions;
}

// An archive whose members were extracted: removed under -move once all of them are in
// place, flushed, and it is the file the scan read.
struct ArchiveState {
  std::size_t members = 0;  // as the scan listed them
  bool damaged = false;
  std::vector<const FileEntry*> placed;
  std::vector<std::string> destinations;
  std::optional<platform::FileStatus> status;
};

// How many members with content (a file or a link, not a folder) the archive holds now;
// nothing when it cannot be opened as one.
std::optional<std::size_t> content_members(std::string_view path) {
  auto source = archive::FileSource::open(path);
  if (!source) return std::nullopt;
  std::array<std::byte, 8> head{};
  auto got = source->read_at(0, head);
  if (!got) return std::nullopt;
  const auto format = archive::sniff(std::span(head).first(*got));
  if (!format) return std::nullopt;
  auto opened =
      *format == archive::Format::Zip ? archive::open_zip(*source) : archive::open_7z(*source);
  if (!opened) return std::nullopt;
  std::size_t count = 0;
  for (const archive::Member& member : (*opened)->members())
    if (!member.is_directory) ++count;
  return count;
}

std::expected<void, IoError> remove_placed_archives(
    FixContext& context, std::unordered_map<std::string_view, ArchiveState>& archives,
    const std::vector<std::string_view>& archive_order) {
  for (std::string_view path : archive_order) {
    ArchiveState& archive = archives[path];
    std::sort(archive.placed.begin(), archive.placed.end());
    archive.placed.erase(std::unique(archive.placed.begin(), archive.placed.end()),
                         archive.placed.end());
    if (archive.damaged || archive.placed.size() != archive.members || !archive.status) continue;
    // A link member is not listed by the scan, and is something else the archive holds.
    if (content_members(path) != archive.members) continue;
    auto now = platform::file_status(path);
    if (!now || now->id != archive.status->id || now->size != archive.status->size ||
        now->mtime_ns != archive.status->mtime_ns) {
      context.warn(path, "not removed: it changed since it was read");
      continue;
    }
    for (const std::string& destination : archive.destinations) {
      if (auto flushed = platform::flush_file(destination); !flushed) return flushed;
      context.touched(destination);
    }
    if (auto flushed = context.flush_touched(); !flushed) return flushed;
    if (auto removed = platform::remove_file(path); !removed) return removed;
  }
  return {};
}

// Finds what a killed run left in the output folder: move temporaries go to their place
// when it is free and theirs; what cannot be finished waits for the clean. Entries the
// scan listed are left to the steps.
std::expected<void, IoError> recover_folder(FixContext& context, const std::string& folder) {
  auto listing = platform::DirectoryListing::open(folder);
  if (!listing) return {};  // not there yet: nothing left in it
  std::vector<std::string> names;
  for (;;) {
    auto name = listing->next();
    if (!name) return std::unexpected(name.error());
    if (!*name) break;
    names.push_back(std::move(**name));
  }
  for (const std::string& name : names) {
    const std::string path = platform::join_path(folder, name);
    auto status = platform::file_status(path);
    if (!status) continue;
    if (status->type == platform::FileType::Directory && !status->is_link) {
      if (auto done = recover_folder(context, path); !done) return done;
      continue;
    }
    if (status->type != platform::FileType::Regular || status->is_link) continue;
    if (context.scanned.contains(path)) continue;
    if (is_program_temporary(name, kMovePrefix)) {
      auto held = context.digest(path, false);
      if (!held) return std::unexpected(held.error());
      const std::string folder_key = context.key_of(folder_part(path));
      const std::uint64_t hash =
          std::stoull(std::string(name.substr(kMovePrefix.size(), 16)), nullptr, 16);
      bool finished = false;
      for (const auto& [key, digests] : context.places.digests) {
        const std::string_view key_name = std::string_view(key).substr(key.rfind('/') + 1);
        if (key.size() - key_name.size() != folder_key.size() ||
            key.compare(0, folder_key.size(), folder_key) != 0 || name_hash(key_name) != hash ||
            std::find(digests.begin(), digests.end(), held->rule) == digests.end())
          continue;
        const std::string destination = std::string(folder_part(path)) + std::string(key_name);
        if (platform::entry_identity(destination)) continue;
        if (context.options.dry_run) {
          say(context, "Rename", path, destination);
        } else {
          if (auto renamed = platform::rename_new(path, destination); !renamed) return renamed;
          context.touched(destination);
        }
        context.placed.insert(key);
        finished = true;
        break;
      }
      if (finished) continue;
      context.unfinished.insert(path);
      if (!context.options.clean_directory)
        context.warn(path, "left by an interrupted move; -clean moves it aside");
    } else if (is_program_temporary(name, kTemporaryPrefix)) {
      // Most often a copy being written when the run ended, whose source is still where
      // it was; but a rename in two steps (to another spelling of a name, on Windows) goes
      // through such a name too, and then it is the file's only name. Never removed.
      context.unfinished.insert(path);
      if (!context.options.clean_directory)
        context.warn(path, "left by an interrupted run; -clean moves it aside");
    }
  }
  return {};
}

}  // namespace

bool is_program_temporary(std::string_view name, std::string_view prefix) {
  // A copy's: 16 hexadecimal digits; a move's: the hash, '-' and 16 more.
  const std::size_t digits = prefix == kMovePrefix ? 33 : 16;
  if (name.size() != prefix.size() + digits + 4 || !name.starts_with(prefix) ||
      !name.ends_with(".tmp"))
    return false;
  const std::string_view middle = name.substr(prefix.size(), digits);
  for (std::size_t i = 0; i < middle.size(); ++i)
    if (i == 16 ? middle[i] != '-' : !is_hex_digit(middle[i])) return false;
  return true;
}

std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hex16(std::uint64_t value) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(value >> shift) & 0xF];
  return text;
}

void FixContext::warn(std::string_view path, std::string_view reason) {
  warnings.push_back(warning_line(path, reason));
}

void FixContext::touched(std::string_view path) {
  const std::optional<std::string_view> parent = platform::parent_directory(path);
  dirty.insert(parent && !parent->empty() ? std::string(*parent) : std::string("."));
}

std::expected<void, IoError> FixContext::flush_touched() {
  for (const std::string& folder : dirty) {
    // A folder removed since (an emptied one, cleaned) had its removal flushed then.
    if (auto flushed = platform::flush_directory(folder);
        !flushed && flushed.error().kind() != ErrorKind::NotFound)
      return flushed;
  }
  dirty.clear();
  return {};
}

std::expected<FileDigests, IoError> FixContext::digest(
    std::string_view path, bool whole,
    const std::function<std::expected<void, IoError>(std::span<const std::byte>)>* sink) {
  if (!buffer) {
    buffer.reset(
        static_cast<std::byte*>(::operator new(kPieceSize, kPieceAlignment, std::nothrow)));
    if (!buffer) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  }
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  if (!file->is_regular())
    return std::unexpected(IoError::with_message(ErrorKind::InvalidInput,
                                                 std::string("not a regular file: ").append(path)));
  FileDigests result;
  HeaderRuleDigest rule(sha1);
  for (;;) {
    auto got = file->read_full(std::span<std::byte>(buffer.get(), kPieceSize));
    if (!got) return std::unexpected(got.error());
    const std::span<const std::byte> piece(buffer.get(), *got);
    rule.update(piece);
    if (whole) sha1_whole.update(piece);
    if (sink)
      if (auto taken = (*sink)(piece); !taken) return std::unexpected(taken.error());
    result.size += *got;
    if (*got < kPieceSize) break;
  }
  result.rule = rule.finish();
  if (whole) result.whole.bytes = sha1_whole.finish();
  if (auto modified = file->modified_ns()) result.modified_ns = *modified;
  return result;
}

std::expected<bool, IoError> move_across(FixContext& context, std::string_view source,
                                         std::string_view destination, const Sha1Digest& verified) {
  const std::optional<platform::FileId> read_id = platform::entry_identity(source);
  auto out = platform::ReplacingFile::create(destination);
  if (!out) return std::unexpected(out.error());
  const std::function<std::expected<void, IoError>(std::span<const std::byte>)> sink =
      [&out](std::span<const std::byte> piece) { return out->write(piece); };
  auto copied = context.digest(source, false, &sink);
  if (!copied) return std::unexpected(copied.error());
  if (copied->rule != verified) return std::unexpected(changed_since_verified(source));
  if (auto installed = out->install_new(copied->modified_ns); !installed)
    return std::unexpected(installed.error());
  // The copy is on disk: the source may go, unless its entry is no longer what was read.
  if (!read_id || platform::entry_identity(source) != read_id) {
    context.warn(source, "left where it was: it changed while it was being moved");
    return false;
  }
  if (auto removed = platform::remove_file(source); !removed)
    return std::unexpected(removed.error());
  return true;
}

FixOutcome fix_collection(const Verification& verification, const Inputs& inputs,
                          std::string_view output_directory, const FixOptions& options,
                          OutputBuffer& out, ProgressObserver* observer) {
  const FixTarget target{&verification, &inputs.dat_file, std::string(output_directory)};
  return fix_all(std::span(&target, 1), inputs.files, output_directory, options, out, observer);
}

FixOutcome fix_all(std::span<const FixTarget> targets, const std::vector<FileEntry>& files,
                   std::string_view output_directory, const FixOptions& options, OutputBuffer& out,
                   ProgressObserver* observer) {
  FixOutcome outcome;
  const auto fail = [&outcome](IoError error) {
    outcome.result = std::unexpected(std::move(error));
    return std::move(outcome);
  };
  if (output_directory.empty()) return fail(platform::os_error(platform::path_not_found_code()));
  if (!options.dry_run)
    if (auto created = platform::create_directory_all(output_directory); !created)
      return fail(created.error());

  FixContext context{output_directory, options, out, outcome.warnings};
  if (options.clean_directory) context.kept = KeptEntries::of(options.catalogue_paths);
  Streamer streamer(false);
  for (const FixTarget& target : targets)
    if (!target.directory.empty())
      context.catalogues.push_back(
          add_catalogue_places(context.places, *target.dat, output_directory, target.directory));
  for (const FileEntry& file : files)
    if (!file.member) context.scanned.emplace(file.path, &file);

  if (auto recovered = recover_folder(context, std::string(output_directory)); !recovered)
    return fail(recovered.error());

  // One plan over every target, so that a source several of them need is moved only
  // to its last place, and the order that reads every input first holds across them.
  const Identities identities = disk_identities();
  std::vector<Step> steps;
  for (const FixTarget& target : targets) {
    if (target.directory.empty()) continue;
    if (target.directory != output_directory)
      steps.push_back(Step{target.directory, nullptr, {}, {}, {}, {}});
    std::vector<Step> own = plan_steps(*target.verification, target.directory, identities);
    std::move(own.begin(), own.end(), std::back_inserter(steps));
  }
  const CopyOrder order = order_steps(steps);
  const std::vector<Action> actions = actions_of(steps, order.order, options.move);
  const bool may_replace = !options.move && !options.clean_directory;

  std::unordered_map<std::string_view, ArchiveState> archives;
  std::vector<std::string_view> archive_order;
  if (options.move && !options.dry_run) {
    for (const FileEntry& file : files) {
      if (!file.member) continue;
      ArchiveState& archive = archives[archive_of(file)];
      if (archive.members++ == 0) archive_order.push_back(archive_of(file));
      if (file.unreadable) archive.damaged = true;
    }
    for (std::string_view path : archive_order)
      if (auto status = platform::file_status(path)) archives[path].status = *status;
  }
  if (observer) {
    std::uint64_t count = 0, bytes = 0;
    for (const Step& step : steps)
      if (step.source) ++count, bytes += step.source->size;
    observer->on_listed(count, bytes);
  }

  for (std::size_t index : order.order) {
    const Step& step = steps[index];
    if (!step.folder.empty()) {
      if (!options.dry_run)
        if (auto created = platform::create_directory_all(step.folder); !created)
          return fail(created.error());
      continue;
    }
    const FileEntry& source = *step.source;
    const Action action = actions[index];
    const std::string key = context.key_of(step.destination);
    if (observer) observer->on_file_started(source.path, source.size);
    if (is_in_place(step)) {
      // Already at its place; only a name spelt otherwise is corrected.
      if (platform::file_name(source.path) != platform::file_name(step.destination)) {
        if (options.dry_run)
          say(context, "Rename", source.path, step.destination);
        else if (auto done = copy_verified(streamer, CopyRequest{&source, step.destination}); !done)
          return fail(done.error());
      }
      context.placed.insert(key);
    } else if (options.dry_run) {
      // What is at the place already is judged as the run would: a rom there stays.
      auto go_ahead = may_replace ? std::expected<bool, IoError>(true)
                                  : clear_destination(context, step, action == Action::Move);
      if (!go_ahead) return fail(go_ahead.error());
      if (*go_ahead) switch (action) {
          case Action::Copy:
            say(context, "Copy", source.path, step.destination);
            break;
          case Action::Move:
            say(context, same_folder(source.path, step.destination) ? "Rename" : "Move",
                source.path, step.destination);
            context.leaving.insert(source.path);
            break;
          case Action::Extract:
            say(context, "Extract", source.path, step.destination);
            break;
        }
      if (*go_ahead) context.placed.insert(key);
    } else {
      auto go_ahead = may_replace ? std::expected<bool, IoError>(true)
                                  : clear_destination(context, step, action == Action::Move);
      if (!go_ahead) return fail(go_ahead.error());
      if (*go_ahead) {
        if (action == Action::Move) {
          if (auto moved = move_file(context, step); !moved) return fail(moved.error());
        } else {
          if (auto copied = copy_verified(streamer, CopyRequest{&source, step.destination});
              !copied)
            return fail(copied.error());
          context.placed.insert(key);
        }
      }
      if (action == Action::Extract && context.placed.contains(key) &&
          archives.contains(archive_of(source))) {
        ArchiveState& archive = archives[archive_of(source)];
        archive.placed.push_back(&source);
        archive.destinations.push_back(step.destination);
      }
    }
    if (observer) {
      observer->on_bytes(source.size);
      observer->on_file_finished();
    }
  }
  if (order.still_waiting > 0) {
    std::size_t first = 0;
    while (!order.waiting[first]) ++first;
    return fail(would_replace_each_other(steps[first].destination));
  }
  if (!options.dry_run) {
    if (auto removed = remove_placed_archives(context, archives, archive_order); !removed)
      return fail(removed.error());
    if (auto flushed = context.flush_touched(); !flushed) return fail(flushed.error());
  }
  if (options.clean_directory)
    if (auto cleaned = clean_output(context); !cleaned) return fail(cleaned.error());
  return outcome;
}

}  // namespace romaudit
