// The platform layer's Windows cases.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"
#include "tests/core/platform_test.hpp"
#include "tests/support/support.hpp"
#include "tests/support/windows/command_line.hpp"

namespace romaudit::platform {

// Gives the Windows side of the helpers that the platform tests call, then tests text conversion,
// error codes, file access and command-line quoting there. StdoutToPipe puts a pipe in place of
// the process's standard output for as long as the object lives, so what is written meanwhile
// comes back through read_some. path_rules, expect_system_form and listing_tells_status state what
// this system is expected to do. The test cases below mostly compare tables of input and result,
// and those that touch files work in a TempDir of their own. Where the file system cannot hold an
// odd name or a link, the case is skipped rather than failed.
struct StdoutToPipe::Ends {
  HANDLE saved = nullptr, read = nullptr, write = nullptr;
};

StdoutToPipe::StdoutToPipe() : ends_(std::make_unique<Ends>()) {
  // Taken before the swap below; afterwards GetStdHandle would return the pipe, and the destructor
  // could not put the old output back.
  ends_->saved = GetStdHandle(STD_OUTPUT_HANDLE);
  // Asks for a buffer of 65536 bytes. A writer that fills the buffer waits for a reader, so a test
  // that writes and reads on one thread must stay below it. The null attributes keep both ends
  // from being inherited by child processes.
  EXPECT_TRUE(CreatePipe(&ends_->read, &ends_->write, nullptr, 1 << 16));
  // Changes what later GetStdHandle calls return. A C runtime stream that is already open keeps
  // its old handle.
  SetStdHandle(STD_OUTPUT_HANDLE, ends_->write);
}

// The old output goes back before the write end is closed, so the standard handle does not name a
// closed pipe in between. The read end may already be gone by then.
StdoutToPipe::~StdoutToPipe() {
  close_reader();
  SetStdHandle(STD_OUTPUT_HANDLE, ends_->saved);
  CloseHandle(ends_->write);
}

// Returns what one read yields, at most 256 bytes, so a longer text takes several calls. With
// nothing written the call waits, since this object keeps the write end open itself. A failed
// read, as after close_reader, gives an empty string.
std::string StdoutToPipe::read_some() {
  char buffer[256];
  DWORD got = 0;
  if (!ReadFile(ends_->read, buffer, sizeof buffer, &got, nullptr)) return {};
  return std::string(buffer, got);
}

// Null marks the end as closed, so a test may call this and the destructor may call it again
// without closing the handle twice. Afterwards writes to standard output fail, as they do when the
// next program in a pipeline has quit.
void StdoutToPipe::close_reader() {
  if (ends_->read != nullptr) CloseHandle(ends_->read);
  ends_->read = nullptr;
}

// The first table is folder, name and joined path; the second is path and last name. A backslash
// is added unless the folder is empty, ends in either separator or is a bare drive: "C:" gives
// "C:a.bin", because "C:\a.bin" would mean the drive's root instead of its current folder. "x:y"
// is no bare drive, so it gets one.
PathRules path_rules() {
  return PathRules{{
                       {"in", "a.bin", "in\\a.bin"},
                       {"in\\", "a.bin", "in\\a.bin"},
                       {"in/", "a.bin", "in/a.bin"},
                       {"C:", "a.bin", "C:a.bin"},
                       {"C:\\", "a.bin", "C:\\a.bin"},
                       {"", "a.bin", "a.bin"},
                       {"x:y", "a", "x:y\\a"},
                   },
                   {
                       {"in\\a.bin", "a.bin"},
                       {"in/a.bin", "a.bin"},
                       {"C:a.bin", "a.bin"},
                       {"a.bin", "a.bin"},
                       {"in\\", ""},
                       {"C:\\d/e\\f", "f"},
                   },
                   true,
                   true};
}

// Expects cwd without a separator at its end, since one is added here. In the first path "." drops
// out and "b/.." cancels, which leaves a and c.
void expect_system_form(const std::string& cwd) {
  // The system's own form: separators made '\\', dots folded.
  EXPECT_EQ(absolute_path("a/./b/../c").value_or("failed"), cwd + "\\a\\c");
  EXPECT_EQ(absolute_path("C:\\x\\..\\y").value_or("failed"), "C:\\y");
  // Longer than MAX_PATH (260), so a result cut to a buffer of that size would fail. No such file
  // has to exist, as only the text of the path is worked out.
  const std::string long_name(300, 'n');
  EXPECT_EQ(absolute_path(long_name).value_or("failed"), cwd + "\\" + long_name);
}

// Sizes, times and identities come with the listing's own entries.
bool listing_tells_status() {
  return true;
}

namespace {

using test::TempDir;
using test::write_file;

// ---- WTF-8 and wide paths ----------------------------------------------------------

TEST(Wide, RoundTripsEveryUtf16IncludingLoneSurrogates) {
  struct Case {
    std::wstring utf16;
    std::string wtf8;
  };
  // Each row is checked in both directions. A lone surrogate is coded as if it were an ordinary
  // character of three bytes: 0xD800 has the bits 1101 100000 000000, which give ED A0 80. Only a
  // lead followed by a trail is joined into four bytes.
  const Case cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {L"\xd83d\xde00", "\xf0\x9f\x98\x80"},          // a pair is one four-byte scalar
      {L"a\xd800z", "a\xed\xa0\x80z"},                // lone lead
      {L"\xdfff", "\xed\xbf\xbf"},                    // lone trail
      {L"\xdc00\xd800", "\xed\xb0\x80\xed\xa0\x80"},  // trail before lead: two lone units
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_wide(c.utf16), c.wtf8);
    EXPECT_EQ(to_wide(c.wtf8), c.utf16);
  }
}

