/*
 * Gives the tests their raw material: scratch folders, files that refuse reading, disk helpers,
 * and catalogues, digests and zips built in memory. The folder classes and Unreadable set things
 * up in a constructor or in make() and undo them in their destructors, so the order in which a
 * test declares them matters. The text and zip builders only return strings; a test puts them on
 * disk with write_file and can compare the outcome through tree or names_in. Paths are passed
 * around as UTF-8 strings and turned into filesystem paths at the point of use.
 */
#include "tests/support/support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::test {

namespace fs = std::filesystem;

Unreadable::~Unreadable() {
#ifdef _WIN32
  for (void* h : held_) CloseHandle(static_cast<HANDLE>(h));
#else
  // This overload throws when a path is gone, and an exception leaving a destructor ends the
  // process. The files must therefore outlive the object: declare it after their TempDir.
  for (const std::string& path : restore_)
    fs::permissions(fs::path(path), fs::perms::owner_all, fs::perm_options::add);
#endif
}

bool Unreadable::make(const std::string& path, unsigned seed) {
#ifdef _WIN32
  (void)seed;
  // The file has to be written first: OPEN_EXISTING needs it there, and once the handle is held
  // this write would be refused too.
  write_file(path, "locked");
  // Held open without sharing while the runs go on: their opens are refused.
  HANDLE h = CreateFileW(fs_path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  held_.push_back(h);
  return true;
#else
  if (::geteuid() != 0) {
    write_file(path, "closed");
    // Comes after the write, because with no permission bits left the file could not be opened for
    // writing either.
    fs::permissions(fs::path(path), fs::perms::none);
    restore_.push_back(path);
    return true;
  }
  // Root reads everything it owns: links to files whose open (a write-only
  // attribute) or whose read (memory at address 0) fails.
  const char* targets[] = {"/sys/bus/pci/drivers_probe", "/proc/self/mem"};
  // An even seed takes the first target and an odd one the second: seed 3 gives 3 % 2 = 1, the
  // file that opens but fails on reading. If the chosen target is absent, the other is not tried.
  const char* target = targets[seed % 2];
  if (!fs::exists(target)) return false;
  // Not added to restore_: changing permissions follows links, so the destructor would alter the
  // target instead of the link.
  fs::create_symlink(target, fs::path(path));
  return true;
#endif
}

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = base / ("romaudit-test-" + std::to_string(platform::random_u64()));
    std::error_code ec;
    // A folder that already has this name gives false with ec clear, and the loop draws another
    // number.
    if (fs::create_directory(p, ec)) {
      path_ = utf8_path(p);
      return;
    }
    if (ec) break;  // not a name clash: the temporary directory itself is unusable
  }
  throw std::runtime_error("cannot create a temporary directory in " + utf8_path(base));
}

TempDir::~TempDir() {
  // Errors land in ec and are dropped, since a destructor must not throw; whatever cannot be
  // removed stays behind.
  std::error_code ec;
  fs::remove_all(fs_path(path_), ec);
}

std::string TempDir::operator/(std::string_view name) const {
  // An absolute name would replace the folder instead of being joined to it, so pass relative
  // names only.
  return utf8_path(fs_path(path_) / fs_path(name));
}

OtherVolumeDir::OtherVolumeDir(const TempDir& beside) {
  const std::string root = kWindows ? "Z:\\dev\\shm" : "/dev/shm";
  if (!platform::is_directory(root)) {
    reason_ = "no folder " + root + " for a second volume";
    return;
  }
  const std::string folder =
      utf8_path(fs_path(root) / ("romaudit-test-" + std::to_string(platform::random_u64())));
  std::error_code ec;
  if (!fs::create_directory(fs_path(folder), ec)) {
    reason_ = "cannot create a folder in " + root;
    return;
  }
  // Only a rename tells whether the two lie on one volume.
  const std::string probe = beside / ".volume-probe";
  write_file(probe, "probe");
  const auto renamed = platform::rename_new(probe, utf8_path(fs_path(folder) / "probe"));
  // After a successful rename there is nothing left here and this does nothing; after a failed one
  // it leaves `beside` without the probe.
  fs::remove(fs_path(probe), ec);
  if (!renamed && renamed.error().kind() == ErrorKind::CrossesDevices) {
    path_ = folder;
    return;
  }
  reason_ = renamed ? root + " is on the temporary folder's volume"
                    : "a rename to " + root + " failed: " + renamed.error().display();
  // Takes a probe that was moved here along with the folder. path_ stays empty, which tells both
  // the caller and the destructor that there is no folder.
  fs::remove_all(fs_path(folder), ec);
}

OtherVolumeDir::~OtherVolumeDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(fs_path(path_), ec);
}

