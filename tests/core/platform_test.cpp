// The platform layer on the platform the tests run on.
#include "src/platform/platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/support.hpp"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "src/platform/windows/wide.hpp"
#include "tests/support/windows/command_line.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace romaudit::platform {
namespace {

using test::TempDir;
using test::write_file;

bool ends_in_space(const std::string& s) {
  return !s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0;
}

std::string hex(const std::array<std::uint8_t, 20>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

std::vector<std::string> list_all(const std::string& dir) {
  auto listing = DirectoryListing::open(dir);
  EXPECT_TRUE(listing.has_value()) << dir;
  std::vector<std::string> names;
  if (!listing) return names;
  for (;;) {
    auto next = listing->next();
    EXPECT_TRUE(next.has_value());
    if (!next || !*next) break;
    names.push_back(**next);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- WTF-8 and wide paths (Windows) ----------------------------------------------

#ifdef _WIN32
#include "src/platform/windows/wide.hpp"
#endif
#ifdef _WIN32
TEST(Wide, RoundTripsEveryUtf16IncludingLoneSurrogates) {
  struct Case {
    std::wstring utf16;
    std::string wtf8;
  };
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
  EXPECT_EQ(to_wide("a\xff"
                    "b"),
            L"a\xfffd"
            L"b");
  EXPECT_EQ(to_wide("\xc0\xaf"), L"\xfffd\xfffd");                      // overlong
  EXPECT_EQ(to_wide("\xe2\x82"), L"\xfffd");                            // truncated
  EXPECT_EQ(to_wide("\xf4\x90\x80\x80"), L"\xfffd\xfffd\xfffd\xfffd");  // beyond U+10FFFF
  EXPECT_FALSE(is_valid_utf16(L"\xd800"));
  EXPECT_TRUE(is_valid_utf16(L"\xd83d\xde00"));
}

TEST(Wide, AbsolutePathsTakeTheVerbatimForm) {
  EXPECT_EQ(to_wide_path("C:/dir/./sub/../f.txt"), L"\\\\?\\C:\\dir\\f.txt");
  EXPECT_EQ(to_wide_path("c:\\dir\\"), L"\\\\?\\c:\\dir\\");
  EXPECT_EQ(to_wide_path("\\\\server\\share\\f"), L"\\\\?\\UNC\\server\\share\\f");
  EXPECT_EQ(to_wide_path("\\\\?\\C:\\x/y"), L"\\\\?\\C:\\x/y");
  EXPECT_EQ(to_wide_path("rel/f.txt"), L"rel/f.txt");
  EXPECT_EQ(to_wide_path(""), L"");
  const std::string long_rel(300, 'a');
  const std::wstring wide = to_wide_path(long_rel);
  EXPECT_TRUE(wide.starts_with(L"\\\\?\\")) << from_wide(wide);
  EXPECT_TRUE(wide.ends_with(L"\\" + std::wstring(300, L'a')));
}

// Console output holds back a character split between two writes.
TEST(Wide, CompletePrefixStopsBeforeASplitSequence) {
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
#endif

// ---- errors ----------------------------------------------------------------------

#ifdef _WIN32
// A few codes of each family (file system, network, timeouts) and what falls through.
TEST(PlatformErrors, WindowsCodeTable) {
  using K = ErrorKind;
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
  const std::string found = error_message(3);
  EXPECT_FALSE(found.empty());
  EXPECT_FALSE(ends_in_space(found)) << found;
  EXPECT_EQ(found.find("OS Error"), std::string::npos) << found;
  // No message table holds this code; the lookup's own error is shown.
  const std::string missing = error_message(0x2fffffff & ~0x10000000);
  EXPECT_TRUE(missing.starts_with("OS Error 805306367 (FormatMessageW() returned error "))
      << missing;
  EXPECT_TRUE(missing.ends_with(")")) << missing;
  // With the NT bit set the code is looked up in NTDLL.DLL's table, bit cleared.
  const std::string nt = error_message(static_cast<std::int32_t>(0xD0000034u));
  EXPECT_FALSE(nt.empty());
  EXPECT_FALSE(ends_in_space(nt)) << nt;
}
#else
TEST(PlatformErrors, ErrnoTable) {
  using K = ErrorKind;
  const std::pair<int, K> table[] = {
      {ENOENT, K::NotFound},
      {EACCES, K::PermissionDenied},
      {EPERM, K::PermissionDenied},
      {EPIPE, K::BrokenPipe},
      {EEXIST, K::AlreadyExists},
      {EAGAIN, K::WouldBlock},
      {EWOULDBLOCK, K::WouldBlock},
      {ENOTDIR, K::NotADirectory},
      {EISDIR, K::IsADirectory},
      {ENOTEMPTY, K::DirectoryNotEmpty},
      {ELOOP, K::FilesystemLoop},
      {ESTALE, K::StaleNetworkFileHandle},
      {EINVAL, K::InvalidInput},
      {ENOSPC, K::StorageFull},
      {EDQUOT, K::FilesystemQuotaExceeded},
      {ETXTBSY, K::ExecutableFileBusy},
      {EXDEV, K::CrossesDevices},
      {ENAMETOOLONG, K::InvalidFilename},
      {E2BIG, K::ArgumentListTooLong},
      {EINTR, K::Interrupted},
      {ENOSYS, K::Unsupported},
      {ENOMEM, K::OutOfMemory},
      {EDEADLK, K::Deadlock},
      {EMLINK, K::TooManyLinks},
      {ETIMEDOUT, K::TimedOut},
      {ECONNREFUSED, K::ConnectionRefused},
      {0, K::Uncategorized},
      {EIO, K::Uncategorized},
      {ENXIO, K::Uncategorized},
      {-1, K::Uncategorized},
  };
  for (const auto& [code, kind] : table) EXPECT_EQ(error_kind_from_code(code), kind) << code;
}

TEST(PlatformErrors, ErrnoMessages) {
  EXPECT_EQ(error_message(ENOENT), "No such file or directory");
  EXPECT_EQ(error_message(EACCES), "Permission denied");
  const std::string unknown = error_message(123456);
  EXPECT_FALSE(unknown.empty());
  EXPECT_FALSE(ends_in_space(unknown));
}
#endif

TEST(PlatformErrors, MissingDirectoryIsPathNotFound) {
  TempDir tmp;
  for (const std::string& path : {tmp / "missing", std::string()}) {
    auto listing = DirectoryListing::open(path);
    ASSERT_FALSE(listing.has_value()) << path;
    EXPECT_EQ(listing.error().raw_os_error(), path_not_found_code()) << path;
    EXPECT_EQ(listing.error().kind(), ErrorKind::NotFound);
  }
#ifdef _WIN32
  EXPECT_EQ(path_not_found_code(), 3);
#else
  EXPECT_EQ(path_not_found_code(), ENOENT);
#endif
  auto file = File::open_read(tmp / "missing.bin");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(read_whole_file(tmp / "missing.bin").error().kind(), ErrorKind::NotFound);
}

// ---- paths -----------------------------------------------------------------------

TEST(PlatformPaths, JoinAndFileName) {
  struct Join {
    std::string_view dir, name, joined;
  };
  struct Name {
    std::string_view path, name;
  };
#ifdef _WIN32
  const Join joins[] = {
      {"in", "a.bin", "in\\a.bin"}, {"in\\", "a.bin", "in\\a.bin"}, {"in/", "a.bin", "in/a.bin"},
      {"C:", "a.bin", "C:a.bin"},   {"C:\\", "a.bin", "C:\\a.bin"}, {"", "a.bin", "a.bin"},
      {"x:y", "a", "x:y\\a"},
  };
  const Name names[] = {
      {"in\\a.bin", "a.bin"}, {"in/a.bin", "a.bin"}, {"C:a.bin", "a.bin"},
      {"a.bin", "a.bin"},     {"in\\", ""},          {"C:\\d/e\\f", "f"},
  };
  EXPECT_TRUE(paths_are_wtf8());
  EXPECT_TRUE(is_separator('\\'));
#else
  const Join joins[] = {
      {"in", "a.bin", "in/a.bin"}, {"in/", "a.bin", "in/a.bin"},    {"/", "a.bin", "/a.bin"},
      {"", "a.bin", "a.bin"},      {"in\\", "a.bin", "in\\/a.bin"},
  };
  const Name names[] = {
      {"in/a.bin", "a.bin"},      {"a.bin", "a.bin"}, {"in/", ""},
      {"in\\a.bin", "in\\a.bin"}, {"C:a", "C:a"},
  };
  EXPECT_FALSE(paths_are_wtf8());
  EXPECT_FALSE(is_separator('\\'));
#endif
  EXPECT_TRUE(is_separator('/'));
  for (const auto& j : joins) EXPECT_EQ(join_path(j.dir, j.name), j.joined) << j.dir;
  for (const auto& n : names) EXPECT_EQ(file_name(n.path), n.name) << n.path;
}

TEST(PlatformPaths, AbsolutePathJoinsTheCurrentFolder) {
  TempDir tmp;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(test::fs_path(tmp.path()));
  const std::string cwd = test::utf8_path(std::filesystem::current_path());
  EXPECT_EQ(absolute_path("roms").value_or("failed"), join_path(cwd, "roms"));
  EXPECT_EQ(absolute_path(join_path(cwd, "x")).value_or("failed"), join_path(cwd, "x"));
#ifdef _WIN32
  // The system's own form: separators made '\\', dots folded.
  EXPECT_EQ(absolute_path("a/./b/../c").value_or("failed"), cwd + "\\a\\c");
  EXPECT_EQ(absolute_path("C:\\x\\..\\y").value_or("failed"), "C:\\y");
  const std::string long_name(300, 'n');
  EXPECT_EQ(absolute_path(long_name).value_or("failed"), cwd + "\\" + long_name);
#else
  EXPECT_EQ(absolute_path("a/./b").value_or("failed"), cwd + "/a/./b");
  EXPECT_EQ(absolute_path("/").value_or("failed"), "/");
#endif
  std::filesystem::current_path(previous);
}

// ---- files -----------------------------------------------------------------------

TEST(PlatformFiles, ListingDeliversEveryNameButDots) {
  TempDir tmp;
  EXPECT_TRUE(list_all(tmp.path()).empty());
  write_file(tmp / "a.bin", "a");
  write_file(tmp / ".hidden", "");
  ASSERT_TRUE(create_directory(tmp / "sub").has_value());
  const std::vector<std::string> expected{".hidden", "a.bin", "sub"};
  EXPECT_EQ(list_all(tmp.path()), expected);
  EXPECT_EQ(list_all(tmp.path() + "/"), expected);
  // The end stays the end.
  auto listing = DirectoryListing::open(tmp.path());
  ASSERT_TRUE(listing.has_value());
  while (listing->next().value()) {
  }
  EXPECT_EQ(listing->next().value(), std::nullopt);
}

std::string describe(const FileStatus& s) {
  std::string out = test::numbered("type ", static_cast<int>(s.type));
  out += s.is_link ? " link" : "";
  out += test::numbered(" size ", s.size);
  if (s.id) out += test::numbered(" id ", s.id->device) + test::numbered(":", s.id->file);
  return out + test::numbered(" mtime ", s.mtime_ns);
}

// Whatever a listing tells of an entry is what file_status answers for its path, over
// more entries than one batch of a listing holds. On Windows the listing tells it for
// every plain file and folder: what spares the scan a query per file.
TEST(PlatformFiles, ListingTellsWhatFileStatusTells) {
  TempDir tmp;
  std::vector<std::string> expected;
  for (int i = 0; i < 900; ++i) {
    const std::string name = test::numbered("a-name-long-enough-to-fill-batches-", i);
    write_file(tmp / name, std::string(static_cast<std::size_t>(i % 7), 'x'));
    expected.push_back(name);
  }
  write_file(tmp / ".hidden", "hidden");
  ASSERT_TRUE(create_directory(tmp / "sub").has_value());
  // A time of its own, far from now, in whole seconds and beyond.
  std::filesystem::last_write_time(test::fs_path(tmp / ".hidden"),
                                   std::filesystem::file_time_type::clock::now() -
                                       std::chrono::hours(24 * 400) +
                                       std::chrono::microseconds(123'456));
  expected.insert(expected.end(), {".hidden", "sub"});
  std::sort(expected.begin(), expected.end());

  auto listing = DirectoryListing::open(tmp.path());
  ASSERT_TRUE(listing.has_value());
  std::vector<std::string> names;
  for (;;) {
    auto entry = listing->next_entry();
    ASSERT_TRUE(entry.has_value()) << entry.error().debug();
    if (!*entry) break;
    const std::string path = join_path(tmp.path(), (*entry)->name);
#ifdef _WIN32
    EXPECT_TRUE((*entry)->status.has_value()) << path;
#endif
    if ((*entry)->status) {
      auto status = file_status(path);
      ASSERT_TRUE(status.has_value()) << path;
      EXPECT_TRUE(*(*entry)->status == *status)
          << path << ": listed " << describe(*(*entry)->status) << ", asked " << describe(*status);
    }
    names.push_back((*entry)->name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST(PlatformFiles, FileTypesAndDirectoryCreation) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  EXPECT_TRUE(is_regular_file(tmp / "f"));
  EXPECT_FALSE(is_directory(tmp / "f"));
  EXPECT_FALSE(is_regular_file(tmp.path()));
  EXPECT_TRUE(is_directory(tmp.path()));
  EXPECT_FALSE(is_regular_file(tmp / "missing"));
  EXPECT_FALSE(is_directory(tmp / "missing"));
  EXPECT_FALSE(is_regular_file(""));

  ASSERT_TRUE(create_directory(tmp / "d").has_value());
  EXPECT_TRUE(is_directory(tmp / "d"));
  EXPECT_EQ(create_directory(tmp / "d").error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(create_directory(tmp / "f").error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(create_directory(join_path(tmp / "no", "d")).error().kind(), ErrorKind::NotFound);
}

#ifndef _WIN32
TEST(PlatformFiles, RegularFileFollowsSymbolicLinks) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  ASSERT_EQ(::symlink("f", (tmp / "to_file").c_str()), 0);
  ASSERT_EQ(::symlink(".", (tmp / "to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (tmp / "loop").c_str()), 0);
  EXPECT_TRUE(is_regular_file(tmp / "to_file"));
  EXPECT_FALSE(is_regular_file(tmp / "to_dir"));
  EXPECT_TRUE(is_directory(tmp / "to_dir"));
  EXPECT_FALSE(is_regular_file(tmp / "dangling"));
  EXPECT_FALSE(is_regular_file(tmp / "loop"));
  EXPECT_EQ(File::open_read(tmp / "loop").error().kind(), ErrorKind::FilesystemLoop);
  EXPECT_EQ(File::open_read(std::string("a\0b", 3)).error().kind(), ErrorKind::InvalidInput);
}
#endif

// What the handle is decides, not what the name was a moment before: a FIFO opens at
// once (no writer needed) and shows as no regular file, as a directory does.
TEST(PlatformFiles, OpeningTellsRegularFilesFromOthersWithoutBlocking) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  auto file = File::open_read(tmp / "f");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_regular());
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {tmp / "fifo", tmp.path()}) {
    auto other = File::open_read(path);
    ASSERT_TRUE(other.has_value()) << path;
    EXPECT_FALSE(other->is_regular()) << path;
  }
#else
  // A directory does not open for reading; a device opens and is no regular file.
  EXPECT_FALSE(File::open_read(tmp.path()).has_value());
  auto device = File::open_read("NUL");
  ASSERT_TRUE(device.has_value());
  EXPECT_FALSE(device->is_regular());
#endif
}

// Far beyond the classic 260-character limit on Windows, through every operation.
TEST(PlatformFiles, LongPathsWork) {
  TempDir tmp;
  std::string dir = tmp.path();
  const std::string component(60, 'd');
  for (int depth = 0; depth < 6; ++depth) {
    dir = join_path(dir, component);
    ASSERT_TRUE(create_directory(dir).has_value()) << dir.size();
  }
  const std::string file = join_path(dir, std::string(60, 'f') + ".bin");
  ASSERT_GT(file.size(), 400u);
  {
    // The support's writer goes through std::filesystem, which has no such limit.
    write_file(file, "long");
  }
  EXPECT_TRUE(is_directory(dir));
  EXPECT_TRUE(is_regular_file(file));
  EXPECT_EQ(read_whole_file(file).value_or("failed"), "long");
  EXPECT_EQ(list_all(dir), std::vector<std::string>{std::string(60, 'f') + ".bin"});

  // The same through a relative path that is long only once made full.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(test::fs_path(dir));
  const std::string relative = std::string(60, 'f') + ".bin";
  EXPECT_TRUE(is_regular_file(relative));
  EXPECT_EQ(read_whole_file(relative).value_or("failed"), "long");
  EXPECT_TRUE(create_directory("sub").has_value());
  EXPECT_TRUE(is_directory(join_path(".", "sub")));
  std::filesystem::current_path(previous);
}

#ifdef _WIN32
// Others may write, rename or delete a file while it is read.
TEST(PlatformFiles, OpenSharesReadWriteAndDelete) {
  TempDir tmp;
  const std::string path = tmp / "shared.bin";
  write_file(path, "abc");
  const std::wstring wide = to_wide_path(path);
  HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto file = File::open_read(path);
  EXPECT_TRUE(file.has_value());
  CloseHandle(writer);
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
  CloseHandle(h);
  const auto names = list_all(tmp.path());
  ASSERT_EQ(names.size(), 1u);
  if (to_wide(names[0]) != name) GTEST_SKIP() << "the file system altered the name";
  EXPECT_EQ(names[0], "lone\xed\xa0\x80.bin");
  const std::string path = join_path(tmp.path(), names[0]);
  EXPECT_TRUE(is_regular_file(path));
  EXPECT_EQ(read_whole_file(path).value_or("failed"), "data");
}

TEST(PlatformFiles, RegularFileFollowsSymbolicLinks) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  ASSERT_TRUE(create_directory(tmp / "d").has_value());
  const auto link = [&](const char* name, const char* target, DWORD flags) {
    return CreateSymbolicLinkW(to_wide(tmp / name).c_str(), to_wide(tmp / target).c_str(),
                               flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  };
  if (!link("to_file", "f", 0)) GTEST_SKIP() << "no symbolic links here: " << GetLastError();
  // Wine creates links that its own file calls then cannot see.
  if (GetFileAttributesW(to_wide(tmp / "to_file").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "symbolic links are created but cannot be followed here";
  }
  ASSERT_TRUE(link("to_dir", "d", SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(link("dangling", "nowhere", 0));
  EXPECT_TRUE(is_regular_file(tmp / "to_file"));
  EXPECT_FALSE(is_regular_file(tmp / "to_dir"));
  EXPECT_TRUE(is_directory(tmp / "to_dir"));
  EXPECT_FALSE(is_regular_file(tmp / "dangling"));
}
#endif

TEST(PlatformFiles, ReadWholeFileIsExact) {
  TempDir tmp;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  const std::string contents[] = {"", std::string("a\0\r\n\x1a\xff", 6), big};
  for (const auto& content : contents) {
    write_file(tmp / "f", content);
    auto read = read_whole_file(tmp / "f");
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == content) << content.size();

    auto file = File::open_read(tmp / "f");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size().value(), content.size());
  }
  // A directory opens or fails to open, but never reads as a file.
  EXPECT_FALSE(read_whole_file(tmp.path()).has_value());
}

TEST(PlatformFiles, ReadsInPiecesToTheEnd) {
  TempDir tmp;
  write_file(tmp / "f", "0123456789");
  auto file = File::open_read(tmp / "f");
  ASSERT_TRUE(file.has_value());
  File moved = std::move(*file);
  std::byte buffer[4];
  std::string got;
  for (;;) {
    auto n = moved.read(buffer);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  EXPECT_EQ(got, "0123456789");
}

// ---- standard streams --------------------------------------------------------------

// Points standard output at a pipe for the duration of a test.
class StdoutToPipe {
 public:
  StdoutToPipe() {
#ifdef _WIN32
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 1 << 16));
    SetStdHandle(STD_OUTPUT_HANDLE, write_);
#else
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_ = fds[0];
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
#endif
  }
  ~StdoutToPipe() {
    close_reader();
#ifdef _WIN32
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    CloseHandle(write_);
#else
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
#endif
  }
  std::string read_some() {
    char buffer[256];
#ifdef _WIN32
    DWORD got = 0;
    if (!ReadFile(read_, buffer, sizeof buffer, &got, nullptr)) return {};
    return std::string(buffer, got);
#else
    const auto got = ::read(read_, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
#endif
  }
  void close_reader() {
#ifdef _WIN32
    if (read_ != nullptr) CloseHandle(read_);
    read_ = nullptr;
#else
    if (read_ >= 0) ::close(read_);
    read_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE saved_ = nullptr, read_ = nullptr, write_ = nullptr;
#else
  int saved_ = -1, read_ = -1;
#endif
};

TEST(PlatformStreams, PipesGetTheBytesUnchangedAndAClosedOneIsAnError) {
  init_process(0, nullptr);  // a reader that went away must not end the test process
  StdoutToPipe pipe;
  EXPECT_FALSE(is_terminal(Stream::Out));
  const std::string bytes("line\nnext\r\n\xc3\xa9\xff\0end", 18);
  ASSERT_TRUE(write_all(Stream::Out, bytes).has_value());
  EXPECT_EQ(pipe.read_some(), bytes);

  pipe.close_reader();
  auto failed = write_all(Stream::Out, "lost");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::BrokenPipe);
}

// ---- SHA-1, clock, randomness ----------------------------------------------------

TEST(PlatformSha1, KnownVectors) {
  struct Case {
    std::string_view input, digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  Sha1 sha;
  for (const auto& c : cases) {
    sha.update(bytes_of(c.input));
    EXPECT_EQ(hex(sha.finish()), c.digest) << c.input;  // and starts over
  }
  // One million 'a' in uneven pieces.
  const std::string a(1000, 'a');
  std::size_t fed = 0;
  for (std::size_t piece = 1; fed < 1'000'000; piece = piece * 7 % 997 + 1) {
    const std::size_t n = std::min(piece, 1'000'000 - fed);
    sha.update(bytes_of(std::string_view(a).substr(0, n)));
    fed += n;
  }
  EXPECT_EQ(hex(sha.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(PlatformClock, MonotonicAndRandom) {
  const auto t0 = monotonic_now_ns();
  const auto t1 = monotonic_now_ns();
  EXPECT_LE(t0, t1);
  EXPECT_GT(t0, 0u);
  // Two draws of 64 random bits agree with probability 2^-64.
  EXPECT_NE(random_u64(), random_u64());
}

TEST(PlatformClock, WallClockCountsFrom1970) {
  const auto expected = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  EXPECT_NEAR(static_cast<double>(wall_clock_now_ns()), static_cast<double>(expected), 5e9);
}

// ---- test support: spawning the program -----------------------------------------

#ifdef _WIN32
TEST(TestSupport, CommandLineSplitsBackIntoTheItems) {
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
  ASSERT_EQ(count, static_cast<int>(items.size()) + 1) << from_wide(line);
  EXPECT_EQ(std::wstring(split[0]), program);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(std::wstring(split[i + 1]), items[i]) << from_wide(line);
  }
  LocalFree(split);
}
#endif

// The program names an unknown argument in its error: the item must arrive unchanged.
TEST(TestSupport, RunProgramPassesItemsAndCapturesOutput) {
  const std::string items[] = {"-two words", "-quote\"in\\side\\", "-\xc3\xa9t\xc3\xa9"};
  for (const auto& item : items) {
    const auto run = test::run_program({item});
    EXPECT_EQ(run.exit_code, 101) << item;
    EXPECT_TRUE(run.err.starts_with("Unknown argument " + item.substr(1) + ".\n")) << run.err;
    EXPECT_EQ(run.out, "");
  }
  const auto bare = test::run_program({});
  EXPECT_EQ(bare.exit_code, 101);
  EXPECT_TRUE(bare.err.starts_with("No DAT file specified.\n")) << bare.err;
}

}  // namespace
}  // namespace romaudit::platform
