#include "input/dat/mod.hpp"

namespace romaudit {

// Placeholders until the DAT reader and the index land.
std::string DatError::debug() const {
  return "Custom { field: \"unimplemented\" }";
}

std::expected<DatFile, DatError> read_dat_file(std::string_view) {
  return DatFile{};
}
std::expected<DatFile, DatError> parse_dat_text(std::string_view) {
  return DatFile{};
}

std::string DigestTextError::debug() const {
  return "OddLength";
}

std::expected<Sha1Digest, DigestTextError> decode_sha1_text(std::string_view) {
  return std::unexpected(DigestTextError{DigestTextError::OddLength{}});
}

const CatalogueEntry* CatalogueIndex::find(const Sha1Digest& digest) const {
  auto it = table_.find(digest);
  return it == table_.end() ? nullptr : &it->second;
}

std::expected<CatalogueIndex, DigestTextError> build_catalogue_index(const DatFile&) {
  return CatalogueIndex{};
}

}  // namespace romaudit
