#include "src/lib/report/targets.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// How much of an existing file the kind checks see: a report's mark is in its first
// lines.
constexpr std::size_t kHeadSize = 64 * 1024;

// Where a path leads: the file it reaches when there is one (a dangling link is the
// link), else its folder and its name there.
struct Place {
  std::optional<platform::FileId> entry;
  std::optional<platform::FileId> folder;
  std::string_view name;
};

// The folder a path's file goes into ("." for a bare name); nothing for a root or the
// empty path, which have none.
std::optional<std::string_view> folder_of(std::string_view path) {
  const auto parent = platform::parent_directory(path);
  if (!parent) return std::nullopt;
  return parent->empty() ? std::string_view(".") : *parent;
}

Place place_of(std::string_view path) {
  Place place;
  place.entry = platform::file_identity(path);
  if (!place.entry) place.entry = platform::entry_identity(path);
  if (const auto folder = folder_of(path)) place.folder = platform::file_identity(*folder);
  place.name = platform::file_name(path);
  return place;
}

bool same_place(const Place& a, const Place& b) {
  if (a.entry || b.entry) return a.entry == b.entry;
  return a.folder && a.folder == b.folder && platform::same_entry_name(a.name, b.name);
}

IoError refusal(ErrorKind kind, const ReportTarget& target, std::string_view what) {
  std::string message = "-";
  message.append(target.option).append(" ").append(what).append(": ").append(target.path);
  return IoError::with_message(kind, std::move(message));
}

// An existing entry may be replaced only when it is a file of the target's own kind.
bool may_replace(const ReportTarget& target) {
  auto file = platform::File::open_read(target.path);
  if (!file || !file->is_regular()) return false;
  std::string head(kHeadSize, '\0');
  const auto read = file->read_full(std::as_writable_bytes(std::span(head)));
  if (!read) return false;
  head.resize(*read);
  return head.empty() || target.is_own(head);
}

}  // namespace

std::expected<void, IoError> check_report_targets(std::string_view dat_path,
                                                  std::string_view input_directory,
                                                  std::optional<std::string_view> output_directory,
                                                  std::span<const ReportTarget> targets) {
  const Place dat = place_of(dat_path);
  const auto input = platform::file_identity(input_directory);
  std::optional<platform::FileId> output;
  if (output_directory) output = platform::file_identity(*output_directory);
  std::vector<Place> earlier;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const ReportTarget& target = targets[i];
    const Place place = place_of(target.path);
    const bool exists = platform::entry_identity(target.path).has_value();
    const auto folder = folder_of(target.path);
    if (!exists && (!folder || !platform::is_directory(*folder)))
      return std::unexpected(
          refusal(ErrorKind::NotFound, target, "names a file in a folder that does not exist"));
    if (same_place(place, dat))
      return std::unexpected(refusal(ErrorKind::InvalidInput, target, "is the DAT catalogue"));
    for (std::size_t j = 0; j < earlier.size(); ++j) {
      if (same_place(place, earlier[j]))
        return std::unexpected(
            refusal(ErrorKind::InvalidInput, target,
                    std::string("is the same file as -").append(targets[j].option)));
    }
    if (folder) {
      const std::vector<platform::FileId> chain = platform::folder_chain(*folder);
      const auto holds = [&](const std::optional<platform::FileId>& id) {
        return id && std::find(chain.begin(), chain.end(), *id) != chain.end();
      };
      if (holds(input))
        return std::unexpected(
            refusal(ErrorKind::InvalidInput, target, "lies inside the input folder"));
      if (holds(output))
        return std::unexpected(
            refusal(ErrorKind::InvalidInput, target, "lies inside the output folder"));
    }
    if (exists && target.is_own != nullptr && !may_replace(target))
      return std::unexpected(refusal(ErrorKind::AlreadyExists, target,
                                     std::string("would replace what is not a ")
                                         .append(target.kind_name)
                                         .append(" written by romaudit")));
    earlier.push_back(place);
  }
  return {};
}

}  // namespace romaudit
