#pragma once
// The copy's scheduling: the plan's steps made one by one, or prepared side by side
// with -jobs and put in place one by one in the plan's order.
#include <expected>
#include <string_view>

#include "src/core/io_error.hpp"
#include "src/lib/input/files.hpp"
#include "src/lib/mod.hpp"

namespace romaudit {

// Copies every found rom's file into the output directory; consumes the results.
// Threads are used only when `threaded` (the run asked for -jobs): the plain run stays
// on the main thread.
// The observer, when given, is told of each copy once it is in place (on this thread).
std::expected<void, IoError> copy_to_output(Verification verification,
                                            std::string_view output_directory,
                                            bool threaded = false,
                                            ScanObserver* observer = nullptr);

}  // namespace romaudit
