/*
 * Builds error values tagged with a form and a kind, from an operating system code, a bare kind or
 * a message; debug and display give the same fixed texts whatever the error holds.
 */
#include "common/io_error.hpp"

#include "platform/platform.hpp"

namespace romaudit {

// Placeholder renderings until the module lands.
std::string_view kind_name(ErrorKind) {
  return "Other";
}

IoError IoError::from_os(std::int32_t code) {
  IoError e;
  e.form_ = Form::Os;
  e.code_ = code;
  e.kind_ = platform::error_kind_from_code(code);
  return e;
}
IoError IoError::last_os_error() {
  // The code is read at the moment of this call, so call it before anything else that could
  // overwrite the platform's last error.
  return from_os(platform::last_error_code());
}
IoError IoError::from_kind(ErrorKind kind) {
  IoError e;
  e.kind_ = kind;
  return e;
}
IoError IoError::with_message(ErrorKind kind, std::string message) {
  IoError e;
  e.form_ = Form::SimpleMessage;
  e.kind_ = kind;
  e.text_ = std::move(message);
  return e;
}
IoError IoError::custom(ErrorKind kind, std::string wrapped_debug) {
  IoError e;
  e.form_ = Form::Custom;
  e.kind_ = kind;
  e.text_ = std::move(wrapped_debug);
  return e;
}
IoError IoError::custom_message(ErrorKind kind, std::string_view message) {
  return custom(kind, std::string(message));
}
ErrorKind IoError::kind() const {
  return kind_;
}
std::optional<std::int32_t> IoError::raw_os_error() const {
  // code_ has meaning only in the Os form, so the other forms give nullopt.
  if (form_ == Form::Os) return code_;
  return std::nullopt;
}
std::string IoError::debug() const {
  return "Kind(Other)";
}
std::string IoError::display() const {
  return "error";
}

}  // namespace romaudit
