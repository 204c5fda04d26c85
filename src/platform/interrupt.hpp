#pragma once
// Between the process set-up and the temporary files, inside the platform layer.

namespace romaudit::platform {

// Installs the handlers that remove the temporary files in flight (of a copy or an
// atomic write) when a signal or console event ends the process (see ReplacingFile and
// write_file_atomic). Called by init_process.
void install_interrupt_cleanup();

}  // namespace romaudit::platform
