/*
 * Finds the catalogues at a path and later reads one of them into a parsed DatFile.
 * find_catalogues takes a folder, a lone catalogue or a zip, and turns each hit into a
 * CatalogueSource: a plain file's path, or a zip's path with a member index. Zips are opened there
 * just to list their members; read_catalogue opens the zip again and looks the member up by that
 * index. Failure at the given path itself ends the search with an error, while trouble further
 * down becomes a warning and the search goes on.
 */
#include "src/lib/collection/catalogues.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

#include "src/core/ascii.hpp"
#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/file_source.hpp"
#include "src/lib/output.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

bool ends_with_folded(std::string_view name, std::string_view suffix) {
  // Refused before the subtraction below, which would wrap for a name shorter than the suffix.
  if (name.size() < suffix.size()) return false;
  return ascii::equals_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
}

bool is_zip_name(std::string_view name) {
  return ends_with_folded(name, ".zip");
}

IoError damaged(std::string_view reason) {
  return IoError::with_message(ErrorKind::InvalidData, std::string(reason));
}

// The zip open, with its members; a damaged structure as an InvalidData error.
struct OpenZip {
  // Kept beside the archive because walk needs the source again to read members.
  archive::FileSource source;
  std::unique_ptr<archive::Archive> archive;
};

std::expected<OpenZip, IoError> open_zip_file(std::string_view path) {
  auto source = archive::FileSource::open(path);
  if (!source) return std::unexpected(source.error());
  auto opened = archive::open_zip(*source);
  if (!opened) {
    // Damage and I/O failures arrive as alternatives of one variant; folding both into IoError
    // gives callers a single error type.
    if (const auto* damage = std::get_if<archive::Damage>(&opened.error()))
      return std::unexpected(damaged(damage->reason));
    return std::unexpected(std::get<IoError>(opened.error()));
  }
  return OpenZip{std::move(*source), std::move(*opened)};
}

// Splits a member's name into its folders and its own name; nothing when a folder
// could not be one below the searched path (empty, ".", ".." or not confined).
void add_zip_members(const archive::Archive& zip, std::string_view path, std::string_view relative,
                     const std::vector<std::string>& folders, std::vector<CatalogueSource>& out) {
  const std::string_view zip_name = platform::file_name(path);
  std::vector<std::string> zip_folders = folders;
  // The 4 is the length of ".zip": "set.zip" adds the folder "set". The relative path below keeps
  // the full zip name.
  zip_folders.emplace_back(zip_name.substr(0, zip_name.size() - 4));
  const std::vector<archive::Member>& members = zip.members();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const archive::Member& member = members[i];
    if (member.is_directory || member.is_symlink || !is_catalogue_name(member.name)) continue;
    CatalogueSource source;
    source.path = std::string(path);
    // The position in the zip's full member list, not among the catalogues, since read_member
    // indexes that list again.
    source.member = i;
    source.shown_path = std::string(path) + "/" + member.name;
    source.relative = std::string(relative) + "/" + member.name;
    source.folders = zip_folders;
    std::string_view rest = member.name;
    // Each turn cuts one folder off the front, before the test, so a dropped part still advances.
    // With "a/../b/x.dat" in set.zip the folders become set, a, b and the file name x.dat: ".." is
    // left out and does not cancel "a".
    for (std::size_t cut; (cut = rest.find('/')) != std::string_view::npos;) {
      const std::string_view part = rest.substr(0, cut);
      rest.remove_prefix(cut + 1);
      // A folder no path may take is dropped: the catalogue then sits one level up.
      if (part.empty() || part == "." || part == ".." || !platform::is_confined_name(part))
        continue;
      source.folders.emplace_back(part);
    }
    source.file_name = std::string(rest);
    source.size = member.size;
    out.push_back(std::move(source));
  }
}

std::string warning_for(std::string_view path, const IoError& error) {
  return warning_line(path, error.display());
}

}  // namespace

bool is_catalogue_name(std::string_view name) {
  return ends_with_folded(name, ".dat") || ends_with_folded(name, ".xml");
}

