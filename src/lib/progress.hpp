#pragma once
// The self-erasing progress line shown on a terminal while a long scan runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "src/lib/input/files.hpp"

namespace romaudit {

// "Scanning: 12 files, 1.50 GiB, 310.25 MiB/s"
std::string format_progress(std::uint64_t files, std::uint64_t bytes, std::uint64_t elapsed_ns);

class ScanProgress final : public ScanObserver {
 public:
  using Clock = std::function<std::uint64_t()>;        // nanoseconds
  using Sink = std::function<void(std::string_view)>;  // the terminal

  static constexpr std::uint64_t first_update_ns = 500'000'000;
  static constexpr std::uint64_t update_interval_ns = 250'000'000;

  ScanProgress(Clock clock, Sink sink);
  ScanProgress(const ScanProgress&) = delete;
  ScanProgress& operator=(const ScanProgress&) = delete;
  ~ScanProgress() override;

  void on_file_started(std::string_view path, std::uint64_t size) override;
  void on_bytes(std::uint64_t count) override;
  void on_file_finished() override;

  // Erases the line if one is shown; call before anything else is printed.
  void clear();

 private:
  void maybe_update();

  Clock clock_;
  Sink sink_;
  bool started_ = false;
  std::uint64_t start_ns_ = 0;
  std::uint64_t last_update_ns_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t shown_width_ = 0;  // characters of the line on screen, 0 when none
};

}  // namespace romaudit
