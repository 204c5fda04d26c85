// The clean: every entry of the output folder that is not a rom at its catalogue place
// is moved into the clean folder and recorded there, one JSON line per file. Nothing is
// deleted: a file is renamed (on another volume copied, flushed, and only then removed).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/core/ascii.hpp"
#include "src/lib/copy/fix.hpp"
#include "src/lib/copy/fix_parts.hpp"
#include "src/lib/report/json.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// The path below the output folder, with '/' for every separator.
std::string key_below(std::string_view output, std::string_view path) {
  // Joining a one-letter name and dropping that letter measures the output folder plus whatever
  // separator join_path adds: under "out", "out/a/b.zip" has prefix 4 and key "a/b.zip".
  const std::size_t prefix = platform::join_path(output, "x").size() - 1;
  // A path no longer than the prefix, such as the output folder itself, gets the empty key;
  // without the test a shorter path would make substr throw.
  std::string key(path.size() > prefix ? path.substr(prefix) : std::string_view{});
  for (char& c : key)
    if (platform::is_separator(c)) c = '/';
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

// Adds the key's folders (each prefix up to a '/').
void add_folders(std::unordered_set<std::string>& folders, std::string_view key) {
  // "a/b/c.zip" adds "a" and "a/b" but not itself. A key that ends in '/' has its last folder
  // added too, which add_catalogue_places relies on.
  for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1))
    folders.emplace(key.substr(0, slash));
}

// "2026-12-31T15:48:11Z" for a time in nanoseconds since 1970 (the civil-from-days
// conversion of the proleptic Gregorian calendar).
std::string utc_text(std::int64_t ns) {
  // Both divisions round down, not toward zero, so times before 1970 come out right: -1 ns gives
  // second -1, day -1 and 86399 seconds into that day, 23:59:59 on 1969-12-31.
  const std::int64_t seconds = ns >= 0 ? ns / 1'000'000'000 : (ns - 999'999'999) / 1'000'000'000;
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t in_day = seconds - days * 86400;
  // Days now count from 0000-03-01, so a leap day falls at the end of its year. Day 0 of 1970
  // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1 and year 369
  // + 1600 + 1 = 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(in_day / 3600),
                static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  return text;
}

