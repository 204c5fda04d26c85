#pragma once
// The process's own command line: the one piece of the OS layer the argument parser
// needs, a library of its own so that it brings nothing else along.
#include <string>
#include <vector>

namespace romaudit::platform {

// Keeps the argument vector for process_arguments (POSIX; Windows reads the wide
// command line instead). init_process calls it.
void record_arguments(int argc, char** argv);

// The command-line items after the program's path, split by the platform's rules
// (CommandLineToArgvW on Windows), as UTF-8 (WTF-8 where not valid UTF-16).
std::vector<std::string> process_arguments();

}  // namespace romaudit::platform