std::expected<FoundCatalogues, IoError> find_catalogues(std::string_view path) {
  auto top = platform::file_status(path);
  if (!top) return std::unexpected(top.error());
  FoundCatalogues found;
  if (top->type != platform::FileType::Directory) {
    // One file: a zip of catalogues when its first bytes say so, else a catalogue.
    std::array<std::byte, 64> head{};
    // Stays 0 when the file cannot be opened or read; no error is raised at this point, and sniff
    // is handed an empty span.
    std::size_t got = 0;
    if (auto file = platform::File::open_read(path)) {
      if (auto read = file->read_full(head)) got = *read;
    }
    const std::string_view name = platform::file_name(path);
    if (archive::sniff(std::span(head).first(got)) == archive::Format::Zip) {
      auto zip = open_zip_file(path);
      // The zip is all that was asked for, so its failure is the caller's error; in a folder
      // search it is just a warning.
      if (!zip) return std::unexpected(zip.error());
      add_zip_members(*zip->archive, path, name, {}, found.catalogues);
      // A zip file named otherwise still counts as a folder named after it.
      if (!is_zip_name(name)) {
        for (CatalogueSource& source : found.catalogues) source.folders.back() = std::string(name);
      }
    } else {
      // Taken whatever its name ends in: the name filter applies to folder entries and zip
      // members.
      found.catalogues.push_back(CatalogueSource{std::string(path),
                                                 std::nullopt,
                                                 std::string(path),
                                                 std::string(name),
                                                 {},
                                                 std::string(name),
                                                 top->size});
    }
  } else {
    // Depth first; each folder's names are read whole before any is looked at, so only
    // one listing is open at a time.
    struct Folder {
      std::string path;
      std::string relative;  // "" for the searched folder itself
      std::vector<std::string> folders;
    };
    std::vector<Folder> pending{Folder{std::string(path), {}, {}}};
    // True until the searched folder has been listed, so that only its failure to open ends the
    // call.
    bool first = true;
    while (!pending.empty()) {
      Folder folder = std::move(pending.back());
      pending.pop_back();
      std::vector<std::string> names;
      auto listing = platform::DirectoryListing::open(folder.path);
      if (!listing) {
        if (first) return std::unexpected(listing.error());
        found.warnings.push_back(warning_for(folder.path, listing.error()));
        continue;
      }
      first = false;
      // next gives an error, an empty optional at the end, or a name. After an error the names
      // already read are still searched.
      for (;;) {
        auto name = listing->next();
        if (!name) {
          found.warnings.push_back(warning_for(folder.path, name.error()));
          break;
        }
        if (!*name) break;
        names.push_back(std::move(**name));
      }
      std::vector<Folder> below;
      for (const std::string& name : names) {
        std::string entry = platform::join_path(folder.path, name);
        std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
        auto status = platform::file_status(entry);
        if (!status) continue;  // a dangling link
        if (status->type == platform::FileType::Directory) {
          // Linked folders are not entered, so a link to a parent cannot make the search loop.
          // Linked regular files are still taken.
          if (status->is_link) continue;
          std::vector<std::string> folders = folder.folders;
          folders.push_back(name);
          below.push_back(Folder{std::move(entry), std::move(relative), std::move(folders)});
        } else if (status->type != platform::FileType::Regular) {
          continue;
        } else if (is_catalogue_name(name)) {
          // entry is copied twice, as the path to open and the path to show, whereas relative is
          // moved and must not be used afterwards.
          found.catalogues.push_back(CatalogueSource{
              entry, std::nullopt, entry, std::move(relative), folder.folders, name, status->size});
        } else if (is_zip_name(name)) {
          auto zip = open_zip_file(entry);
          if (!zip) {
            found.warnings.push_back(warning_for(entry, zip.error()));
            continue;
          }
          add_zip_members(*zip->archive, entry, relative, folder.folders, found.catalogues);
        }
      }
      // Popped from the back: the first subfolder is searched next.
      for (auto it = below.rbegin(); it != below.rend(); ++it) pending.push_back(std::move(*it));
    }
  }
  // Makes the order independent of how the system lists folders. Members with the same name in one
  // zip compare equal and keep their order in the zip.
  std::stable_sort(
      found.catalogues.begin(), found.catalogues.end(),
      [](const CatalogueSource& a, const CatalogueSource& b) { return a.relative < b.relative; });
  return found;
}

