#pragma once
// The copy's scheduling: the plan's steps made one by one, or prepared side by side
// with -jobs and put in place one by one in the plan's order.
#include <cstddef>
#include <expected>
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

}  // namespace romaudit
