#pragma once
// The self-erasing progress line shown on a terminal while a long scan or copy runs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/lib/progress_observer.hpp"

namespace romaudit {

// "Scanning: 12 files, 1.50 GiB, 310.25 MiB/s": for a scan whose totals are not known.
std::string format_progress(std::uint64_t files, std::uint64_t bytes, std::uint64_t elapsed_ns);

struct ProgressTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// "Catalogues: 12/150": the collection's catalogues read so far.
std::string format_catalogues(std::size_t read, std::size_t total);

// "[######------------]  34%  1,702/5,000 files  1.43/4.01 GiB  1.35 GiB/s  2 s left",
// fields dropped from the right until the line is narrower than `width` (writing the
// last column would wrap some terminals). ASCII only, so characters are columns.
std::string format_progress_bar(std::uint64_t files, std::uint64_t bytes,
                                const ProgressTotals& totals, std::uint64_t elapsed_ns,
                                std::size_t width);

class ProgressLine final : public ProgressObserver {
 public:
  using Clock = std::function<std::uint64_t()>;        // nanoseconds
  using Sink = std::function<void(std::string_view)>;  // the terminal
  using Width = std::function<std::size_t()>;          // the terminal's columns

  static constexpr std::uint64_t kFirstUpdateNs = 500'000'000;
  static constexpr std::uint64_t kUpdateIntervalNs = 250'000'000;
  static constexpr std::size_t kDefaultWidth = 80;

  ProgressLine(Clock clock, Sink sink, Width width = {});
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() override;

  // What the whole run will read, once the listing knows it: the line becomes a bar.
  // Counting starts over, for a second stage (the copy) on the same line.
  void start_stage(const ProgressTotals& totals);

  void on_listed(std::uint64_t files, std::uint64_t bytes) override { start_stage({files, bytes}); }
  void on_file_started(std::string_view path, std::uint64_t size) override;
  void on_bytes(std::uint64_t count) override;
  void on_file_finished() override;
  // The catalogue stage, shown ahead of the scan's figures until every one is read.
  void on_catalogues(std::size_t read, std::size_t total) override;

  // Erases the line if one is shown; call before anything else is printed.
  void clear();

 private:
  void maybe_update();

  Clock clock_;
  Sink sink_;
  Width width_;
  std::optional<ProgressTotals> totals_;
  bool started_ = false;
  std::uint64_t start_ns_ = 0;
  std::uint64_t last_update_ns_ = 0;
  bool drawn_ = false;  // last_update_ns_ holds the time of a redraw
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t shown_width_ = 0;  // characters of the line on screen, 0 when none
  std::size_t catalogues_read_ = 0;
  std::size_t catalogues_total_ = 0;
  bool catalogues_started_ = false;
  std::uint64_t catalogues_start_ns_ = 0;
};

}  // namespace romaudit