namespace {

// Collects one member's bytes, no more than it declares.
class MemberBytes final : public archive::Visitor {
 public:
  MemberBytes(std::size_t index, std::uint64_t size) : index_(index), size_(size) {}
  bool wants(std::size_t index) override { return index == index_; }
  void begin(std::size_t) override { bytes_.reserve(static_cast<std::size_t>(size_)); }
  void data(std::span<const std::byte> bytes) override {
    // A block that would pass the declared size is dropped whole: with size 10 and 8 bytes held, a
    // block of 4 sets the flag. The flag is never cleared, so take refuses the member even if
    // later blocks fit.
    if (bytes_.size() + bytes.size() > size_) {
      overflow_ = true;
      return;
    }
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void end(std::size_t, std::optional<archive::Damage> damage) override {
    done_ = true;
    if (damage) damage_ = std::move(damage->reason);
  }

  // Call once, after walk: success moves the bytes out. A member that walk never ended counts as
  // not found.
  std::expected<std::string, IoError> take() {
    if (!done_) return std::unexpected(damaged("member not found"));
    if (overflow_) return std::unexpected(damaged("member larger than it declares"));
    if (damage_) return std::unexpected(damaged(*damage_));
    return std::move(bytes_);
  }

 private:
  std::size_t index_;
  std::uint64_t size_;
  std::string bytes_;
  bool done_ = false;
  bool overflow_ = false;
  std::optional<std::string> damage_;
};

std::expected<std::string, IoError> read_member(const CatalogueSource& source) {
  auto zip = open_zip_file(source.path);
  if (!zip) return std::unexpected(zip.error());
  const std::vector<archive::Member>& members = zip->archive->members();
  // Needs a source with a member index; read_catalogue sends plain files elsewhere.
  const std::size_t index = *source.member;
  // The zip may have been replaced since it was listed, so the old index is checked against the
  // new list.
  if (index >= members.size()) return std::unexpected(damaged("member not found"));
  if (members[index].damage) return std::unexpected(damaged(*members[index].damage));
  // The limit comes from the list just read, not from the size stored in source.
  MemberBytes bytes(index, members[index].size);
  if (auto walked = zip->archive->walk(zip->source, bytes); !walked)
    return std::unexpected(walked.error());
  return bytes.take();
}

}  // namespace

namespace {

// The file's bytes in buffer (its first `return` bytes), read to the end whatever the
// size it had when listed.
std::expected<std::size_t, IoError> read_into(std::string_view path, std::string& buffer) {
  auto file = platform::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error());
  std::size_t have = 0;
  // One byte more than the size, so that the read that fills it tells of a grown file.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*size, SIZE_MAX - 1)) + 1;
  // A read that leaves room in the buffer has met the end of the file. For a size of 100 the
  // buffer is 101, and 100 bytes read ends the loop; had the file grown to 150, the 101 would
  // fill, the buffer double to 202, and the next read bring the last 49.
  for (;;) {
    try {
      // The buffer grows but never shrinks, so one buffer can serve many catalogues without
      // allocating each time.
      if (buffer.size() < want) buffer.resize(want);
    } catch (const std::bad_alloc&) {
      return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
      return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
    }
    auto got = file->read_full(
        std::as_writable_bytes(std::span(buffer.data() + have, buffer.size() - have)));
    if (!got) return std::unexpected(got.error());
    have += *got;
    if (have < buffer.size()) return have;
    want = buffer.size() * 2;
  }
}

}  // namespace

std::expected<DatFile, CatalogueError> read_catalogue(const CatalogueSource& source,
                                                      std::string& buffer) {
  if (!source.member) {
    auto got = read_into(source.path, buffer);
    if (!got) return std::unexpected(CatalogueError{got.error().display()});
    // The view stops at the count read, because the buffer may hold an earlier, longer catalogue's
    // bytes beyond it.
    return read_catalogue_text(std::string_view(buffer.data(), *got));
  }
  auto bytes = read_member(source);
  if (!bytes) return std::unexpected(CatalogueError{bytes.error().display()});
  return read_catalogue_text(*bytes);
}

}  // namespace romaudit
