/*
 * Gathers small pieces of text in a buffer and hands them to a standard stream in larger writes.
 * The first failure stops all later writing and waits in error_ for flush() to return it.
 */
#include "src/lib/output.hpp"

namespace romaudit {

OutputBuffer::OutputBuffer(platform::Stream stream, std::size_t capacity)
    : stream_(stream), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

void OutputBuffer::write(std::string_view text) {
  if (error_) return;
  if (buffer_.size() + text.size() > capacity_) {
    write_through(buffer_);
    buffer_.clear();
    if (error_) return;
    // With a capacity of 10, a text of 12 goes straight out, behind the held text so the order is
    // kept; one of 10 is still buffered.
    if (text.size() > capacity_) {
      write_through(text);
      return;
    }
  }
  buffer_.append(text);
}

std::expected<void, IoError> OutputBuffer::flush() {
  if (!error_ && !buffer_.empty()) write_through(buffer_);
  buffer_.clear();
  if (error_) return std::unexpected(*error_);
  return {};
}

void OutputBuffer::write_through(std::string_view text) {
  if (text.empty()) return;
  if (auto written = platform::write_all(stream_, text); !written) error_ = written.error();
}

std::string warning_line(std::string_view path, std::string_view reason) {
  std::string line = "Warning: ";
  line += platform::quote_path(path);
  line += ": ";
  line += reason;
  line += '\n';
  return line;
}

}  // namespace romaudit
