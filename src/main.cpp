// The run driver: one run from the command line to the exit status.
#include "args/args.hpp"
#include "lib/mod.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  romaudit::platform::init_process(argc, argv);
  // Placeholder until the driver lands.
  return 0;
}
