#pragma once
// Buffered writing to a standard stream, and the warning line. Text is handed over in whole pieces
// (lines or at least whole characters) and never split, so a console that converts each write to
// UTF-16 never sees half a character.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/io_error.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

class OutputBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 64 * 1024;

  explicit OutputBuffer(platform::Stream stream, std::size_t capacity = kDefaultCapacity);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Buffers the text, writing out what is held first when it would not fit. After a
  // failed write everything is dropped: the first error is kept for flush() to report.
  void write(std::string_view text);
  // Writes out what is held; the first error of any write so far.
  std::expected<void, IoError> flush();

 private:
  void write_through(std::string_view text);

  platform::Stream stream_;
  std::size_t capacity_;
  std::string buffer_;
  std::optional<IoError> error_;
};

// "Warning: " + the quoted path + ": " + the reason, and a line end.
std::string warning_line(std::string_view path, std::string_view reason);

}  // namespace romaudit
