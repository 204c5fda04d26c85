#include "src/lib/collection/collection.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "src/core/ascii.hpp"
#include "src/lib/output.hpp"
#include "src/lib/report/json.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// A catalogue as read; on the reading threads, its index too.
struct Read {
  std::expected<DatFile, CatalogueError> dat;
  std::optional<std::expected<CatalogueIndex, DigestTextError>> index;
};
using ReadResult = std::optional<Read>;

// The digests besides the SHA-1 the catalogue's roms are found by (kExtraCrc,
// kExtraMd5): a rom without a SHA-1 by its CRC-32, or lacking that, by its MD5.
unsigned extra_digests_needed(const DatFile& dat) {
  unsigned bits = 0;
  for (const Game& game : dat.game) {
    for (const Rom& rom : game.rom) {
      if (!rom.sha1.empty() || rom.status == DumpStatus::NoDump) continue;
      if (rom.has_crc) {
        bits |= kExtraCrc;
      } else if (!rom.md5().empty()) {
        bits |= kExtraMd5;
      }
    }
  }
  return bits;
}

// Each disk of a game becomes one of its roms, named `<disk>.chd` (a text of the
// catalogue's arena) and marked as a disk: expected in the game's place, found by the
// SHA-1 a CHD header records. Before any index refers into the roms.
void add_disk_roms(DatFile& dat) {
  for (Game& game : dat.game) {
    if (game.disk.empty()) continue;
    game.rom.reserve(game.rom.size() + game.disk.size());
    std::string name;
    for (const Disk& disk : game.disk) {
      name.assign(disk.name).append(".chd");
      Rom rom;
      rom.name = dat.texts.store(name);
      rom.sha1 = disk.sha1;
      rom.status = disk.status;
      rom.is_disk = true;
      game.rom.push_back(rom);
    }
  }
}

// Reads one catalogue as the collection run takes it.
std::expected<DatFile, CatalogueError> read_collection_catalogue(const CatalogueSource& source,
                                                                 std::string& buffer) {
  auto dat = read_catalogue(source, buffer);
  if (dat) add_disk_roms(*dat);
  return dat;
}

// Readers besides the scan's threads: parsing is fast, and more threads allocating at
// once only contend in the kernel's page faults, slowing the largest catalogue's read,
// which is what the run waits for.
constexpr std::size_t kMaxReaders = 4;

// Reads catalogues on threads of their own, each result in its slot.
class CatalogueReaders {
 public:
  CatalogueReaders(const std::vector<CatalogueSource>& sources, std::vector<ReadResult>& results,
                   std::atomic<unsigned>& extra_digests)
      : sources_(sources),
        results_(results),
        extra_digests_(extra_digests),
        order_(sources.size()) {
    // The largest first: the run waits for the last one read, and a large catalogue
    // taken late would be read alone while the other threads wait.
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&sources](std::size_t a, std::size_t b) {
      return sources[a].size > sources[b].size;
    });
  }
  CatalogueReaders(const CatalogueReaders&) = delete;
  CatalogueReaders& operator=(const CatalogueReaders&) = delete;
  ~CatalogueReaders() { join(); }

  void start(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the caller reads what is left
      }
    }
  }
  // Takes catalogues until none is left or the run gave up.
  void work() {
    std::string buffer;  // this thread's, for every catalogue it reads
    for (;;) {
      if (cancelled_.load(std::memory_order_relaxed)) break;
      const std::size_t next = next_.fetch_add(1, std::memory_order_relaxed);
      if (next >= sources_.size()) break;
      const std::size_t i = order_[next];
      try {
        Read read{read_collection_catalogue(sources_[i], buffer), std::nullopt};
        // Built here rather than one after the other once the scan is done: the index
        // refers into the records, which keep their places when moved.
        if (read.dat) {
          read.index.emplace(build_collection_index(*read.dat));
          // The scan's units taken from now on get them.
          extra_digests_.fetch_or(extra_digests_needed(*read.dat), std::memory_order_release);
        }
        results_[i].emplace(std::move(read));
      } catch (...) {
        // A failed allocation: rethrown on the caller's thread.
        std::lock_guard lock(mutex_);
        if (!exception_) exception_ = std::current_exception();
        cancelled_.store(true, std::memory_order_relaxed);
      }
      {
        std::lock_guard lock(mutex_);
        ++read_;
      }
      changed_.notify_all();
    }
  }
  std::size_t read() {
    std::lock_guard lock(mutex_);
    return read_;
  }
  // Until every catalogue is read, telling the observer of each change.
  void wait(ProgressObserver* observer) {
    work();  // the threads that could not be started
    std::unique_lock lock(mutex_);
    std::size_t shown = static_cast<std::size_t>(-1);
    for (;;) {
      const bool done = changed_.wait_for(lock, std::chrono::milliseconds(50), [&] {
        return read_ != shown || read_ == sources_.size() || exception_ != nullptr;
      });
      const std::size_t now = read_;
      if (observer && now != shown) {
        lock.unlock();
        observer->on_catalogues(now, sources_.size());
        lock.lock();
      }
      shown = now;
      if (done && (read_ == sources_.size() || exception_)) break;
    }
  }
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  void rethrow() {
    if (exception_) std::rethrow_exception(exception_);
  }

 private:
  const std::vector<CatalogueSource>& sources_;
  std::vector<ReadResult>& results_;
  std::atomic<unsigned>& extra_digests_;
  std::vector<std::size_t> order_;  // the catalogues in the order they are taken
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t read_ = 0;
  std::exception_ptr exception_;
};

