#pragma once
// Fixing a collection: the copy's plan carried out as moves (-move), shown instead of
// done (-dry-run), and followed by moving every stray entry of the output folder into
// a folder of the user's (-clean). The scheme that keeps every byte whatever ends the
// run is docs/moving.md.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/mod.hpp"
#include "src/lib/output.hpp"
#include "src/lib/progress_observer.hpp"

namespace romaudit {

struct FixOptions {
  bool move = false;
  bool dry_run = false;
  // -clean's folder.
  std::optional<std::string> clean_directory;
  // What the run reads its catalogues from: -dat's file, or -dats' path and the files
  // found there. The clean leaves them where they are (a folder whole), so that the next
  // run finds them again.
  std::vector<std::string> catalogue_paths;
};

struct FixOutcome {
  std::expected<void, IoError> result;
  // "Warning: ..." lines, for standard error, in the order they arose.
  std::vector<std::string> warnings;
};

// Carries out (or, with dry_run, lists on `out`) the copy's steps as the options say;
// the catalogue and the scan's files come from `inputs`.
FixOutcome fix_collection(const Verification& verification, const Inputs& inputs,
                          std::string_view output_directory, const FixOptions& options,
                          OutputBuffer& out, ProgressObserver* observer = nullptr);

// One catalogue's part of a run over several: its results, and the folder its roms go
// to (empty: none of them).
struct FixTarget {
  const Verification* verification;
  const DatFile* dat;
  std::string directory;
};

// As fix_collection, over several catalogues whose folders lie in the output folder:
// one plan over all their places (a source several of them need is copied to all but
// the last and moved to the last), and one clean of the whole output folder.
FixOutcome fix_all(std::span<const FixTarget> targets, const std::vector<FileEntry>& files,
                   std::string_view output_directory, const FixOptions& options, OutputBuffer& out,
                   ProgressObserver* observer = nullptr);

// Why `clean_directory` may not be -clean's folder: it is the input or output folder or
// the -dats folder, or lies inside one (told by the paths and, where they exist, by
// identity); nothing when it may.
std::optional<std::string> clean_directory_refusal(
    std::string_view clean_directory, std::string_view input_directory,
    std::string_view output_directory,
    const std::optional<std::string>& catalogue_folder = std::nullopt);

}  // namespace romaudit