std::string digest_hex(const Sha1Digest& digest) {
  std::string text;
  for (std::uint8_t byte : digest.bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

// The n-th name tried in the clean folder: the name itself, then "name (n).ext".
std::string numbered_name(const std::string& base, int n) {
  if (n == 1) return base;
  // Only the last component is searched for a dot, so one in a folder's name does not count, and a
  // leading dot starts no extension. With n = 2, "v1.0/game.zip" becomes "v1.0/game (2).zip" and
  // ".hidden" becomes ".hidden (2)".
  const std::string_view name = platform::file_name(base);
  const std::size_t dot = name.rfind('.');
  const std::size_t stem_end =
      base.size() - name.size() + (dot == std::string_view::npos || dot == 0 ? name.size() : dot);
  std::string numbered = base.substr(0, stem_end);
  numbered += " (";
  numbered += std::to_string(n);
  numbered += ')';
  numbered += base.substr(stem_end);
  return numbered;
}

// One walk over the output folder: folder() goes down the tree and decides what stays,
// reason_for() tells why an entry goes, and clean_entry moves it. The walk adds each rom it
// confirms to context.placed, so a later entry's reason depends on what was met before it.
struct Clean {
  FixContext& context;
  // One per catalogue of the context, when it could be built.
  std::vector<std::optional<CatalogueIndex>> indexes;
  // Filled from context.placed before the walk; a folder in it stays even if the walk finds
  // nothing inside that does.
  std::unordered_set<std::string> placed_folders;

  // The reason an entry that is no rom at its place goes.
  std::expected<std::optional<std::string>, IoError> reason_for(const std::string& path,
                                                                const std::string& key) {
    if (context.unfinished.contains(path))
      return std::string(platform::file_name(path).starts_with(kMovePrefix)
                             ? "left by an interrupted move"
                             : "left by an interrupted run");
    std::optional<Sha1Digest> digest;
    if (auto scanned = context.scanned.find(path); scanned != context.scanned.end()) {
      digest = scanned->second->digest;
    } else if (platform::is_regular_file(path)) {
      auto read = context.digest(path, false);
      if (!read) return std::unexpected(read.error());
      digest = read->rule;
    }
    // Where the place lists digests, one of them must match: a rom of another place found here
    // still goes, and so does an entry without a digest.
    if (auto place = context.places.digests.find(key); place != context.places.digests.end()) {
      // A rom whose digest the catalogue does not give: what is there cannot be told wrong.
      if (place->second.empty()) return std::nullopt;
      if (digest &&
          std::find(place->second.begin(), place->second.end(), *digest) != place->second.end()) {
        context.placed.insert(key);
        return std::nullopt;
      }
      return "not the rom of its name";
    }
    if (!digest) return "not a regular file";
    // The first catalogue with a rom of this digest tells its place.
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      const CatalogueEntry* found = indexes[i] ? indexes[i]->find(*digest) : nullptr;
      if (found == nullptr) continue;
      const FixCatalogue& catalogue = context.catalogues[i];
      // Rebuilds the place by the rule of add_catalogue_places: with prefix "sys/", rom "a.bin" of
      // game "G" belongs at "sys/a.bin", or at "sys/G/a.bin" when G has two or more distinct rom
      // names. The two must stay in step, or this key misses context.placed.
      const auto names = catalogue.game_rom_names.find(found->game->name);
      std::string rom_key = catalogue.key_prefix;
      if (names != catalogue.game_rom_names.end() && names->second >= 2) {
        rom_key += found->game->name;
        rom_key += '/';
      }
      rom_key += found->rom->name;
      return context.placed.contains(rom_key) ? "duplicate" : "wrong name";
    }
    return "unmatched";
  }

  // Whether anything stays in the folder.
  std::expected<bool, IoError> folder(const std::string& path) {
    // All names are read and the listing closed before anything is moved: a listing may or may not
    // show entries that change under it, and the recursion would hold one open per level.
    std::vector<std::string> names;
    {
      auto listing = platform::DirectoryListing::open(path);
      if (!listing) return std::unexpected(listing.error());
      for (;;) {
        auto name = listing->next();
        if (!name) return std::unexpected(name.error());
        if (!*name) break;
        names.push_back(std::move(**name));
      }
    }
    bool stays = false;
    for (const std::string& name : names) {
      const std::string entry = platform::join_path(path, name);
      const std::string key = key_below(context.output, entry);
      const auto status = platform::file_status(entry);
      if (status && context.kept.holds(*status)) {
        stays = true;
        continue;
      }
      // A link to a folder is not entered, as it could lead the walk out of the output folder; it
      // is judged below as a single entry.
      if (status && status->type == platform::FileType::Directory && !status->is_link) {
        auto inner = folder(entry);
        if (!inner) return inner;
        // Nothing inside was found to stay, so the folder goes too, unless a filled place lies
        // under it.
        if (*inner || placed_folders.contains(key)) {
          stays = true;
        } else if (auto cleaned = clean_entry(context, entry, "empty folder"); !cleaned) {
          return std::unexpected(cleaned.error());
        }
        continue;
      }
      if (context.placed.contains(key)) {
        stays = true;
        continue;
      }
      // A dry run has not moved this source, so it is still listed; it counts as gone, neither
      // cleaned nor holding its folder.
      if (context.leaving.contains(entry)) continue;
      auto reason = reason_for(entry, key);
      if (!reason) return std::unexpected(reason.error());
      if (!*reason) {
        stays = true;
        continue;
      }
      if (auto cleaned = clean_entry(context, entry, **reason); !cleaned)
        return std::unexpected(cleaned.error());
    }
    // False lets the calling level clear this folder away. For the output folder itself
    // clean_output looks only at the error, so that folder is left standing.
    return stays;
  }
};

}  // namespace

KeptEntries KeptEntries::of(std::span<const std::string> paths) {
  KeptEntries kept;
  std::unordered_set<std::string_view> folders_seen;
  for (const std::string& path : paths) {
    if (const auto id = platform::file_identity(path)) kept.entries.insert(*id);
    const auto parent = platform::parent_directory(path);
    const std::string_view folder = parent && !parent->empty() ? *parent : ".";
    if (!folders_seen.insert(folder).second) continue;
    for (const platform::FileId& id : platform::folder_chain(folder)) kept.folders.insert(id);
  }
  return kept;
}

bool KeptEntries::holds(const platform::FileStatus& status) const {
  if (!status.id) return false;
  if (entries.contains(*status.id)) return true;
  // For "out/dats/a.dat" the real folder "out/dats" is not held, so the walk enters it and keeps
  // a.dat through `entries`; a link elsewhere in the output that leads to that folder is held.
  const bool looked_into = status.type == platform::FileType::Directory && !status.is_link;
  return !looked_into && folders.contains(*status.id);
}

std::string FixContext::key_of(std::string_view path) const {
  return key_below(output, path);
}

