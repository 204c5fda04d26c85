#pragma once
// Names for the temporary files that copies are written to before being renamed into
// place. Exclusive creation settles the rare collision.
#include <string>

namespace romaudit::platform {

// ".romaudit-<16 hex digits>.tmp", random for every call.
std::string temporary_name();

}  // namespace romaudit::platform
