// The command line from the wide API.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "src/platform/command_line.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

void record_arguments(int, char**) {
  // The narrow argv went through the ANSI code page: process_arguments reads the wide
  // command line instead.
}

std::vector<std::string> process_arguments() {
  // The narrow argv went through the ANSI code page; split the wide command line
  // by the platform's own rules instead.
  std::vector<std::string> out;
  int count = 0;
  wchar_t** items = CommandLineToArgvW(GetCommandLineW(), &count);
  if (items == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(from_wide(items[i]));
  LocalFree(items);
  return out;
}

}  // namespace romaudit::platform
