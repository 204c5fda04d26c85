/*
 * Pins how an IoError presents itself: the name of its kind, its debug and display text, its OS
 * code and its equality. Errors are built through the IoError factories or platform::os_error and
 * then compared with literal text. For OS errors only the frame around the message is compared,
 * because the kind and wording of a code differ between platforms.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "src/core/io_error.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {
namespace {

TEST(IoErrorKind, EveryKindHasItsName) {
  const std::pair<ErrorKind, std::string_view> cases[] = {
      {ErrorKind::NotFound, "NotFound"},
      {ErrorKind::PermissionDenied, "PermissionDenied"},
      {ErrorKind::ConnectionRefused, "ConnectionRefused"},
      {ErrorKind::ConnectionReset, "ConnectionReset"},
      {ErrorKind::HostUnreachable, "HostUnreachable"},
      {ErrorKind::NetworkUnreachable, "NetworkUnreachable"},
      {ErrorKind::ConnectionAborted, "ConnectionAborted"},
      {ErrorKind::NotConnected, "NotConnected"},
      {ErrorKind::AddrInUse, "AddrInUse"},
      {ErrorKind::AddrNotAvailable, "AddrNotAvailable"},
      {ErrorKind::NetworkDown, "NetworkDown"},
      {ErrorKind::BrokenPipe, "BrokenPipe"},
      {ErrorKind::AlreadyExists, "AlreadyExists"},
      {ErrorKind::WouldBlock, "WouldBlock"},
      {ErrorKind::NotADirectory, "NotADirectory"},
      {ErrorKind::IsADirectory, "IsADirectory"},
      {ErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty"},
      {ErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
      {ErrorKind::FilesystemLoop, "FilesystemLoop"},
      {ErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle"},
      {ErrorKind::InvalidInput, "InvalidInput"},
      {ErrorKind::InvalidData, "InvalidData"},
      {ErrorKind::TimedOut, "TimedOut"},
      {ErrorKind::WriteZero, "WriteZero"},
      {ErrorKind::StorageFull, "StorageFull"},
      {ErrorKind::NotSeekable, "NotSeekable"},
      {ErrorKind::FilesystemQuotaExceeded, "FilesystemQuotaExceeded"},
      {ErrorKind::FileTooLarge, "FileTooLarge"},
      {ErrorKind::ResourceBusy, "ResourceBusy"},
      {ErrorKind::ExecutableFileBusy, "ExecutableFileBusy"},
      {ErrorKind::Deadlock, "Deadlock"},
      {ErrorKind::CrossesDevices, "CrossesDevices"},
      {ErrorKind::TooManyLinks, "TooManyLinks"},
      {ErrorKind::InvalidFilename, "InvalidFilename"},
      {ErrorKind::ArgumentListTooLong, "ArgumentListTooLong"},
      {ErrorKind::Interrupted, "Interrupted"},
      {ErrorKind::Unsupported, "Unsupported"},
      {ErrorKind::UnexpectedEof, "UnexpectedEof"},
      {ErrorKind::OutOfMemory, "OutOfMemory"},
      {ErrorKind::Other, "Other"},
      {ErrorKind::Uncategorized, "Uncategorized"},
  };
  // Fixes the number of rows at compile time, so a row lost in an edit stops the build. A new kind
  // needs its row and this number changed together.
  static_assert(std::size(cases) == 41);
  for (const auto& [kind, name] : cases) EXPECT_EQ(kind_name(kind), name);
}

// Covers the four factories that carry no OS code. A bare kind displays a fixed phrase; the others
// display their text as given. In the debug form, with_message and custom_message quote and escape
// that text, while custom inserts it bare, so its caller passes text that is already in debug
// form.
TEST(IoErrorRendering, FormsWithoutOsCode) {
  struct Case {
    IoError error;
    std::string debug;
    std::string display;
  };
  // In the raw string literals \n is a backslash and an n, while in the ordinary ones it is a real
  // line feed. That is the difference under test: debug escapes the message, display leaves it
  // alone.
  const Case cases[] = {
      {IoError::from_kind(ErrorKind::NotFound), "Kind(NotFound)", "entity not found"},
      {IoError::from_kind(ErrorKind::UnexpectedEof), "Kind(UnexpectedEof)",
       "unexpected end of file"},
      {IoError::with_message(ErrorKind::Uncategorized, "failed to create whole tree"),
       "Error { kind: Uncategorized, message: \"failed to create whole tree\" }",
       "failed to create whole tree"},
      // The message is quoted by the message rule: \" and \\ escaped, ' unchanged.
      {IoError::with_message(ErrorKind::InvalidData, "it's \"bad\" \\ here\n"),
       R"(Error { kind: InvalidData, message: "it's \"bad\" \\ here\n" })",
       "it's \"bad\" \\ here\n"},
      {IoError::custom(ErrorKind::InvalidData, "Utf8Error { valid_up_to: 3 }"),
       "Custom { kind: InvalidData, error: Utf8Error { valid_up_to: 3 } }",
       "Utf8Error { valid_up_to: 3 }"},
      {IoError::custom_message(ErrorKind::InvalidData, "stream did not contain valid UTF-8"),
       R"(Custom { kind: InvalidData, error: "stream did not contain valid UTF-8" })",
       "stream did not contain valid UTF-8"},
      {IoError::custom_message(ErrorKind::Other, "say \"hi\""),
       R"(Custom { kind: Other, error: "say \"hi\"" })", "say \"hi\""},
      {IoError::custom_message(ErrorKind::Other, ""), R"(Custom { kind: Other, error: "" })", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.display(), c.display) << c.debug;
    // The debug text is streamed so that a failure names its row.
    EXPECT_FALSE(c.error.raw_os_error().has_value()) << c.debug;
  }
}

TEST(IoErrorRendering, OsErrorKeepsItsCodeAndShape) {
  // The code's kind and message belong to the platform layer; here only the shape.
  const IoError e = platform::os_error(3);
  // An empty optional compares unequal to 3, so this also covers a missing code.
  ASSERT_EQ(e.raw_os_error(), 3);
  const std::string debug = e.debug();
  const std::string prefix =
      "Os { code: 3, kind: " + std::string(kind_name(e.kind())) + ", message: \"";
  // The prefix takes the kind from the error itself, so the check holds whatever kind the platform
  // gives code 3.
  EXPECT_EQ(debug.substr(0, prefix.size()), prefix) << debug;
  // The last three characters are the closing quote, a space and the brace; the platform's message
  // before them is not compared.
  EXPECT_EQ(debug.substr(debug.size() - 3), "\" }") << debug;
  const std::string display = e.display();
  // 13 is the length of the suffix with a one-digit code. With -5 below it is 14, so a different
  // code needs a different count.
  EXPECT_EQ(display.substr(display.size() - 13), " (os error 3)") << display;

  // The code must print as a signed decimal: taken as unsigned 32-bit, -2147024891 would come out
  // as 2147942405.
  EXPECT_NE(platform::os_error(-2147024891).debug().find("{ code: -2147024891, kind: "),
            std::string::npos);
  const std::string negative = platform::os_error(-5).display();
  EXPECT_EQ(negative.substr(negative.size() - 14), " (os error -5)") << negative;
}

TEST(IoErrorRendering, EqualityFollowsFormKindAndText) {
  EXPECT_EQ(IoError::from_kind(ErrorKind::NotFound), IoError::from_kind(ErrorKind::NotFound));
  // The form alone separates these two: where code 2 means a missing file, as on POSIX, both have
  // the kind NotFound.
  EXPECT_NE(IoError::from_kind(ErrorKind::NotFound), platform::os_error(2));
  // Kind and text are the same here, so only the factory used makes the difference.
  EXPECT_NE(IoError::with_message(ErrorKind::Other, "a"), IoError::custom(ErrorKind::Other, "a"));
  EXPECT_NE(platform::os_error(2), platform::os_error(3));
}

}  // namespace
}  // namespace romaudit