// Passes the scan's progress on, and the catalogue stage with it, on the scan's thread.
class StageObserver final : public ProgressObserver {
 public:
  StageObserver(ProgressObserver& inner, CatalogueReaders& readers, std::size_t total)
      : inner_(inner), readers_(readers), total_(total) {}
  void on_listed(std::uint64_t files, std::uint64_t bytes) override {
    inner_.on_listed(files, bytes);
    tell();
  }
  void on_file_started(std::string_view path, std::uint64_t size) override {
    tell();
    inner_.on_file_started(path, size);
  }
  void on_bytes(std::uint64_t count) override {
    tell();
    inner_.on_bytes(count);
  }
  void on_file_finished() override {
    tell();
    inner_.on_file_finished();
  }

 private:
  void tell() {
    const std::size_t read = readers_.read();
    if (read == shown_) return;
    shown_ = read;
    inner_.on_catalogues(read, total_);
  }
  ProgressObserver& inner_;
  CatalogueReaders& readers_;
  std::size_t total_;
  std::size_t shown_ = static_cast<std::size_t>(-1);
};

// The unit an entry came from: its own path, or its archive's.
std::string_view unit_path(const FileEntry& file) {
  return file.member ? std::string_view(file.path).substr(0, file.member->archive_path_size)
                     : std::string_view(file.path);
}

std::string count_text(std::size_t n) {
  return std::to_string(n);
}

bool is_single_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (std::any_of(name.begin(), name.end(), [](char c) { return platform::is_separator(c); }))
    return false;
  return platform::is_confined_name(name);
}

std::string joined(std::string_view top, const std::vector<std::string>& folders) {
  std::string path(top);
  for (const std::string& folder : folders) path = platform::join_path(path, folder);
  return path;
}

