#pragma once
// The parts of the catalogue reader: the encodings (encoding.cpp), the records both
// kinds build (records.cpp), and one reader per kind (xml_reader.cpp, cmpro.cpp).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/input/catalogue/catalogue.hpp"
#include "src/lib/input/dat/mod.hpp"

namespace romaudit::catalogue {

// A UTF-8 byte order mark, if bytes start with one, is dropped; a UTF-16 one (either
// order) makes the rest be decoded into storage. Returns the text, which views bytes or
// storage, and whether a byte order mark said what it is.
struct Decoded {
  std::string_view text;
  bool by_mark = false;
};
std::expected<Decoded, CatalogueError> decode_by_mark(std::string_view bytes, std::string& storage);

// An XML document as UTF-8, its declaration (if any) saying so: text as it is when it is
// UTF-8 already, else decoded (or its declaration rewritten) into storage.
std::expected<std::string_view, CatalogueError> xml_as_utf8(Decoded decoded, std::string& storage);

// Text that is not valid UTF-8, decoded from windows-1252 into storage.
std::string_view text_as_utf8(Decoded decoded, std::string& storage);

// Appends bytes taken as windows-1252 to out as UTF-8.
void append_windows_1252(std::string& out, std::string_view bytes);

// An item's texts as a reader met them: views that last at least until the item is
// added. Empty means absent.
struct ItemTexts {
  std::string_view name;
  std::string_view size;
  std::string_view crc;
  std::string_view md5;
  std::string_view sha1;
  DumpStatus status = DumpStatus::Good;

  // Keeps the value of a field of the item by its key, in any case (`status`, or
  // `flags` as the text format names it, for the dump status); others are passed over.
  void set(std::string_view key, std::string_view value);
};

// `nodump` and `baddump`, in any case; anything else is a good dump.
DumpStatus parse_status(std::string_view text);

// The records being built: one game at a time, its roms and disks gathered in reused
// vectors and copied out at their exact count. Texts are stored in the arena as they
// are set, so that readers may pass views that last one parser event.
class Records {
 public:
  void begin_game();
  void set_name(std::string_view text) { game_.name = texts_.store(text); }
  void set_description(std::string_view text);
  void set_cloneof(std::string_view text) { game_.cloneof = texts_.store(text); }
  void set_romof(std::string_view text) { game_.romof = texts_.store(text); }
  // Checks and adds the current game's item; one without a name is left out.
  std::expected<void, CatalogueError> add_rom(const ItemTexts& item);
  std::expected<void, CatalogueError> add_disk(const ItemTexts& item);
  // The current game joins the catalogue when it has a name.
  void end_game();

  void set_header_name(std::string_view text) { dat_.header_name = texts_.store(text); }
  void set_declared_header(std::string_view text) { dat_.declared_header = texts_.store(text); }
  bool has_header_name() const { return !dat_.header_name.empty(); }
  bool has_declared_header() const { return !dat_.declared_header.empty(); }

  DatFile finish();

 private:
  CatalogueError item_error(std::string_view kind, const ItemTexts& item, std::string_view field,
                            std::string_view value, std::string_view expected) const;

  DatFile dat_;
  TextArena texts_;
  Game game_;
  std::vector<Rom> roms_;
  std::vector<Disk> disks_;
  std::string kept_scratch_;
};

std::expected<DatFile, CatalogueError> read_xml_catalogue(std::string_view utf8);
std::expected<DatFile, CatalogueError> read_cmpro_catalogue(std::string_view utf8);

}  // namespace romaudit::catalogue
