// Process set-up, the clock, randomness and the standard streams on Windows.
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>

#include <atomic>
#include <mutex>

#include "src/platform/interrupt.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

void init_process(int, char**) {
  // Console output goes through WriteConsoleW (see write_all): no code page to set.
  install_interrupt_cleanup();
}

std::uint64_t monotonic_now_ns() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const auto ticks = static_cast<std::uint64_t>(c.QuadPart);
  // Whole seconds and the remainder apart, so the product cannot overflow.
  return ticks / frequency * 1'000'000'000u + ticks % frequency * 1'000'000'000u / frequency;
}

std::int64_t wall_clock_now_ns() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  // 100 ns units since 1601-01-01; 1970 is 11,644,473,600 seconds later.
  return (ticks - 116'444'736'000'000'000) * 100;
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // No system source: still vary per process and per call.
    static std::atomic<std::uint64_t> counter{0};
    value = (monotonic_now_ns() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32)) +
            0x9E3779B97F4A7C15u * ++counter;
  }
  return value;
}

namespace {

HANDLE handle_of(Stream stream) {
  return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

std::expected<void, IoError> write_console(HANDLE h, std::string_view utf8) {
  std::wstring wide = to_wide(utf8);
  std::wstring_view rest(wide);
  while (!rest.empty()) {
    // Large single writes fail on older consoles; never split a surrogate pair.
    std::size_t take = rest.size() < 8192 ? rest.size() : 8192;
    if (take < rest.size() && rest[take - 1] >= 0xD800 && rest[take - 1] <= 0xDBFF) --take;
    DWORD written = 0;
    if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(take), &written, nullptr)) {
      return std::unexpected(last_os_error());
    }
    if (written == 0) {
      return std::unexpected(
          IoError::with_message(ErrorKind::WriteZero, "failed to write whole buffer"));
    }
    rest.remove_prefix(written);
  }
  return {};
}

std::expected<void, IoError> write_file(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD take = bytes.size() < 0x40000000u ? static_cast<DWORD>(bytes.size()) : 0x40000000u;
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), take, &written, nullptr)) {
      return std::unexpected(last_os_error());
    }
    if (written == 0) {
      return std::unexpected(
          IoError::with_message(ErrorKind::WriteZero, "failed to write whole buffer"));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::expected<void, IoError> write_all(Stream stream, std::string_view utf8) {
  HANDLE h = handle_of(stream);
  // A process started without the stream: the text goes nowhere, as on a closed console.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  if (!is_console(h)) return write_file(h, utf8);

  // A console takes characters: hold back a sequence split between two writes so that
  // it is converted whole.
  static std::mutex lock;
  static std::string pending[2];
  std::lock_guard guard(lock);
  std::string& held = pending[stream == Stream::Out ? 0 : 1];
  std::string text = held + std::string(utf8);
  const std::size_t cut = utf8_complete_prefix(text);
  held = text.substr(cut);
  return write_console(h, std::string_view(text).substr(0, cut));
}

bool is_terminal(Stream stream) {
  return is_console(handle_of(stream));
}

std::optional<std::size_t> terminal_width(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<std::size_t>(columns);
}

}  // namespace romaudit::platform
