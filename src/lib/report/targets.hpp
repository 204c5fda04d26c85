#pragma once
// Where the run may write the files the user names for its own reports (-json, -fixdat,
// -cache): checked before the catalogue is read, so that a slip costs no scan and
// loses nothing of the user's.
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "src/core/io_error.hpp"

namespace romaudit {

struct ReportTarget {
  std::string_view option;  // the option's name without its dash, as the error names it
  std::string_view path;
  // Whether an existing file whose first bytes are `head` is one this program wrote of
  // the target's kind, and so may be replaced; nullptr: an existing entry is the
  // caller's to judge (the cache warns of a foreign file and leaves it alone).
  bool (*is_own)(std::string_view head) = nullptr;
  std::string_view kind_name{};  // "JSON report": what a refused file is not
};

// The first refusal, in the order the targets are given: a target in a folder that
// does not exist (NotFound); the DAT itself, a target named before it, or anything
// inside the input or the output folder at any depth (InvalidInput); an existing entry
// that is_own does not recognise (AlreadyExists). An empty file counts as the
// target's own: it holds nothing to lose. Paths are compared by the files and folders
// they reach, whatever the spelling (links, "./", case where names ignore it).
std::expected<void, IoError> check_report_targets(std::string_view dat_path,
                                                  std::string_view input_directory,
                                                  std::optional<std::string_view> output_directory,
                                                  std::span<const ReportTarget> targets);

}  // namespace romaudit