template <typename Emit>
void emit_collection_report(const CollectionInputs& inputs, Emit&& emit) {
  std::size_t complete = 0;
  std::size_t matched_games = 0;
  std::size_t silent = 0;
  const std::function<void(std::string_view)> piece = [&emit](std::string_view text) {
    emit(text);
  };
  for (const Catalogue& catalogue : inputs.catalogues) {
    const Verification& verification = *catalogue.verification;
    const std::size_t games = verification.games().size();
    if (games == 0) {
      ++silent;
      continue;
    }
    std::string line = "=== ";
    line.append(catalogue.name()).append(" ===\n");
    emit(std::string_view(line));
    const std::size_t done = emit_matched_games(verification, piece);
    emit("Found " + count_text(done) + " complete games, " + count_text(games - done) +
         " incomplete games.\n\n");
    complete += done;
    matched_games += games;
  }
  if (silent > 0) emit("No file matched " + count_text(silent) + " catalogues.\n");
  const std::size_t unmatched = inputs.unmatched.size();
  if (unmatched > 0) {
    emit("--- Could not match " + count_text(unmatched) + " files ---\n");
    std::string line;
    for (const FileEntry* file : inputs.unmatched) {
      line = platform::quote_path(file->path);
      line += '\n';
      emit(std::string_view(line));
    }
  }
  emit(std::string_view("--- Summary ---\n"));
  emit("Found " + count_text(complete) + " complete games, " +
       count_text(matched_games - complete) + " incomplete games, and " + count_text(unmatched) +
       " unmatched files.\n");
}

void append_json_counts(std::string& out, const ReportCounts& counts) {
  out += "{\"complete\": " + count_text(counts.complete) +
         ", \"incomplete\": " + count_text(counts.incomplete) +
         ", \"missing\": " + count_text(counts.missing);
}

}  // namespace

std::expected<void, IoError> add_missing_extra_digests(std::vector<FileEntry>& files,
                                                       const Listing& listing, ExtraDigests wanted,
                                                       bool archives, DigestStore* cache) {
  // The collection rules' other digest is asked for from the start: only the CRC-32 and
  // MD5 can come late.
  if (!wanted.unstored()) return {};
  const auto lacks = [wanted](const FileEntry& file) {
    return !file.unreadable &&
           (!file.extra || (wanted.crc && !file.extra->crc) || (wanted.md5 && !file.extra->md5));
  };
  if (std::none_of(files.begin(), files.end(), lacks)) return {};
  auto digester = UnitDigester::create(archives);
  if (!digester) return std::unexpected(digester.error());
  std::vector<FileEntry> again;
  std::size_t unit = 0;  // the listing gave the entries in its order
  for (std::size_t i = 0; i < files.size();) {
    const std::string_view path = unit_path(files[i]);
    std::size_t end = i + 1;
    while (end < files.size() && unit_path(files[end]) == path) ++end;
    while (unit < listing.units.size() && listing.units[unit].path != path) ++unit;
    if (unit < listing.units.size() &&
        std::any_of(files.begin() + static_cast<std::ptrdiff_t>(i),
                    files.begin() + static_cast<std::ptrdiff_t>(end), lacks)) {
      again.clear();
      // A unit that cannot be read now keeps what the scan found.
      if (digester->digest(listing.units[unit], again, nullptr, cache, wanted)) {
        // Both in the unit's own order: walked side by side.
        std::size_t at = 0;
        for (std::size_t k = i; k < end; ++k) {
          while (at < again.size() && again[at].path != files[k].path) ++at;
          if (at == again.size()) break;
          if (again[at].digest == files[k].digest) files[k].extra = again[at].extra;
          ++at;
        }
      }
    }
    i = end;
  }
  return {};
}

