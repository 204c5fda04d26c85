#pragma once
// The catalogue reader of the collection mode: it takes catalogues as collectors keep
// them, tells their kind by their content, and reads them into the same records as the
// strict DAT reader (src/lib/input/dat/mod.hpp), which `-dat` keeps using unchanged.
//
// Kinds:
// - XML: a root whose `game` or `machine` children are the games (Logiqx datafiles,
//   machine lists), with `rom` and `disk` items and a `header` giving the name and, in
//   its `clrmamepro` element's `header` attribute, the declared header rule; software
//   lists (`softwarelist`, or `softwarelists` holding several), each `software` a game
//   whose roms come from its `part`/`dataarea` and disks from its `part`/`diskarea`.
//   Other elements and attributes are passed over.
// - ClrMamePro text: `clrmamepro ( ... )` (name, header) and `game ( ... )`,
//   `machine ( ... )` or `resource ( ... )` blocks of `key value` pairs and nested
//   `rom ( ... )` / `disk ( ... )` blocks. A value is a bare word (up to white space) or
//   a double-quoted text on one line; line layout means nothing; unknown keys (and
//   blocks) are passed over; a CRC may carry `0x`; `flags nodump` (or `status`, or a bare
//   `nodump`) marks a nodump rom.
//
// Encodings: XML in UTF-8 (with or without a byte order mark), UTF-16 with a byte order
// mark, or declared ISO-8859-1 or windows-1252 (both decoded as windows-1252, as web
// browsers do: the declaration almost always means that code page); any other declared
// encoding is an error. A byte order mark wins over a declaration of one of these.
// ClrMamePro text is taken as UTF-8 when it is valid UTF-8, else as windows-1252.
//
// Items are read leniently but exactly: a game or rom without a name (a software list's
// fill and reload markers) is left out; an absent or empty digest is absent; a digest,
// size or CRC that is present but malformed is an error, never silently dropped. Every
// record text is valid UTF-8 and lives in the DatFile's arena.
//
// Hostile input: no recursion on the input's nesting (fixed record levels, a counter
// for skipped content), memory bounded by a small multiple of the input's size, and a
// failed allocation is returned as an error.
#include <expected>
#include <string>
#include <string_view>

#include "src/lib/input/dat/mod.hpp"

namespace romaudit {

struct CatalogueError {
  // One line, for `Warning: "<path>": <reason>`: what is wrong, and where when the
  // input says (a line number, or the XML parser's position).
  std::string reason;

  std::string debug() const { return reason; }
};

// Reads a catalogue of any of the kinds above from the bytes of its file.
std::expected<DatFile, CatalogueError> read_catalogue_text(std::string_view bytes);

}  // namespace romaudit