FixCatalogue add_catalogue_places(Places& places, const DatFile& dat,
                                  std::string_view output_directory, std::string_view folder) {
  FixCatalogue catalogue;
  // The result points to `dat`, and its counts are keyed by views of the game names, so `dat` must
  // outlive it.
  catalogue.dat = &dat;
  catalogue.key_prefix = key_below(output_directory, folder);
  if (!catalogue.key_prefix.empty()) {
    catalogue.key_prefix += '/';
    add_folders(places.folders, catalogue.key_prefix);
  }
  // Distinct names are counted over the whole catalogue first, because the places below depend on
  // the totals. Games of the same name count as one, and a rom name listed twice counts once.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> names;
  for (const Game& game : dat.game)
    for (const Rom& rom : game.rom) names[game.name].insert(rom.name);
  for (const auto& [game, roms] : names) catalogue.game_rom_names[game] = roms.size();
  for (const Game& game : dat.game) {
    const bool own_folder = names[game.name].size() >= 2;
    if (own_folder && !platform::is_confined_name(game.name)) continue;
    const std::string game_folder =
        own_folder ? platform::join_path(folder, game.name) : std::string(folder);
    for (const Rom& rom : game.rom) {
      if (!platform::is_confined_name(rom.name)) continue;
      const std::string key =
          key_below(output_directory, platform::join_path(game_folder, rom.name));
      // The key is created even if the rom's SHA-1 cannot be decoded: reason_for takes an empty
      // list as a place it cannot judge. Roms that share a place each add their digest, and a
      // match with one is enough.
      std::vector<Sha1Digest>& digests = places.digests[key];
      if (auto digest = decode_sha1_text(rom.sha1)) digests.push_back(*digest);
      add_folders(places.folders, key);
    }
  }
  return catalogue;
}

std::expected<void, IoError> clean_entry(FixContext& context, std::string_view path,
                                         std::string_view reason) {
  // clean_directory must be set, and `path` must begin with the output folder as the context
  // spells it, since that prefix is cut off by length alone.
  const std::string& clean_directory = *context.options.clean_directory;
  const std::size_t prefix = platform::join_path(context.output, "x").size() - 1;
  const std::string base = platform::join_path(clean_directory, path.substr(prefix));
  const auto status = platform::file_status(path);
  // A link counts as neither, so it is renamed as a link and recorded without size or digest.
  const bool is_folder =
      status && status->type == platform::FileType::Directory && !status->is_link;
  const bool is_file = status && status->type == platform::FileType::Regular && !status->is_link;
  int n = 1;
  // The dry run looks for the first free name but creates nothing. A folder keeps its own name, as
  // a real run merges it into one that exists.
  if (context.options.dry_run) {
    while (!is_folder && platform::entry_identity(numbered_name(base, n))) ++n;
    std::string line = "Clean ";
    line += platform::quote_path(path);
    line += " to ";
    line += platform::quote_path(numbered_name(base, n));
    line += '\n';
    context.out.write(line);
    return {};
  }
  if (const auto parent = platform::parent_directory(base); parent && !parent->empty())
    if (auto created = platform::create_directory_all(*parent); !created) return created;
  if (is_folder) {
    // Empty by now: made in the clean folder, then removed here.
    if (auto created = platform::create_directory_all(base); !created) return created;
    return platform::remove_empty_directory(path);
  }
  // Read before the move, so that a file that cannot be read stays where it is and a copy to
  // another volume has a digest to be checked against.
  std::optional<FileDigests> digests;
  if (is_file) {
    auto read = context.digest(path, true);
    if (!read) return std::unexpected(read.error());
    digests = *read;
  }
  std::string target;
  for (;; ++n) {
    target = numbered_name(base, n);
    auto renamed = platform::rename_new(path, target);
    if (renamed) break;
    if (renamed.error().kind() == ErrorKind::AlreadyExists) continue;
    // Without digests there is nothing for move_across to verify, so for such an entry the volume
    // error is final.
    if (renamed.error().kind() != ErrorKind::CrossesDevices || !digests) return renamed;
    // A rename that failed over the volume does not tell whether the name is free, so this is
    // asked before a whole file is copied.
    if (platform::entry_identity(target)) continue;
    auto moved = move_across(context, path, target, digests->rule);
    if (!moved) return std::unexpected(moved.error());
    // The source changed and was left, so nothing is recorded and the clean goes on.
    if (!*moved) return {};
    break;
  }
  context.touched(path);
  context.touched(target);

  std::string line = "{\"path\": ";
  append_json_text(line, path);
  line += ", \"moved_to\": ";
  append_json_text(line, target);
  line += ", \"size\": ";
  line += digests ? std::to_string(digests->size) : std::string("null");
  line += ", \"sha1\": ";
  if (digests) {
    line += '"';
    line += digest_hex(digests->whole);
    line += '"';
  } else {
    line += "null";
  }
  line += ", \"time\": \"";
  line += utc_text(platform::wall_clock_now_ns());
  line += '"';
  line += ", \"reason\": ";
  append_json_string(line, reason);
  line += "}\n";
  const std::string record = platform::join_path(clean_directory, kCleanRecord);
  // Appended only after the move, so a line tells of a file that has left. If this fails, the
  // clean ends with the file already moved.
  if (auto appended = platform::append_to_file(record, line); !appended) return appended;
  context.record_written = true;
  return {};
}