TEST(Wide, InvalidBytesBecomeReplacementCharacters) {
  // Both literals are split before the b because a hex escape takes every hex digit that follows,
  // and b is one.
  EXPECT_EQ(to_wide("a\xff"
                    "b"),
            L"a\xfffd"
            L"b");
  // C0 can start no valid sequence, so it is replaced alone and the AF left over is replaced as
  // well.
  EXPECT_EQ(to_wide("\xc0\xaf"), L"\xfffd\xfffd");                      // overlong
  // E2 82 is a proper beginning of a three-byte sequence, so the two bytes together become one
  // replacement.
  EXPECT_EQ(to_wide("\xe2\x82"), L"\xfffd");                            // truncated
  // After F4 the second byte may be at most 8F. F4 is therefore replaced alone, and the three
  // continuation bytes one by one, which makes four.
  EXPECT_EQ(to_wide("\xf4\x90\x80\x80"), L"\xfffd\xfffd\xfffd\xfffd");  // beyond U+10FFFF
  // The conversions carry a lone surrogate through unchanged, but this check still tells it from
  // proper UTF-16.
  EXPECT_FALSE(is_valid_utf16(L"\xd800"));
  EXPECT_TRUE(is_valid_utf16(L"\xd83d\xde00"));
}

TEST(Wide, AbsolutePathsTakeTheVerbatimForm) {
  // The system does not tidy a path that starts with \\?\, so slashes must be turned and dots
  // folded before the prefix goes on.
  EXPECT_EQ(to_wide_path("C:/dir/./sub/../f.txt"), L"\\\\?\\C:\\dir\\f.txt");
  EXPECT_EQ(to_wide_path("c:\\dir\\"), L"\\\\?\\c:\\dir\\");
  EXPECT_EQ(to_wide_path("\\\\server\\share\\f"), L"\\\\?\\UNC\\server\\share\\f");
  // Already verbatim, so it stays as it is, even the forward slash, which counts as part of a name
  // in this form.
  EXPECT_EQ(to_wide_path("\\\\?\\C:\\x/y"), L"\\\\?\\C:\\x/y");
  EXPECT_EQ(to_wide_path("rel/f.txt"), L"rel/f.txt");
  EXPECT_EQ(to_wide_path(""), L"");
  // A short relative path stays relative, but at 300 characters it passes the usual limit. The
  // verbatim form cannot be relative, so the result must be the absolute path.
  const std::string long_rel(300, 'a');
  const std::wstring wide = to_wide_path(long_rel);
  EXPECT_TRUE(wide.starts_with(L"\\\\?\\")) << from_wide(wide);
  EXPECT_TRUE(wide.ends_with(L"\\" + std::wstring(300, L'a')));
}

// Console output holds back a character split between two writes.
TEST(Wide, CompletePrefixStopsBeforeASplitSequence) {
  // The number is how many bytes can be written now. In "a\xe2\x82" E2 announces three bytes and
  // only two are there, so the cut is 1 and those two wait for the next write.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xc3", 1},
      {"a\xc3\xa9", 3},
      {"a\xe2\x82", 1},
      {"a\xe2\x82\xac", 4},
      {"\xf0\x9f\x98", 0},
      {"\xf0\x9f\x98\x80", 4},
      {"a\xff", 2},          // never completes: written (as U+FFFD) at once
      {"a\x80\x80\x80", 4},  // stray continuation bytes likewise
  };
  for (const auto& [text, cut] : cases) {
    EXPECT_EQ(utf8_complete_prefix(text), cut) << testing::PrintToString(std::string(text));
  }
}

