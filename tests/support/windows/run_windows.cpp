// Spawning the built program on Windows: CreateProcessW with a quoted command line,
// standard input from NUL, both output pipes drained by threads of their own so that
// neither can fill up and stall the child.
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "src/platform/windows/wide.hpp"
#include "tests/support/support.hpp"
#include "tests/support/windows/command_line.hpp"

namespace romaudit::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " failed with error " + std::to_string(GetLastError()));
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void drain(HANDLE h, std::string& sink) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr) || got == 0) return;
    sink.append(buffer, got);
  }
}

}  // namespace

std::wstring build_command_line(const std::wstring& program,
                                const std::vector<std::wstring>& items) {
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& item : items) {
    line += L' ';
    if (!item.empty() && item.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += item;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : item) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are literal unless a quote follows: then each is doubled and the
      // quote escaped.
      if (c == L'"') backslashes = backslashes * 2 + 1;
      line.append(backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

std::string program_path() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) fail("GetModuleFileNameW");
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::string utf8 = platform::from_wide(self);
  return utf8.substr(0, utf8.find_last_of("\\/") + 1) + "romaudit.exe";
}

namespace {

// Starts the program with the given standard handles (inherited) in the folder, or the
// current one when it is empty.
PROCESS_INFORMATION start_child(const std::vector<std::string>& args, const std::wstring& dir,
                                HANDLE in, HANDLE out, HANDLE err) {
  const std::wstring program = platform::to_wide(program_path());
  std::vector<std::wstring> items;
  for (const auto& a : args) items.push_back(platform::to_wide(a));
  std::wstring line = build_command_line(program, items);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // Under Wine on a loaded machine a start now and then fails with no error code: a few
  // tries, so that only a program that cannot be started fails the test.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &startup, &info) != 0;
  }
  if (!started) fail("CreateProcessW " + program_path());
  return info;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write, in;
  if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
    fail("CreatePipe");
  }
  // Only the child's ends are inherited.
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     OPEN_EXISTING, 0, nullptr);
  if (in.h == INVALID_HANDLE_VALUE) fail("CreateFileW NUL");

  const PROCESS_INFORMATION info = start_child(args, cwd ? platform::to_wide(*cwd) : std::wstring(),
                                               in.h, out_write.h, err_write.h);
  Handle process, thread;
  process.h = info.hProcess;
  thread.h = info.hThread;
  // Our copies of the child's ends must go, or the pipes never report their end.
  out_write.reset();
  err_write.reset();
  in.reset();

  RunResult result;
  std::thread out_reader([&] { drain(out_read.h, result.out); });
  std::thread err_reader([&] { drain(err_read.h, result.err); });
  const auto timeout_ms = static_cast<DWORD>(kRunTimeout.count() * 1000);
  // A hung program must fail its test, not stall the whole suite.
  const bool killed = WaitForSingleObject(process.h, timeout_ms) == WAIT_TIMEOUT;
  if (killed) {
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.exit_code = static_cast<int>(code);
  if (killed) {
    result.err += "\n[run_program: killed after " + std::to_string(kRunTimeout.count()) + " s]";
    result.exit_code = -1;
  }
  return result;
}

StartedProgram::StartedProgram(const std::vector<std::string>& args, const std::string& cwd) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null;
  null.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
  if (null.h == INVALID_HANDLE_VALUE) fail("CreateFileW NUL");
  const PROCESS_INFORMATION info =
      start_child(args, platform::to_wide(cwd), null.h, null.h, null.h);
  CloseHandle(info.hThread);
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
}

void StartedProgram::kill() {
  if (process_ == -1) return;
  const HANDLE process = reinterpret_cast<HANDLE>(process_);
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  process_ = -1;
}

}  // namespace romaudit::test
