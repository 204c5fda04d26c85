#pragma once
// What moving (move.cpp) and cleaning (clean.cpp) share: the run's context, the
// catalogue's places, digesting a file and moving an entry across volumes.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/copy/fix.hpp"
#include "src/lib/input/dat/mod.hpp"
#include "src/lib/input/sha1_digest.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

// The prefixes of the names the program leaves behind: a move between its two renames,
// a copy being written.
inline constexpr std::string_view kMovePrefix = ".romaudit-move-";
inline constexpr std::string_view kTemporaryPrefix = ".romaudit-";
inline constexpr std::string_view kCleanRecord = "romaudit-clean.json";

// Whether a name is one the program gives a temporary file: kTemporaryPrefix, 16
// lowercase hexadecimal digits and ".tmp", or kMovePrefix, the hash, '-', 16 digits and
// ".tmp".
bool is_program_temporary(std::string_view name, std::string_view prefix);
// The hash a move's temporary name carries: FNV-1a (64 bits) of the destination's name.
std::uint64_t name_hash(std::string_view name);
std::string hex16(std::uint64_t value);

// Where every rom of the catalogue belongs under the output folder, by key: the path
// below the output folder with '/' for every separator.
struct Places {
  std::unordered_map<std::string, std::vector<Sha1Digest>> digests;
  // Keys of the folders on the way to a place (game folders, a rom name's folder part).
  std::unordered_set<std::string> folders;
};

// One catalogue whose roms go to a folder of the output folder (the output folder
// itself for -dat), as the clean tells its strays.
struct FixCatalogue {
  const DatFile* dat = nullptr;
  // The key of its folder followed by '/', or empty for the output folder itself.
  std::string key_prefix;
  // Each game's count of distinct rom names (two or more: a folder of its own).
  std::unordered_map<std::string_view, std::size_t> game_rom_names;
};

// The entries the clean leaves where they are (FixOptions::catalogue_paths), told by
// identity so that another spelling, a hard link or a link to them counts.
struct KeptEntries {
  // The catalogue files, and a -dats folder (kept whole, not looked into).
  std::unordered_set<platform::FileId, platform::FileIdHash> entries;
  // The folders they lie in and every folder above, links resolved: a link to one of
  // them may be on the way to a catalogue, and stays; a real folder is looked into.
  std::unordered_set<platform::FileId, platform::FileIdHash> folders;

  static KeptEntries of(std::span<const std::string> paths);
  // Whether the entry with these attributes stays, not looked into.
  bool holds(const platform::FileStatus& status) const;
};

// A file's digest by the header rule and, when asked, of all its bytes.
struct FileDigests {
  Sha1Digest rule;
  Sha1Digest whole;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_ns;
};

struct FixContext {
  FixContext(std::string_view output_, const FixOptions& options_, OutputBuffer& out_,
             std::vector<std::string>& warnings_)
      : output(output_), options(options_), out(out_), warnings(warnings_) {}

  std::string_view output;
  const FixOptions& options;
  OutputBuffer& out;
  std::vector<std::string>& warnings;
  std::vector<FixCatalogue> catalogues;
  // The scan's digests of loose files by path, when the output folder is the input
  // folder (the clean need not read them again).
  std::unordered_map<std::string_view, const FileEntry*> scanned;
  Places places;
  // Keys of the places this run filled or found filled with their rom.
  std::unordered_set<std::string> placed;
  // Sources a dry run would move away.
  std::unordered_set<std::string_view> leaving;
  // Move temporaries the recovery could not finish, for the clean.
  std::unordered_set<std::string> unfinished;
  // With -clean: what is never moved into the clean folder.
  KeptEntries kept;
  // Folders whose entries changed, flushed before a removal relies on them.
  std::unordered_set<std::string> dirty;
  bool record_written = false;
  // The scan's piece: page-aligned and small enough to stay in a core's cache between
  // the read and the digest.
  static constexpr std::size_t kPieceSize = 256 * 1024;
  static constexpr std::align_val_t kPieceAlignment{4096};
  struct AlignedFree {
    void operator()(std::byte* p) const { ::operator delete(p, kPieceAlignment); }
  };
  std::unique_ptr<std::byte, AlignedFree> buffer;
  platform::Sha1 sha1, sha1_whole;

  std::string key_of(std::string_view path) const;
  void warn(std::string_view path, std::string_view reason);
  void touched(std::string_view path);
  std::expected<void, IoError> flush_touched();
  // Reads the file whole; `whole` is only filled when asked for; `sink` gets every piece.
  std::expected<FileDigests, IoError> digest(
      std::string_view path, bool whole,
      const std::function<std::expected<void, IoError>(std::span<const std::byte>)>* sink =
          nullptr);
};

// Adds the places of a catalogue whose roms go to `folder`, keyed below the output
// folder; returns what the clean needs of it.
FixCatalogue add_catalogue_places(Places& places, const DatFile& dat,
                                  std::string_view output_directory, std::string_view folder);

// Moves a file to a new name on another volume: the copy, checked against `verified`
// by the header rule, flushed and put in place without replacing anything, then the
// source removed (and its folder flushed) if its entry is still the file that was read.
// False when the source was left (it changed meanwhile: a warning says so).
std::expected<bool, IoError> move_across(FixContext& context, std::string_view source,
                                         std::string_view destination, const Sha1Digest& verified);

// Moves an entry of the output folder into the clean folder under its path below the
// output folder (another name when taken), and records it; in a dry run only says so.
std::expected<void, IoError> clean_entry(FixContext& context, std::string_view path,
                                         std::string_view reason);

// The clean of the whole output folder once every step has run.
std::expected<void, IoError> clean_output(FixContext& context);

}  // namespace romaudit
