/*
 * Turns counts of files and bytes into one line of text that is redrawn in place. The file, byte
 * and catalogue events change counters and then call maybe_update(), which decides by the clock
 * whether to draw, builds the text with the format functions and passes it to the sink.
 * shown_width_ carries the columns that may hold old text from one redraw to the next, so that a
 * shorter line and clear() can blank them.
 */
#include "src/lib/progress.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

namespace romaudit {

namespace {

constexpr std::array<const char*, 5> units = {"B", "KiB", "MiB", "GiB", "TiB"};

// The unit that shows the value with one to four digits before the point.
std::size_t unit_for(double bytes) {
  std::size_t unit = 0;
  // The last unit has no upper limit: 2048 TiB shows as "2048.00 TiB".
  while (bytes >= 1024.0 && unit + 1 < units.size()) {
    bytes /= 1024.0;
    ++unit;
  }
  return unit;
}

// The caller picks the unit, so that two figures can share one: the bar shows the bytes read in
// the unit of their total.
std::string in_unit(double bytes, std::size_t unit) {
  for (std::size_t i = 0; i < unit; ++i) bytes /= 1024.0;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f" : "%.2f", bytes);
  return text;
}

std::string format_bytes(double bytes) {
  const std::size_t unit = unit_for(bytes);
  return in_unit(bytes, unit) + " " + units[unit];
}

// 1702 -> "1,702"
std::string with_groups(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// Shows at most two units and drops the rest: 3725 seconds become "1 h 2 min left".
std::string format_time_left(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s left";
  if (seconds < 3600)
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s left";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min left";
}

}  // namespace

std::string format_progress(std::uint64_t files, std::uint64_t bytes, std::uint64_t elapsed_ns) {
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
  return "Scanning: " + std::to_string(files) + " files, " +
         format_bytes(static_cast<double>(bytes)) + ", " + format_bytes(rate) + "/s";
}

std::string format_progress_bar(std::uint64_t files, std::uint64_t bytes,
                                const ProgressTotals& totals, std::uint64_t elapsed_ns,
                                std::size_t width) {
  constexpr std::size_t kBarWidth = 18;
  // By bytes, or by files when there are none to read.
  const double part =
      totals.bytes > 0   ? static_cast<double>(bytes) / static_cast<double>(totals.bytes)
      : totals.files > 0 ? static_cast<double>(files) / static_cast<double>(totals.files)
                         : 1.0;
  // Keeps filled at 18 or less and the percentage at 100 or less, even when more was read than
  // listed; the bar's replace() and the small percent buffer count on it.
  const double fraction = std::clamp(part, 0.0, 1.0);

  std::vector<std::string> fields;
  // Rounds down, so the last cell fills only at the very end: 0.34 * 18 = 6.12 fills 6 cells.
  const auto filled = static_cast<std::size_t>(fraction * kBarWidth);
  std::string bar(kBarWidth + 2, '-');
  bar.front() = '[';
  bar.back() = ']';
  bar.replace(1, filled, filled, '#');
  fields.push_back(std::move(bar));
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3u%%", static_cast<unsigned>(fraction * 100.0));
  fields.emplace_back(percent);
  fields.push_back(with_groups(files) + "/" + with_groups(totals.files) + " files");
  const std::size_t unit = unit_for(static_cast<double>(totals.bytes));
  fields.push_back(in_unit(static_cast<double>(bytes), unit) + "/" +
                   in_unit(static_cast<double>(totals.bytes), unit) + " " + units[unit]);
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  if (seconds > 0 && bytes > 0) {
    const double rate = static_cast<double>(bytes) / seconds;
    fields.push_back(format_bytes(rate) + "/s");
    // When more was read than listed, nothing is left; the plain unsigned difference would wrap to
    // a huge time.
    const double left = static_cast<double>(totals.bytes > bytes ? totals.bytes - bytes : 0) / rate;
    fields.push_back(format_time_left(static_cast<std::uint64_t>(left + 0.5)));
  }

  std::string line;
  for (const std::string& field : fields) {
    // The percentage keeps its own leading space: one blank after the bar, two elsewhere.
    const std::string_view separator = line.empty() ? "" : line.back() == ']' ? " " : "  ";
    // The first field that does not fit ends the line, even if a later one is shorter. The bar
    // alone takes 20 characters, so a width of 20 or less gives an empty line.
    if (line.size() + separator.size() + field.size() >= width) break;
    line.append(separator).append(field);
  }
  return line;
}

std::string format_catalogues(std::size_t read, std::size_t total) {
  return "Catalogues: " + with_groups(read) + "/" + with_groups(total);
}

ProgressLine::ProgressLine(Clock clock, Sink sink, Width width)
    : clock_(std::move(clock)), sink_(std::move(sink)), width_(std::move(width)) {}

// Calls the sink if a line is still shown, so whatever the sink refers to must outlive this
// object.
ProgressLine::~ProgressLine() {
  clear();
}

// Leaves shown_width_ and last_update_ns_ alone: the line of the stage before may still be on
// screen and has to be blanked, and the redraw interval goes on.
void ProgressLine::start_stage(const ProgressTotals& totals) {
  totals_ = totals;
  files_ = 0;
  bytes_ = 0;
  started_ = false;
}

void ProgressLine::on_file_started(std::string_view, std::uint64_t) {
  // The time runs from the first file of the stage, so the listing before it does not lower the
  // rate.
  if (!started_) {
    started_ = true;
    start_ns_ = clock_();
  }
  maybe_update();
}

void ProgressLine::on_bytes(std::uint64_t count) {
  bytes_ += count;
  maybe_update();
}

void ProgressLine::on_file_finished() {
  ++files_;
  maybe_update();
}

void ProgressLine::on_catalogues(std::size_t read, std::size_t total) {
  if (!catalogues_started_) {
    catalogues_started_ = true;
    catalogues_start_ns_ = clock_();
  }
  catalogues_read_ = read;
  catalogues_total_ = total;
  maybe_update();
}

void ProgressLine::maybe_update() {
  // While catalogues are still being read, their count leads the line.
  const bool catalogues = catalogues_started_ && catalogues_read_ < catalogues_total_;
  if (!started_ && !catalogues) return;
  const std::uint64_t now = clock_();
  // The earliest start counts: with catalogues begun at 0 s and the first file at 0.4 s, drawing
  // may begin at 0.5 s.
  const std::uint64_t first = !started_              ? catalogues_start_ns_
                              : !catalogues_started_ ? start_ns_
                                                     : std::min(start_ns_, catalogues_start_ns_);
  if (now - first < kFirstUpdateNs) return;
  if (drawn_ && now - last_update_ns_ < kUpdateIntervalNs) return;
  drawn_ = true;
  last_update_ns_ = now;
  const std::uint64_t elapsed = started_ ? now - start_ns_ : 0;
  std::size_t width = width_ ? width_() : kDefaultWidth;
  std::string text;
  if (catalogues) {
    text = format_catalogues(catalogues_read_, catalogues_total_);
    if (text.size() >= width) text.clear();
    if (!text.empty() && started_) text += "  ";
    // The scan's part gets the columns that remain. With a width of 18, a count of 17 characters
    // and its two blanks make 19, which min() keeps from wrapping below zero.
    width -= std::min(width, text.size());
  }
  // ASCII only, so bytes are columns.
  if (started_) {
    text += totals_ ? format_progress_bar(files_, bytes_, *totals_, elapsed, width)
                    : format_progress(files_, bytes_, elapsed);
  }
  // Too narrow a terminal for even the bar: nothing to draw and nothing to erase.
  if (text.empty() && shown_width_ == 0) return;
  std::string line = "\r" + text;
  if (text.size() < shown_width_) line.append(shown_width_ - text.size(), ' ');
  shown_width_ = std::max(shown_width_, text.size());
  sink_(line);
}

void ProgressLine::clear() {
  if (shown_width_ == 0) return;
  // The second carriage return leaves the cursor in the first column, where the next output
  // starts.
  std::string line = "\r";
  line.append(shown_width_, ' ');
  line += '\r';
  sink_(line);
  shown_width_ = 0;
}

}  // namespace romaudit
