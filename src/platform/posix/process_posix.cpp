// Process set-up, the clock, randomness and the standard streams.
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "src/platform/interrupt.hpp"
#include "src/platform/platform.hpp"

namespace romaudit::platform {

void init_process(int argc, char** argv) {
  record_arguments(argc, argv);
  // A reader that goes away must show as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  install_interrupt_cleanup();
}

std::uint64_t monotonic_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, so that the product is computed in 64 bits whatever the size of
  // time_t.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::int64_t wall_clock_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t have = 0;
  while (have < sizeof value) {
    // The call may deliver fewer bytes than asked for, so each round fills what is left of value.
    // EINTR matches neither branch below and simply tries again.
    const ssize_t n = getrandom(bytes + have, sizeof value - have, 0);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel source: still vary per process and per call.
      static std::atomic<std::uint64_t> counter{0};
      // The process id fills the upper half, so processes started at the same instant differ. The
      // atomic increment gives each call its own count, and an odd multiplier keeps the products
      // of different counts different modulo 2^64.
      return (monotonic_now_ns() ^ (static_cast<std::uint64_t>(getpid()) << 32)) +
             0x9E3779B97F4A7C15u * ++counter;
    }
  }
  return value;
}

std::expected<void, IoError> write_all(Stream stream, std::string_view utf8) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    // May take only part of the text, and the loop sends the rest. With SIGPIPE ignored by
    // init_process, a closed pipe comes back here as EPIPE. After an error, the start of the text
    // may already be out.
    const ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) {
      return std::unexpected(
          IoError::with_message(ErrorKind::WriteZero, "failed to write whole buffer"));
    }
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool is_terminal(Stream stream) {
  return isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::optional<std::size_t> terminal_width(Stream stream) {
  winsize size{};
  // The request fails when the stream is a file or a pipe, and a terminal that does not know its
  // width reports zero columns. Both count as no width.
  if (ioctl(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, TIOCGWINSZ, &size) != 0 ||
      size.ws_col == 0)
    return std::nullopt;
  return size.ws_col;
}

}  // namespace romaudit::platform
