// XML catalogues: parser events mapped onto games by the element's place. The record
// levels are fixed (at most a list of lists of software of parts of areas of items),
// so each open element's role sits in a small array; everything below them, and every
// element of no role, is passed over with a depth counter.
#include <array>
#include <cstdint>
#include <span>

#include "src/lib/input/catalogue/impl.hpp"
#include "xml/xml.hpp"

namespace romaudit::catalogue {

namespace {

enum class Role : std::uint8_t {
  Skip,         // passed over, with all it holds
  Games,        // a root whose `game` and `machine` children are games
  Lists,        // `softwarelists`
  List,         // `softwarelist`
  Header,       // the first `header`
  HeaderName,   // its first `name`
  Game,         // a game, machine or software
  Description,  // a game's first `description`
  Part,         // a software's `part`
  DataArea,     // a part's `dataarea`: roms
  DiskArea,     // a part's `diskarea`: disks
};

// Deeper than any role: elements there are passed over without a role of their own.
constexpr std::size_t kRoleLevels = 8;

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : parser_(text) {}

  std::expected<DatFile, CatalogueError> read() {
    xml::Event ev;
    for (;;) {
      if (!parser_.next(ev)) {
        return std::unexpected(CatalogueError{"XML: " + parser_.error().debug()});
      }
      switch (ev.type) {
        case xml::EventType::StartElement: {
          const Role role = depth_ == 0 ? root_role(ev.name.local) : child_role(ev);
          if (depth_ < kRoleLevels) roles_[depth_] = role;
          ++depth_;
          auto started = start(role, ev.attributes);
          if (!started) return std::unexpected(std::move(started.error()));
          break;
        }
        case xml::EventType::EndElement:
          --depth_;
          if (depth_ < kRoleLevels && roles_[depth_] == Role::Game) records_.end_game();
          // Nothing after the root's end tag is read.
          if (depth_ == 0) return records_.finish();
          break;
        case xml::EventType::Text:
          text(ev.text);
          break;
        case xml::EventType::EndDocument:
          // A well-formed document ends after its root: the parser has said so before.
          return std::unexpected(CatalogueError{"XML: the document ends inside its root"});
      }
    }
  }

 private:
  Role parent() const { return depth_ - 1 < kRoleLevels ? roles_[depth_ - 1] : Role::Skip; }

  static Role root_role(std::string_view name) {
    if (name == "softwarelists") return Role::Lists;
    if (name == "softwarelist") return Role::List;
    return Role::Games;
  }

  Role child_role(const xml::Event& ev) {
    const std::string_view name = ev.name.local;
    switch (parent()) {
      case Role::Games:
        if (name == "game" || name == "machine") return Role::Game;
        if (name == "header" && !header_seen_) {
          header_seen_ = true;
          return Role::Header;
        }
        return Role::Skip;
      case Role::Lists:
        return name == "softwarelist" ? Role::List : Role::Skip;
      case Role::List:
        return name == "software" ? Role::Game : Role::Skip;
      case Role::Header:
        if (name == "name" && !records_.has_header_name()) return Role::HeaderName;
        if (name == "clrmamepro" && !records_.has_declared_header()) {
          for (const auto& attribute : ev.attributes)
            if (attribute.name.local == "header") records_.set_declared_header(attribute.value);
        }
        return Role::Skip;
      case Role::Game:
        if (name == "description" && !description_seen_) {
          description_seen_ = true;
          return Role::Description;
        }
        if (name == "part") return Role::Part;
        if (name == "rom") item_kind_ = Item::Rom;
        if (name == "disk") item_kind_ = Item::Disk;
        return Role::Skip;
      case Role::Part:
        if (name == "dataarea") return Role::DataArea;
        if (name == "diskarea") return Role::DiskArea;
        return Role::Skip;
      case Role::DataArea:
        if (name == "rom") item_kind_ = Item::Rom;
        return Role::Skip;
      case Role::DiskArea:
        if (name == "disk") item_kind_ = Item::Disk;
        return Role::Skip;
      default:
        return Role::Skip;
    }
  }

  // What an element's start tag gives: a game's names, a list's name, an item. The
  // attribute views last until the parser is asked for more.
  std::expected<void, CatalogueError> start(Role role, std::span<const xml::Attribute> attributes) {
    if (role == Role::List && !records_.has_header_name()) {
      for (const auto& attribute : attributes)
        if (attribute.name.local == "name") records_.set_header_name(attribute.value);
    } else if (role == Role::Game) {
      records_.begin_game();
      description_seen_ = false;
      for (const auto& attribute : attributes) {
        const std::string_view key = attribute.name.local;
        if (key == "name") {
          records_.set_name(attribute.value);
        } else if (key == "cloneof") {
          records_.set_cloneof(attribute.value);
        } else if (key == "romof") {
          records_.set_romof(attribute.value);
        }
      }
    }
    if (item_kind_ == Item::None) return {};
    const Item kind = item_kind_;
    item_kind_ = Item::None;
    ItemTexts item;
    for (const auto& attribute : attributes) item.set(attribute.name.local, attribute.value);
    return kind == Item::Rom ? records_.add_rom(item) : records_.add_disk(item);
  }

  void text(std::string_view value) {
    if (depth_ == 0 || depth_ - 1 >= kRoleLevels) return;
    // The parser joins a run of text into one event; text after markup inside the
    // element is passed over.
    const Role role = roles_[depth_ - 1];
    if (role == Role::HeaderName && !records_.has_header_name()) {
      records_.set_header_name(value);
    } else if (role == Role::Description) {
      records_.set_description(value);
      roles_[depth_ - 1] = Role::Skip;
    }
  }

  enum class Item : std::uint8_t { None, Rom, Disk };

  xml::Parser parser_;
  Records records_;
  std::array<Role, kRoleLevels> roles_{};
  std::uint64_t depth_ = 0;  // open elements
  Item item_kind_ = Item::None;
  bool header_seen_ = false;
  bool description_seen_ = false;
};

}  // namespace

std::expected<DatFile, CatalogueError> read_xml_catalogue(std::string_view utf8) {
  XmlReader reader(utf8);
  return reader.read();
}

}  // namespace romaudit::catalogue
