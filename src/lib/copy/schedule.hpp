#pragma once
// The copy's scheduling: the plan's steps made one by one, or prepared side by side
// with -jobs and put in place one by one in the plan's order.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "src/core/io_error.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/mod.hpp"

namespace romaudit {

// Copies every found rom's file into the output directory; consumes the results.
// `jobs`: the run's digesting threads (0 for the plain run, which stays on the main
// thread); with any, copies are prepared side by side.
// The observer, when given, is told of each copy once it is in place (on this thread).
std::expected<void, IoError> copy_to_output(Verification verification,
                                            std::string_view output_directory, std::size_t jobs = 0,
                                            ProgressObserver* observer = nullptr);

// One folder's copies: the found roms of one result.
struct CopyTarget {
  const Verification* verification;
  std::string directory;  // empty: nothing of it is copied
};
// Copies the found roms of every target into its folder, as copy_to_output does for
// one, in one order over them all.
std::expected<void, IoError> copy_all_to_output(std::span<const CopyTarget> targets,
                                                std::size_t jobs = 0,
                                                ProgressObserver* observer = nullptr);

}  // namespace romaudit
