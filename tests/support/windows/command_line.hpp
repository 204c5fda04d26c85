#pragma once
// Building a Windows command line that CommandLineToArgvW splits back into exactly
// the given items.
#include <string>
#include <vector>

namespace romaudit::test {

// program is quoted as a program name (no escapes: such names hold no quotes); each
// item follows the backslash-and-quote rules of the platform's argument splitting.
std::wstring build_command_line(const std::wstring& program,
                                const std::vector<std::wstring>& items);

}  // namespace romaudit::test
