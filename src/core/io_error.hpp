#pragma once
// The one error value of every file-system operation, in its four forms. A plain value:
// the platform layer fills in the kind and message of OS codes (platform::os_error).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace romaudit {

// The 41 classes of I/O error; names render exactly as written here.
enum class ErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

std::string_view kind_name(ErrorKind kind);

class IoError {
 public:
  // An operating-system error code (Windows error code, or errno on POSIX) with the
  // kind it maps to and the system's message text for it.
  static IoError os(std::int32_t code, ErrorKind kind, std::string message);
  static IoError from_kind(ErrorKind kind);
  // A kind with a fixed message, e.g. "failed to create whole tree".
  static IoError with_message(ErrorKind kind, std::string message);
  // A kind wrapping another error value, given as that value's debug rendering.
  static IoError custom(ErrorKind kind, std::string wrapped_debug);
  // A kind wrapping a plain message text: renders the text as a quoted string.
  static IoError custom_message(ErrorKind kind, std::string_view message);

  ErrorKind kind() const;
  std::optional<std::int32_t> raw_os_error() const;
  // "Os { code: .., kind: .., message: ".." }", "Kind(..)", "Error { .. }" or "Custom { .. }".
  std::string debug() const;
  // For OS errors: the message followed by " (os error N)". A bare kind shows a short
  // description of the kind, a fixed message the message, a wrapped error its text.
  std::string display() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  enum class Form : std::uint8_t { Os, Simple, SimpleMessage, Custom };
  Form form_ = Form::Simple;
  ErrorKind kind_ = ErrorKind::Other;
  std::int32_t code_ = 0;
  std::string text_;  // message (Os, SimpleMessage) or wrapped debug rendering (Custom)
  std::optional<std::string> display_;  // the plain text of a custom_message
};

}  // namespace romaudit