// ---- errors ----------------------------------------------------------------------

// A few codes of each family (file system, network, timeouts) and what falls through.
TEST(PlatformErrors, WindowsCodeTable) {
  using K = ErrorKind;
  // Winsock codes begin at 10000 and so share one number space with the system's codes without
  // clashing. WSAECONNREFUSED + 1 shows that a code is matched exactly and not by range.
  const std::pair<std::int32_t, K> table[] = {
      {ERROR_FILE_NOT_FOUND, K::NotFound},
      {ERROR_PATH_NOT_FOUND, K::NotFound},
      {ERROR_BAD_NETPATH, K::NotFound},
      {ERROR_ACCESS_DENIED, K::PermissionDenied},
      {ERROR_ALREADY_EXISTS, K::AlreadyExists},
      {ERROR_FILE_EXISTS, K::AlreadyExists},
      {ERROR_DIRECTORY, K::NotADirectory},
      {ERROR_DIR_NOT_EMPTY, K::DirectoryNotEmpty},
      {ERROR_WRITE_PROTECT, K::ReadOnlyFilesystem},
      {ERROR_DISK_FULL, K::StorageFull},
      {ERROR_HANDLE_DISK_FULL, K::StorageFull},
      {ERROR_NOT_SAME_DEVICE, K::CrossesDevices},
      {ERROR_INVALID_NAME, K::InvalidFilename},
      {ERROR_FILENAME_EXCED_RANGE, K::InvalidFilename},
      {ERROR_NOT_ENOUGH_MEMORY, K::OutOfMemory},
      {ERROR_BROKEN_PIPE, K::BrokenPipe},
      {WSAECONNREFUSED, K::ConnectionRefused},
      {WAIT_TIMEOUT, K::TimedOut},
      {WSAETIMEDOUT, K::TimedOut},
      // Codes outside the table, and values no system gives.
      {ERROR_SUCCESS, K::Uncategorized},
      {ERROR_INVALID_FUNCTION, K::Uncategorized},
      {ERROR_INVALID_HANDLE, K::Uncategorized},
      {WSAECONNREFUSED + 1, K::Uncategorized},
      {-1, K::Uncategorized},
      {0x7fffffff, K::Uncategorized},
  };
  for (const auto& [code, kind] : table) EXPECT_EQ(error_kind_from_code(code), kind) << code;
}

TEST(PlatformErrors, WindowsMessagesAndFallback) {
  // The text follows the system's language, so only its shape is checked: present, no white space
  // at the end, where system messages carry a line break, and not the fallback.
  const std::string found = error_message(3);
  EXPECT_FALSE(found.empty());
  EXPECT_FALSE(ends_in_space(found)) << found;
  EXPECT_EQ(found.find("OS Error"), std::string::npos) << found;
  // No message table holds this code; the lookup's own error is shown.
  const std::string missing = error_message(0x2fffffff & ~0x10000000);
  // Bit 28 is already clear in 0x2fffffff, so the mask changes nothing and the number shown is
  // 805306367. The inner error number is left open.
  EXPECT_TRUE(missing.starts_with("OS Error 805306367 (FormatMessageW() returned error "))
      << missing;
  EXPECT_TRUE(missing.ends_with(")")) << missing;
  // With the NT bit set the code is looked up in NTDLL.DLL's table, bit cleared.
  const std::string nt = error_message(static_cast<std::int32_t>(0xD0000034u));
  // 0xD0000034 without bit 28 is 0xC0000034, the NT status for an object name that is not found.
  EXPECT_FALSE(nt.empty());
  EXPECT_FALSE(ends_in_space(nt)) << nt;
}
TEST(PlatformErrors, PathNotFoundIsErrorPathNotFound) {
  EXPECT_EQ(path_not_found_code(), 3);
}

// Others may write, rename or delete a file while it is read.
// A directory does not open for reading; a device opens and shows as no regular file.
TEST(PlatformFiles, DirectoryDoesNotOpenAndADeviceIsNoRegularFile) {
  TempDir tmp;
  EXPECT_FALSE(File::open_read(tmp.path()).has_value());
  // NUL is a device name that Windows reserves, so nothing has to be created for it.
  auto device = File::open_read("NUL");
  ASSERT_TRUE(device.has_value());
  EXPECT_FALSE(device->is_regular());
}