std::string OtherVolumeDir::operator/(std::string_view name) const {
  // While path() is empty this yields the bare name, relative to the working directory, so check
  // path() first.
  return utf8_path(fs_path(path_) / fs_path(name));
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(fs_path(path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  // Tested after close, because buffered bytes may fail only when flushed. The failure is recorded
  // but the test goes on.
  EXPECT_TRUE(f.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream f(fs_path(path), std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string, the same as an empty file.
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  if (!fs::exists(fs_path(dir))) return out;
  for (const auto& entry : fs::recursive_directory_iterator(fs_path(dir))) {
    // Folders leave no entry of their own, so an empty one does not show in the result.
    if (!entry.is_regular_file()) continue;
    std::string relative = utf8_path(fs::relative(entry.path(), fs_path(dir)));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    out.push_back(relative + "=" + read_file(utf8_path(entry.path())));
  }
  // Directory iteration has no specified order; sorting lets two trees be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs_path(path), ec);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  auto listing = platform::DirectoryListing::open(dir);
  if (!listing) {
    ADD_FAILURE() << dir << ": " << listing.error().debug();
    return names;
  }
  while (auto next = listing->next()) {
    if (!*next) break;
    names.insert(**next);
  }
  return names;
}

bool wait_for_temporary(const std::string& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    // The folder must exist already: names_in records a test failure on every poll that cannot
    // list it.
    for (const std::string& name : names_in(dir))
      if (name.starts_with(".romaudit-") && name.ends_with(".tmp")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string source_dir() {
  return ROMAUDIT_SOURCE_DIR;
}
std::string shared_dir() {
  return ROMAUDIT_SHARED_DIR;
}
bool shared_required() {
  const char* value = std::getenv("ROMAUDIT_REQUIRE_SHARED");
  return value != nullptr && std::string_view(value) == "1";
}

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    // Subtracting the low bit from zero gives all ones or zero, so the polynomial is applied only
    // when the bit shifted out was 1. The check text "123456789" gives 0xCBF43926, and empty input
    // gives 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
  // Lowest byte first: 0x800 in two bytes becomes 00 08. Higher bytes that do not fit are dropped
  // without notice.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// Each member goes into the archive at once, while its directory entry is collected separately and
// appended at the end. One member with a one-byte name and one byte of content takes 30 + 1 + 1 =
// 32 bytes, its entry 46 + 1 = 47 and the end record 22, 101 in all.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string zip;
  std::string directory;
  for (const auto& [name, bytes] : members) {
    const std::uint32_t crc = crc32_of(bytes);
    // Taken before anything is appended, as the directory entry must point at the start of this
    // member's local header.
    const std::size_t offset = zip.size();
    // The fields both headers share: version, flags, method, time, date, CRC, sizes.
    std::string common;
    put_le(common, 20, 2);
    put_le(common, 0x800, 2);  // UTF-8 names
    put_le(common, 0, 2);
    put_le(common, 0, 2);
    put_le(common, 0x5121, 2);
    put_le(common, crc, 4);
    // Compressed and uncompressed size are equal because nothing is compressed. Both fields have
    // 32 bits, so a member must stay below 4 GiB.
    put_le(common, bytes.size(), 4);
    put_le(common, bytes.size(), 4);
    put_le(common, name.size(), 2);
    put_le(common, 0, 2);
    put_le(zip, 0x04034b50, 4);
    zip += common;
    zip += name;
    zip += bytes;
    put_le(directory, 0x02014b50, 4);
    put_le(directory, 20, 2);
    directory += common;
    put_le(directory, 0, 2);  // comment
    put_le(directory, 0, 2);  // disk
    put_le(directory, 0, 2);  // internal attributes
    put_le(directory, 0, 4);  // external attributes
    put_le(directory, offset, 4);
    directory += name;
  }
  const std::size_t directory_at = zip.size();
  zip += directory;
  put_le(zip, 0x06054b50, 4);
  put_le(zip, 0, 4);
  put_le(zip, members.size(), 2);
  put_le(zip, members.size(), 2);
  put_le(zip, directory.size(), 4);
  put_le(zip, directory_at, 4);
  put_le(zip, 0, 2);
  return zip;
}

std::string mask_timing(const std::string& out) {
  // The micro sign is spelled as its two UTF-8 bytes, since the pattern matches byte by byte. Text
  // without a matching line comes back unchanged.
  static const std::regex timing(
      "Finished verifying files in [0-9]+\\.[0-9]{2}(ns|\xc2\xb5s|ms|s)\n");
  return std::regex_replace(out, timing, "Finished verifying files in <time>\n");
}

std::string sha1_hex(std::string_view bytes, bool upper_case) {
  platform::Sha1 sha1;
  sha1.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : sha1.finish()) {
    // High half first: the byte 0x4F becomes "4" and then "f", or "F" in upper case.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Each character is looked at once, so the ampersands of inserted entities are not escaped again.
// The apostrophe is left alone, which suits the double-quoted attributes built below.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string dat_rom_sha1(std::string_view name, std::string_view sha1) {
  std::string out = "<rom name=\"";
  out += xml_escape(name);
  out += "\" sha1=\"";
  out += sha1;
  out += "\"/>";
  return out;
}

std::string dat_rom(std::string_view name, std::string_view bytes) {
  return dat_rom_sha1(name, sha1_hex(bytes));
}

std::string dat_game(std::string_view name, std::string_view roms) {
  std::string out = "<game name=\"";
  out += xml_escape(name);
  out += "\">";
  // Inserted unescaped because it is already markup; escaping it would turn the rom elements into
  // text.
  out += roms;
  out += "</game>\n";
  return out;
}

std::string datafile(std::string_view games) {
  std::string out = "<?xml version=\"1.0\"?>\n<datafile>\n";
  out += games;
  out += "</datafile>\n";
  return out;
}

std::string named_datafile(std::string_view name, std::string_view games) {
  // The header travels in front of the games, so it ends up inside the root element and before the
  // first game.
  return datafile("<header><name>" + xml_escape(name) + "</name></header>\n" + std::string(games));
}

}  // namespace romaudit::test
