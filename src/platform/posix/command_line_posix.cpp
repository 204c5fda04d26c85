// The command line as main received it.
#include "src/platform/command_line.hpp"

namespace romaudit::platform {

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

void record_arguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> out;
  for (int i = 1; i < g_argc; ++i) out.emplace_back(g_argv[i]);
  return out;
}

}  // namespace romaudit::platform