std::expected<CollectionInputs, IoError> load_collection(FoundCatalogues found,
                                                         std::string_view input_directory,
                                                         ProgressObserver* observer,
                                                         const ScanOptions& options) {
  CollectionInputs inputs;
  inputs.warnings = std::move(found.warnings);
  const std::vector<CatalogueSource>& sources = found.catalogues;
  const std::size_t total = sources.size();
  std::vector<ReadResult> results(total);
  ScanOptions scan_options = options;
  scan_options.unreadable = &inputs.unreadable;
  // Every catalogue is matched by the collection header rules too.
  std::atomic<unsigned> extra_digests{kExtraAlternate};
  scan_options.extra_digests = &extra_digests;

  std::expected<std::vector<FileEntry>, IoError> files;
  Listing listing;
  if (options.threads == 0) {
    // One after the other on this thread, the catalogues first; each one's bytes
    // released once it is parsed, as they pile up for no other thread here.
    for (std::size_t i = 0; i < total; ++i) {
      if (observer) observer->on_catalogues(i, total);
      std::string buffer;
      results[i].emplace(Read{read_collection_catalogue(sources[i], buffer), std::nullopt});
      if (results[i]->dat) extra_digests.fetch_or(extra_digests_needed(*results[i]->dat));
    }
    if (observer) observer->on_catalogues(total, total);
    files = scan_input(input_directory, scan_options, observer, &listing);
  } else {
    CatalogueReaders readers(sources, results, extra_digests);
    readers.start(std::min({options.threads, total, kMaxReaders}));
    std::optional<StageObserver> stage;
    if (observer) stage.emplace(*observer, readers, total);
    std::exception_ptr scan_exception;
    try {
      files = scan_input(input_directory, scan_options, stage ? &*stage : nullptr, &listing);
    } catch (...) {
      scan_exception = std::current_exception();
    }
    if (files && !scan_exception) {
      readers.wait(observer);
    } else {
      readers.cancel();  // the run ends with the scan's failure: no more is read
    }
    readers.join();
    readers.rethrow();
    if (scan_exception) std::rethrow_exception(scan_exception);
  }
  if (!files) return std::unexpected(std::move(files.error()));
  inputs.files = std::move(*files);
  // Units the scan took before a catalogue asked for more digests are read again.
  if (auto redone = add_missing_extra_digests(inputs.files, listing, extra_digests_of(scan_options),
                                              options.archives, options.cache);
      !redone)
    return std::unexpected(std::move(redone.error()));

  for (std::size_t i = 0; i < total; ++i) {
    Read& read = *results[i];
    if (!read.dat) {
      inputs.warnings.push_back(warning_line(sources[i].shown_path, read.dat.error().reason));
      continue;
    }
    inputs.catalogues.push_back(
        Catalogue{sources[i], std::move(*read.dat), std::move(read.index), std::nullopt});
    results[i].reset();  // its memory goes now
  }
  return inputs;
}

namespace {

// The roms without a SHA-1, by the digest they are found by, and the disks, in catalogue
// order.
struct ExtraIndex {
  std::unordered_map<std::uint32_t, std::vector<CatalogueEntry>> by_crc;
  std::unordered_map<std::string, std::vector<CatalogueEntry>> by_md5;  // 16 raw bytes
  std::unordered_map<Sha1Digest, std::vector<CatalogueEntry>, Sha1DigestHash> disks;

  explicit ExtraIndex(const DatFile& dat) {
    for (const Game& game : dat.game) {
      for (const Rom& rom : game.rom) {
        if (rom.status == DumpStatus::NoDump) continue;
        if (rom.is_disk) {
          // A malformed digest was refused by the reader; an absent one finds nothing.
          if (auto digest = decode_sha1_text(rom.sha1))
            disks[*digest].push_back(CatalogueEntry{&rom, &game});
          continue;
        }
        if (!rom.sha1.empty()) continue;
        if (rom.has_crc) {
          by_crc[rom.crc_value].push_back(CatalogueEntry{&rom, &game});
        } else if (auto md5 = rom.md5_digest()) {
          by_md5[std::string(reinterpret_cast<const char*>(md5->bytes.data()), md5->bytes.size())]
              .push_back(CatalogueEntry{&rom, &game});
        }
      }
    }
  }
  bool empty() const { return by_crc.empty() && by_md5.empty() && disks.empty(); }

  // Adds the roms the file's extra digests find; whether there were any.
  bool match(const FileEntry& file, Verification& verification) const {
    bool found = false;
    if (file.alternate && file.alternate_chd) {
      if (auto it = disks.find(*file.alternate); it != disks.end()) {
        for (const CatalogueEntry& entry : it->second)
          verification.add_match(file, *entry.game, *entry.rom, RomStatus::By::ChdHeader);
        found = true;
      }
    }
    if (!file.extra) return found;
    const ExtraDigestValues& extra = *file.extra;
    const auto add = [&](const std::vector<CatalogueEntry>& entries, RomStatus::By by) {
      for (const CatalogueEntry& entry : entries) {
        if (entry.rom->has_size && entry.rom->size_value != extra.size) continue;
        verification.add_match(file, *entry.game, *entry.rom, by);
        found = true;
      }
    };
    if (extra.crc) {
      if (auto it = by_crc.find(*extra.crc); it != by_crc.end())
        add(it->second, RomStatus::By::Crc);
    }
    if (extra.md5) {
      const std::string key(reinterpret_cast<const char*>(extra.md5->data()), extra.md5->size());
      if (auto it = by_md5.find(key); it != by_md5.end()) add(it->second, RomStatus::By::Md5);
    }
    return found;
  }
};

}  // namespace

