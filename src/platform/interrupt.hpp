#pragma once
// Between the process set-up and the copy's temporary files, inside the platform layer.

namespace romaudit::platform {

// Installs the handlers that remove a copy's temporary file in flight when a signal
// or console event ends the process (see ReplacingFile). Called by init_process.
void install_interrupt_cleanup();

}  // namespace romaudit::platform
