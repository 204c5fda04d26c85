#pragma once
// The collection run: every input unit digested once and matched against each of a
// collection's catalogues, with the sectioned text report, the version-2 JSON report,
// a fixdat per catalogue and a copy folder per catalogue.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/collection/catalogues.hpp"
#include "src/lib/input/dat/mod.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/mod.hpp"
#include "src/lib/output.hpp"
#include "src/lib/progress_observer.hpp"
#include "src/lib/report/report.hpp"

namespace romaudit {

// One catalogue that was read, with its results once matched.
struct Catalogue {
  CatalogueSource source;
  DatFile dat;
  // Its index when it was built as the catalogue was read (until it is matched).
  std::optional<std::expected<CatalogueIndex, DigestTextError>> index;
  std::optional<Verification> verification;  // refers into dat and the run's files

  // Its header's name, else its file name.
  std::string_view name() const {
    return dat.header_name.empty() ? std::string_view(source.file_name) : dat.header_name;
  }
};

struct CollectionInputs {
  std::vector<Catalogue> catalogues;  // those read, in catalogue order
  std::vector<FileEntry> files;
  std::vector<Unreadable> unreadable;  // files and folders left out of the scan
  // "Warning: " lines, in the order they are told: what the search could not look
  // into, then each catalogue that could not be read or used.
  std::vector<std::string> warnings;
  // The files that matched no catalogue, in scan order (set by match_collection).
  std::vector<const FileEntry*> unmatched;
};

// Reads every catalogue found and scans the input once; with scan threads, the
// catalogues are read on threads of their own while the files are digested. The
// catalogues that cannot be read are left out with a warning. Only the scan's failure
// (the input folder itself) is an error. The observer, on this thread, is told of the
// catalogue stage and the scan.
std::expected<CollectionInputs, IoError> load_collection(FoundCatalogues found,
                                                         std::string_view input_directory,
                                                         ProgressObserver* observer,
                                                         const ScanOptions& options);

// Gives every entry the extra digests wanted (the CRC-32 and MD5 a catalogue read while
// the scan ran may ask for late): the units of the listing, which gave the entries in
// its order, whose entries lack them are digested again, the cache standing in where
// its record holds them and keeping what is read. An entry whose digest changed
// meanwhile keeps what it had, without them.
std::expected<void, IoError> add_missing_extra_digests(std::vector<FileEntry>& files,
                                                       const Listing& listing, ExtraDigests wanted,
                                                       bool archives, DigestStore* cache);

// Matches every file against every catalogue. A catalogue whose digests do not decode
// is left out with a warning, as one that cannot be parsed.
void match_collection(CollectionInputs& inputs);

// The text report: a section per catalogue that matched anything, then the files that
// matched no catalogue and the summary over all of them.
void print_collection_report(const CollectionInputs& inputs, OutputBuffer& out);
std::string render_collection_report(const CollectionInputs& inputs);

struct CollectionJsonContext {
  std::string_view program_version;
  std::string_view input_path;
  std::vector<ReportOption> options;
};

// The JSON report, format version 2 (docs/report-json.md).
void render_collection_json(const CollectionInputs& inputs, const CollectionJsonContext& context,
                            std::string& out);

// Where each catalogue's fixdat goes below the folder: its relative folders and its
// file name; nothing when that name can be no file's here.
std::optional<std::string> fixdat_path(std::string_view folder, const CatalogueSource& source);

// Whether anything of the catalogue is missing (a game not complete).
bool misses_something(const ReportSource& source);

// Each matched catalogue's copy folder below the output folder, in catalogue order
// (empty for a catalogue that matched nothing): its relative folders, then its name as
// a single safe folder name, its file name when the name cannot be one or when two
// catalogues would share a folder.
std::vector<std::string> output_folders(const CollectionInputs& inputs,
                                        std::string_view output_directory);

}  // namespace romaudit
