#pragma once
// The catalogues of a collection run: found below one path (a catalogue file, a zip of
// catalogues, or a folder searched recursively) and read one by one.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/catalogue/catalogue.hpp"
#include "src/lib/input/dat/mod.hpp"

namespace romaudit {

// Where one catalogue is. Relative texts use '/' on every platform, so that the
// catalogue order is the same everywhere.
struct CatalogueSource {
  std::string path;  // the file to open: the catalogue itself or the zip holding it
  std::optional<std::size_t> member;  // its index in that zip
  // As the user sees it: the file's path, or the zip's path, "/" and the member's name.
  std::string shown_path;
  // Below the searched path: what orders the catalogues (a zip counts as a folder of
  // its own name).
  std::string relative;
  // The folders it sits in below the searched path, a zip's without ".zip": where its
  // fixdat and its copies go. Empty when it sits at the top.
  std::vector<std::string> folders;
  std::string file_name;   // its own name, a member's last component
  std::uint64_t size = 0;  // its bytes (a member's uncompressed), as listed
};

struct FoundCatalogues {
  std::vector<CatalogueSource> catalogues;  // in catalogue order
  // "Warning: " lines for folders and zips that could not be searched, in the order met.
  std::vector<std::string> warnings;
};

// A name that counts as a catalogue's: *.dat or *.xml, in any case.
bool is_catalogue_name(std::string_view name);

// Finds the catalogues below path. Only path itself failing is an error.
std::expected<FoundCatalogues, IoError> find_catalogues(std::string_view path);

// Reads and parses one catalogue, of any kind the collection mode's reader takes
// (src/lib/input/catalogue/catalogue.hpp); a file that cannot be read is an error of
// that kind too. Every catalogue of a collection run is read here.
// The file's bytes go through `buffer`, which keeps its storage for the next one: a
// reading thread then touches fresh memory only for a larger catalogue.
std::expected<DatFile, CatalogueError> read_catalogue(const CatalogueSource& source,
                                                      std::string& buffer);

}  // namespace romaudit
