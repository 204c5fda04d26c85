/*
 * Holds an I/O error in one of four forms and renders it two ways: debug as a structured text that
 * names the kind, display as plain wording. Each factory fills in the form, the kind and the
 * fields that form needs, and both renderings then switch on the form to decide which fields to
 * read. Names and descriptions of kinds come from one table indexed by the enumeration.
 */
#include "src/core/io_error.hpp"

#include <array>
#include <utility>

#include "src/core/text.hpp"

namespace romaudit {

namespace {

struct KindText {
  std::string_view name;
  std::string_view description;  // the display text of a bare kind
};

// Indexed by ErrorKind; the order must follow the enumeration.
constexpr std::array<KindText, 41> kKinds{{
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"ConnectionRefused", "connection refused"},
    {"ConnectionReset", "connection reset"},
    {"HostUnreachable", "host unreachable"},
    {"NetworkUnreachable", "network unreachable"},
    {"ConnectionAborted", "connection aborted"},
    {"NotConnected", "not connected"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"NetworkDown", "network down"},
    {"BrokenPipe", "broken pipe"},
    {"AlreadyExists", "entity already exists"},
    {"WouldBlock", "operation would block"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"ReadOnlyFilesystem", "read-only file system"},
    {"FilesystemLoop", "file system loop"},
    {"StaleNetworkFileHandle", "stale network file handle"},
    {"InvalidInput", "invalid input parameter"},
    {"InvalidData", "invalid data"},
    {"TimedOut", "timed out"},
    {"WriteZero", "write zero"},
    {"StorageFull", "no storage space"},
    {"NotSeekable", "seek on unseekable file"},
    {"FilesystemQuotaExceeded", "file system quota exceeded"},
    {"FileTooLarge", "file too large"},
    {"ResourceBusy", "resource busy"},
    {"ExecutableFileBusy", "executable file busy"},
    {"Deadlock", "deadlock"},
    {"CrossesDevices", "cross-device link or rename"},
    {"TooManyLinks", "too many links"},
    {"InvalidFilename", "invalid file name"},
    {"ArgumentListTooLong", "argument list too long"},
    {"Interrupted", "operation interrupted"},
    {"Unsupported", "unsupported"},
    {"UnexpectedEof", "unexpected end of file"},
    {"OutOfMemory", "out of memory"},
    {"Other", "other error"},
    {"Uncategorized", "uncategorized error"},
}};
// Stops the build when a kind is added or removed without its row, as long as Uncategorized stays
// the last enumerator. Two swapped rows would still pass.
static_assert(kKinds.size() == static_cast<std::size_t>(ErrorKind::Uncategorized) + 1);

// A value beyond the table gets the texts of Other instead of reading past the end.
const KindText& kind_text(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKinds.size() ? kKinds[index] : kKinds[static_cast<std::size_t>(ErrorKind::Other)];
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  return kind_text(kind).name;
}

// The code, kind and message are stored as given; nothing checks that they agree.
IoError IoError::os(std::int32_t code, ErrorKind kind, std::string message) {
  IoError e;
  e.form_ = Form::Os;
  e.code_ = code;
  e.kind_ = kind;
  e.text_ = std::move(message);
  return e;
}

IoError IoError::from_kind(ErrorKind kind) {
  IoError e;
  e.form_ = Form::Simple;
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

// The text goes into debug() unquoted, so the caller must pass it already rendered. display()
// shows the same text, since display_ stays unset here.
IoError IoError::custom(ErrorKind kind, std::string wrapped_debug) {
  IoError e;
  e.form_ = Form::Custom;
  e.kind_ = kind;
  e.text_ = std::move(wrapped_debug);
  return e;
}

// Keeps the message twice, quoted in text_ for debug() and plain in display_ for display(): for
// the message gone, debug() shows "gone" with its quotes and display() shows gone.
IoError IoError::custom_message(ErrorKind kind, std::string_view message) {
  IoError e = custom(kind, quote_message(message));
  e.display_ = std::string(message);
  return e;
}

ErrorKind IoError::kind() const {
  return kind_;
}

std::optional<std::int32_t> IoError::raw_os_error() const {
  // A code of 0 in the Os form comes back as 0, not as nullopt.
  if (form_ == Form::Os) return code_;
  return std::nullopt;
}

// For example, code 2 with kind NotFound and message gone gives Os { code: 2, kind: NotFound,
// message: "gone" }.
std::string IoError::debug() const {
  std::string out;
  switch (form_) {
    case Form::Os:
      out = "Os { code: ";
      out += std::to_string(code_);
      out += ", kind: ";
      out += kind_name(kind_);
      out += ", message: ";
      append_quoted_message(out, text_);
      out += " }";
      break;
    case Form::Simple:
      out = "Kind(";
      out += kind_name(kind_);
      out += ')';
      break;
    case Form::SimpleMessage:
      out = "Error { kind: ";
      out += kind_name(kind_);
      out += ", message: ";
      append_quoted_message(out, text_);
      out += " }";
      break;
    case Form::Custom:
      out = "Custom { kind: ";
      out += kind_name(kind_);
      out += ", error: ";
      // Not quoted here, unlike the messages above: custom_message has already quoted it, and a
      // second pass would escape those quotes.
      out += text_;
      out += " }";
      break;
  }
  return out;
}

std::string IoError::display() const {
  switch (form_) {
    case Form::Os:
      return text_ + " (os error " + std::to_string(code_) + ")";
    case Form::Simple:
      return std::string(kind_text(kind_).description);
    case Form::SimpleMessage:
      return text_;
    case Form::Custom:
      // display_ is set only by custom_message; errors made by custom fall back to the wrapped
      // debug text.
      return display_ ? *display_ : text_;
  }
  // Reached only if form_ matches none of the cases, where debug() would return an empty string.
  return std::string(kind_text(kind_).description);
}

}  // namespace romaudit