TEST(PlatformFiles, OpenSharesReadWriteAndDelete) {
  TempDir tmp;
  const std::string path = tmp / "shared.bin";
  write_file(path, "abc");
  const std::wstring wide = to_wide_path(path);
  // With a writer already open, open_read succeeds only if it allows others to write. This handle
  // does not share deletion, so it must be closed before the delete below.
  HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto file = File::open_read(path);
  EXPECT_TRUE(file.has_value());
  CloseHandle(writer);
  // The file is still open for reading here, so the delete works only if open_read shared that
  // right too.
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
}

// A name that is not valid UTF-16 comes out of a listing as WTF-8 and leads back to
// the same file.
TEST(PlatformFiles, LoneSurrogateNameSurvivesTheRoundTrip) {
  TempDir tmp;
  const std::wstring name = L"lone\xd800.bin";
  HANDLE h = CreateFileW((to_wide(tmp.path()) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system refuses the name";
  DWORD written = 0;
  WriteFile(h, "data", 4, &written, nullptr);
  // The handle was opened with no sharing, so reading the file further down would fail while it is
  // open.
  CloseHandle(h);
  const auto names = list_all(tmp.path());
  ASSERT_EQ(names.size(), 1u);
  if (to_wide(names[0]) != name) GTEST_SKIP() << "the file system altered the name";
  EXPECT_EQ(names[0], "lone\xed\xa0\x80.bin");
  // The path is built from the listed name, not from the original, so the checks below prove that
  // the listing's form finds the file.
  const std::string path = join_path(tmp.path(), names[0]);
  EXPECT_TRUE(is_regular_file(path));
  EXPECT_EQ(read_whole_file(path).value_or("failed"), "data");
}

TEST(PlatformFiles, RegularFileFollowsSymbolicLinks) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  ASSERT_TRUE(create_directory(tmp / "d").has_value());
  // The flag lets an account without administrator rights create links where the system permits
  // it. Both paths are absolute, so the link does not depend on the current folder.
  const auto link = [&](const char* name, const char* target, DWORD flags) {
    return CreateSymbolicLinkW(to_wide(tmp / name).c_str(), to_wide(tmp / target).c_str(),
                               flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  };
  if (!link("to_file", "f", 0)) GTEST_SKIP() << "no symbolic links here: " << GetLastError();
  // Wine creates links that its own file calls then cannot see.
  if (GetFileAttributesW(to_wide(tmp / "to_file").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "symbolic links are created but cannot be followed here";
  }
  // Windows keeps links to folders apart from links to files, hence the flag. The first link has
  // shown that links work here, so a failure from now on is a real one.
  ASSERT_TRUE(link("to_dir", "d", SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(link("dangling", "nowhere", 0));
  EXPECT_TRUE(is_regular_file(tmp / "to_file"));
  EXPECT_FALSE(is_regular_file(tmp / "to_dir"));
  EXPECT_TRUE(is_directory(tmp / "to_dir"));
  EXPECT_FALSE(is_regular_file(tmp / "dangling"));
}

// ---- test support: spawning the program -----------------------------------------

TEST(TestSupport, CommandLineSplitsBackIntoTheItems) {
  // Backslashes are literal unless a quote follows them, and then they must be doubled. An item
  // with a space needs quotes around it, so the last backslash of "trailing space\" has to be
  // written twice or it would escape the closing quote.
  const std::vector<std::wstring> items = {
      L"plain",
      L"",
      L"two words",
      L"tab\there",
      L"quote\"inside",
      L"\"",
      L"back\\slash",
      L"trailing\\",
      L"trailing space\\",
      L"\\\"",
      L"a\\\\\"b",
      L"\u00e9\xd800",
  };
  const std::wstring program = L"C:\\dir with space\\romaudit.exe";
  const std::wstring line = test::build_command_line(program, items);
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  // One more than the items, for the program. It must hold before the loop, which reads split up
  // to that count.
  ASSERT_EQ(count, static_cast<int>(items.size()) + 1) << from_wide(line);
  EXPECT_EQ(std::wstring(split[0]), program);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(std::wstring(split[i + 1]), items[i]) << from_wide(line);
  }
  // The array and its strings are one block from the system, freed by this single call.
  LocalFree(split);
}
}  // namespace
}  // namespace romaudit::platform
