#pragma once
// The copy's plan: which folders to create and which found files to copy where, and the
// order that reads every input before anything replaces it. Pure: what it knows of the
// disk comes through Identities, so that it can be shown without one.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/input/files.hpp"
#include "src/lib/mod.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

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

// What the plan asks of the file system: the identity of the file a path names (links
// followed) and that of the entry itself (a link is the link). Nothing when the path
// names nothing.
struct Identities {
  std::function<std::optional<platform::FileId>(std::string_view)> file;
  std::function<std::optional<platform::FileId>(std::string_view)> entry;
};
// The platform's answers.
Identities disk_identities();

// One step per game folder to create and per found rom to copy, in walk order.
// Names that would lead outside the output directory are left out.
std::vector<Step> plan_steps(const Verification& verification, std::string_view output_directory,
                             const Identities& identities);

// Appends one folder's steps to `steps`: the folder to create when `create_folder`, then
// plan_steps'. Nothing for results that found nothing: no folder is made for them.
void append_folder_steps(std::vector<Step>& steps, const Verification& verification,
                         std::string_view folder, bool create_folder, const Identities& identities);

// The order the copies are made in, and the copies no order can make.
struct CopyOrder {
  std::vector<std::size_t> order;
  std::vector<bool> waiting;
  std::size_t still_waiting = 0;
};

// Walk order, except that a copy whose destination is an input another copy has yet to
// read waits until that read is done. A cycle of such copies, and a member whose
// destination is its own archive, stay waiting (still_waiting counts them).
CopyOrder order_steps(const std::vector<Step>& steps);

}  // namespace romaudit
