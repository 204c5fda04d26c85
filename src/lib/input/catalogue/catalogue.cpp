// The catalogue's kind, told by its first character once decoded: markup is XML,
// anything else is taken for ClrMamePro text.
#include "src/lib/input/catalogue/catalogue.hpp"

#include <new>
#include <string>

#include "src/core/io_error.hpp"
#include "src/lib/input/catalogue/impl.hpp"

namespace romaudit {

std::expected<DatFile, CatalogueError> read_catalogue_text(std::string_view bytes) {
  try {
    std::string storage;
    auto decoded = catalogue::decode_by_mark(bytes, storage);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const std::string_view text = decoded->text;
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
      return std::unexpected(CatalogueError{"the file is empty"});
    if (text[first] == '<') {
      auto utf8 = catalogue::xml_as_utf8(*decoded, storage);
      if (!utf8) return std::unexpected(std::move(utf8.error()));
      return catalogue::read_xml_catalogue(*utf8);
    }
    return catalogue::read_cmpro_catalogue(catalogue::text_as_utf8(*decoded, storage));
  } catch (const std::bad_alloc&) {
    return std::unexpected(CatalogueError{IoError::from_kind(ErrorKind::OutOfMemory).display()});
  }
}

}  // namespace romaudit