std::expected<void, IoError> clean_output(FixContext& context) {
  Clean clean{context, {}, {}};
  for (const FixCatalogue& catalogue : context.catalogues) {
    // A catalogue gets its slot even when its index cannot be built, because reason_for pairs
    // indexes[i] with context.catalogues[i].
    auto& index = clean.indexes.emplace_back();
    if (auto built = build_catalogue_index(*catalogue.dat)) index.emplace(std::move(*built));
  }
  for (const std::string& key : context.placed) {
    add_folders(clean.placed_folders, key);
  }
  // A dry run creates no output folder: what does not exist holds nothing to clean.
  if (context.options.dry_run && !platform::is_directory(context.output)) return {};
  if (auto done = clean.folder(std::string(context.output)); !done)
    return std::unexpected(done.error());
  if (context.options.dry_run) return {};
  if (context.record_written) {
    const std::string record = platform::join_path(*context.options.clean_directory, kCleanRecord);
    if (auto flushed = platform::flush_file(record); !flushed) return flushed;
  }
  return context.flush_touched();
}

namespace {

// The path's components, "." dropped and ".." taken back, for comparing spellings.
std::vector<std::string> components(std::string_view absolute) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    std::size_t end = start;
    while (end < absolute.size() && !platform::is_separator(absolute[end])) ++end;
    std::string part(absolute.substr(start, end - start));
    if (platform::paths_are_wtf8())
      for (char& c : part) c = ascii::to_lower(c);
    // Worked out by spelling alone: "/a/./b/../c" gives "a" and "c", and a ".." at the top is
    // ignored. Links are left to the identity check in is_same_or_inside.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  return parts;
}

bool is_same_or_inside(std::string_view path, std::string_view folder) {
  auto absolute_path = platform::absolute_path(path);
  auto absolute_folder = platform::absolute_path(folder);
  if (!absolute_path || !absolute_folder) return false;
  const std::vector<std::string> inner = components(*absolute_path);
  const std::vector<std::string> outer = components(*absolute_folder);
  // Whole components are compared, so "/roms2" is not inside "/roms". The size test keeps
  // std::equal from reading past the end of `inner`.
  if (outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin()))
    return true;
  // Another spelling of the same folder (a link on the way): by identity, for each of
  // the path's folders that exists.
  const std::optional<platform::FileId> folder_id = platform::file_identity(folder);
  // An empty identity must not reach the loop, where it would equal that of a path that has none.
  if (!folder_id) return false;
  std::string_view prefix = *absolute_path;
  while (!prefix.empty()) {
    if (platform::file_identity(prefix) == folder_id) return true;
    const auto parent = platform::parent_directory(prefix);
    // The prefix has to get shorter each time, or the loop would not end at a root that is its own
    // parent.
    if (!parent || parent->size() >= prefix.size()) break;
    prefix = *parent;
  }
  return false;
}

}  // namespace

std::optional<std::string> clean_directory_refusal(
    std::string_view clean_directory, std::string_view input_directory,
    std::string_view output_directory, const std::optional<std::string>& catalogue_folder) {
  const std::string quoted = platform::quote_path(clean_directory);
  if (is_same_or_inside(clean_directory, input_directory))
    return std::string("The -clean folder ")
        .append(quoted)
        .append(" is the input folder or inside it.");
  // Inside the output folder, the walk could come upon the very files it had moved.
  if (is_same_or_inside(clean_directory, output_directory))
    return std::string("The -clean folder ")
        .append(quoted)
        .append(" is the output folder or inside it.");
  // Its records would be searched as catalogues by the next run.
  if (catalogue_folder && is_same_or_inside(clean_directory, *catalogue_folder))
    return std::string("The -clean folder ")
        .append(quoted)
        .append(" is the -dats folder or inside it.");
  return std::nullopt;
}

}  // namespace romaudit
