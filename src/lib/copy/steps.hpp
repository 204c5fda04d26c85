#pragma once
// The copy's plan, shared by the plain copy and by moving and cleaning: one step per
// game folder to create and per found rom to place, and the order they run in.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/lib/input/files.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

class Verification;

// One step of the copy in walk order: a game folder to create, or a file to copy.
struct Step {
  std::string folder;  // when not empty: create it first
  const FileEntry* source = nullptr;
  std::string destination;
  // What the paths name before anything is copied, by identity rather than by text,
  // so that any spelling of the input folder ("./in", a link) is seen as it. The
  // source is read through its path: replacing either its entry or the file it leads
  // to would change what is read.
  std::optional<platform::FileId> source_entry_id, source_id, destination_id;
};

std::vector<Step> plan_steps(const Verification& verification, std::string_view output_directory);

// The order the copies are made in, and the copies no order can make.
struct CopyOrder {
  std::vector<std::size_t> order;
  std::vector<bool> waiting;
  std::size_t still_waiting = 0;
};

CopyOrder order_steps(const std::vector<Step>& steps);

// The archive that holds a member's bytes.
std::string_view archive_of(const FileEntry& file);

// Copies a found file (or extracts a found member) to the destination, checked
// against the digest it was verified by, as the plain copy does.
std::expected<void, IoError> copy_entry_verified(const FileEntry& source,
                                                 std::string_view destination);

IoError changed_since_verified(std::string_view path);
IoError would_replace_each_other(std::string_view destination);

}  // namespace romaudit