void match_collection(CollectionInputs& inputs) {
  std::vector<bool> matched(inputs.files.size(), false);
  std::vector<Catalogue> usable;
  usable.reserve(inputs.catalogues.size());
  for (Catalogue& catalogue : inputs.catalogues) {
    // Without reading threads, one index at a time: it lives only while this
    // catalogue is matched.
    auto index =
        catalogue.index ? std::move(*catalogue.index) : build_collection_index(catalogue.dat);
    catalogue.index.reset();
    if (!index) {
      inputs.warnings.push_back(warning_line(catalogue.source.shown_path, index.error().debug()));
      continue;
    }
    Verification verification;
    verification.check_archive_names();
    const ExtraIndex extra_index(catalogue.dat);
    std::vector<const CatalogueEntry*> found;
    for (std::size_t i = 0; i < inputs.files.size(); ++i) {
      const FileEntry& file = inputs.files[i];
      // A damaged member's digest is of the bytes that could be read: never a match.
      if (file.unreadable) continue;
      // A digest several roms share (a clone's roms, a BIOS) is found for each of them;
      // a file a header rule passes, by its digest with or without the header.
      index->find_every(file.digest, found);
      const bool digest_headerless = file.alternate && !file.alternate_headerless;
      for (const CatalogueEntry* entry : found)
        verification.add_match(file, *entry->game, *entry->rom, RomStatus::By::Sha1,
                               digest_headerless);
      if (!found.empty()) matched[i] = true;
      if (file.alternate && !file.alternate_chd) {
        index->find_every(*file.alternate, found);
        for (const CatalogueEntry* entry : found)
          verification.add_match(file, *entry->game, *entry->rom, RomStatus::By::Sha1,
                                 file.alternate_headerless);
        if (!found.empty()) matched[i] = true;
      }
      if (!extra_index.empty() && extra_index.match(file, verification)) matched[i] = true;
    }
    verification.finish(catalogue.dat);
    catalogue.verification.emplace(std::move(verification));
    usable.push_back(std::move(catalogue));
  }
  inputs.catalogues = std::move(usable);
  inputs.unmatched.clear();
  for (std::size_t i = 0; i < inputs.files.size(); ++i) {
    if (!matched[i]) inputs.unmatched.push_back(&inputs.files[i]);
  }
}

void print_collection_report(const CollectionInputs& inputs, OutputBuffer& out) {
  emit_collection_report(inputs, [&out](std::string_view text) { out.write(text); });
}

