/*
 * Builds entries that keep their name as an offset into the path, which stays valid when an entry
 * is copied or moved.
 */
#include "src/lib/input/file_entry.hpp"

#include <utility>

#include "src/platform/platform.hpp"

namespace romaudit {

FileEntry::FileEntry(std::string path_, Sha1Digest digest_)
    : path(std::move(path_)), digest(digest_) {
  // path_ is already moved from, so the member is measured: "in/a.bin" gives 8 - 5 = 3.
  name_start = path.size() - platform::file_name(path).size();
}

// name_start_ must not exceed the path's length, or name() throws.
FileEntry::FileEntry(std::string path_, Sha1Digest digest_, std::size_t name_start_,
                     std::uint64_t size_)
    : path(std::move(path_)), digest(digest_), name_start(name_start_), size(size_) {}

}  // namespace romaudit
