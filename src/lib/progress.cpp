#include "src/lib/progress.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace romaudit {

namespace {

std::string format_bytes(double bytes) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024.0 && unit + 1 < std::size(units)) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.2f %s", bytes, units[unit]);
  return text;
}

}  // namespace

std::string format_progress(std::uint64_t files, std::uint64_t bytes, std::uint64_t elapsed_ns) {
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
  return "Scanning: " + std::to_string(files) + " files, " +
         format_bytes(static_cast<double>(bytes)) + ", " + format_bytes(rate) + "/s";
}

ScanProgress::ScanProgress(Clock clock, Sink sink)
    : clock_(std::move(clock)), sink_(std::move(sink)) {}

ScanProgress::~ScanProgress() {
  clear();
}

void ScanProgress::on_file_started(std::string_view, std::uint64_t) {
  if (!started_) {
    started_ = true;
    start_ns_ = clock_();
  }
  maybe_update();
}

void ScanProgress::on_bytes(std::uint64_t count) {
  bytes_ += count;
  maybe_update();
}

void ScanProgress::on_file_finished() {
  ++files_;
  maybe_update();
}

void ScanProgress::maybe_update() {
  if (!started_) return;
  const std::uint64_t now = clock_();
  const std::uint64_t elapsed = now - start_ns_;
  if (elapsed < first_update_ns) return;
  if (shown_width_ > 0 && now - last_update_ns_ < update_interval_ns) return;
  last_update_ns_ = now;
  // ASCII only, so bytes are columns; short enough not to wrap on a narrow terminal.
  std::string text = format_progress(files_, bytes_, elapsed);
  std::string line = "\r" + text;
  if (text.size() < shown_width_) line.append(shown_width_ - text.size(), ' ');
  shown_width_ = std::max(shown_width_, text.size());
  sink_(line);
}

void ScanProgress::clear() {
  if (shown_width_ == 0) return;
  std::string line = "\r";
  line.append(shown_width_, ' ');
  line += '\r';
  sink_(line);
  shown_width_ = 0;
}

}  // namespace romaudit