std::string render_collection_report(const CollectionInputs& inputs) {
  std::string text;
  emit_collection_report(inputs, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

void render_collection_json(const CollectionInputs& inputs, const CollectionJsonContext& context,
                            std::string& out) {
  std::size_t estimate = 1024;
  for (const Catalogue& catalogue : inputs.catalogues)
    estimate += 256 + catalogue.source.shown_path.size() + json_games_estimate(catalogue.dat);
  for (const FileEntry* file : inputs.unmatched) estimate += file->path.size() + 8;
  out.clear();
  out.reserve(estimate);

  append_json_head(out, 2, context.program_version, std::nullopt, context.input_path,
                   context.options);
  // The summary leads, as in version 1, but is known only once every catalogue is
  // rendered: its place is kept and filled in after.
  out += ",\n  \"summary\": ";
  const std::size_t summary_at = out.size();
  out += ",\n  \"catalogues\": [";
  ReportCounts totals;
  for (std::size_t c = 0; c < inputs.catalogues.size(); ++c) {
    const Catalogue& catalogue = inputs.catalogues[c];
    const ReportSource source(catalogue.dat, *catalogue.verification);
    const ReportCounts counts = count_games(source);
    totals.complete += counts.complete;
    totals.incomplete += counts.incomplete;
    totals.missing += counts.missing;
    out += c == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
    append_json_text(out, catalogue.name());
    out += ", \"path\": ";
    append_json_text(out, catalogue.source.shown_path);
    out += ", \"header_name\": ";
    if (catalogue.dat.header_name.empty()) {
      out += "null";
    } else {
      append_json_string(out, catalogue.dat.header_name);
    }
    out += ", \"declared_header\": ";
    if (catalogue.dat.declared_header.empty()) {
      out += "null";
    } else {
      append_json_string(out, catalogue.dat.declared_header);
    }
    out += ", \"summary\": ";
    append_json_counts(out, counts);
    out += "}, \"games\": ";
    append_json_games(out, source, "      ", {}, true);
    out += '}';
  }
  out += inputs.catalogues.empty() ? "]" : "\n  ]";
  std::string summary;
  append_json_counts(summary, totals);
  summary += ", \"unmatched\": " + count_text(inputs.unmatched.size()) + "}";
  out.insert(summary_at, summary);

  out += ",\n  \"unmatched\": [";
  for (std::size_t i = 0; i < inputs.unmatched.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    append_json_text(out, inputs.unmatched[i]->path);
  }
  out += inputs.unmatched.empty() ? "]" : "\n  ]";
  out += ",\n  \"unreadable\": [";
  for (std::size_t i = 0; i < inputs.unreadable.size(); ++i) {
    out += i == 0 ? "\n    {\"path\": " : ",\n    {\"path\": ";
    append_json_text(out, inputs.unreadable[i].path);
    out += ", \"error\": ";
    append_json_text(out, inputs.unreadable[i].error.display());
    out += '}';
  }
  out += inputs.unreadable.empty() ? "]\n}\n" : "\n  ]\n}\n";
}

std::optional<std::string> fixdat_path(std::string_view folder, const CatalogueSource& source) {
  // A zip member's name may be one no file here can take (a device name on Windows).
  if (!is_single_folder_name(source.file_name)) return std::nullopt;
  return platform::join_path(joined(folder, source.folders), source.file_name);
}

bool misses_something(const ReportSource& source) {
  return std::any_of(
      source.games().begin(), source.games().end(), [](const ReportSource::Entry& entry) {
        return entry.result == nullptr || entry.result->status() != GameStatus::Complete;
      });
}

std::vector<std::string> output_folders(const CollectionInputs& inputs,
                                        std::string_view output_directory) {
  const std::size_t count = inputs.catalogues.size();
  std::vector<std::string> folders(count);
  std::vector<std::string> parents(count);
  // Folders that differ only by case are one folder where names fold case.
  const auto key_of = [](std::string path) {
    for (char& c : path) c = ascii::to_lower(c);
    return path;
  };
  std::unordered_map<std::string, std::size_t> uses;
  for (std::size_t i = 0; i < count; ++i) {
    const Catalogue& catalogue = inputs.catalogues[i];
    if (catalogue.verification->games().empty()) continue;
    parents[i] = joined(output_directory, catalogue.source.folders);
    const std::string_view name = catalogue.name();
    folders[i] = platform::join_path(
        parents[i], is_single_folder_name(name) ? name : catalogue.source.file_name);
    ++uses[key_of(folders[i])];
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (folders[i].empty() || uses[key_of(folders[i])] < 2) continue;
    folders[i] = platform::join_path(parents[i], inputs.catalogues[i].source.file_name);
  }
  // As a game whose name would lead outside: left out without a word.
  for (std::size_t i = 0; i < count; ++i) {
    if (!folders[i].empty() && !is_single_folder_name(platform::file_name(folders[i])))
      folders[i].clear();
  }
  return folders;
}

}  // namespace romaudit
