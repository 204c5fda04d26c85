// Files, directory listings and file types through the wide Win32 file API.
#include <windows.h>
#include <winternl.h>

#include <new>
#include <string>
#include <string_view>

#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"

// Declared in the driver kit's headers only; ntdll exports it on every Windows.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK io,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING name,
                                               BOOLEAN restart);
extern "C" ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR path);

namespace romaudit::platform {

namespace {

HANDLE handle_cast(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100-nanosecond ticks since 1601-01-01 as nanoseconds since 1970-01-01.
std::int64_t unix_ns_of_ticks(std::uint64_t ticks) {
  constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;
  return (static_cast<std::int64_t>(ticks) - kTicksTo1970) * 100;
}

std::int64_t unix_ns_of(const FILETIME& time) {
  return unix_ns_of_ticks((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// The attributes of what the path leads to: reparse points (links, junctions) are
// opened and the attributes of their target taken. Reparse points that are not
// links (deduplicated or cloud files) keep their tag; links never come back.
struct Target {
  DWORD attributes = 0;
  bool is_link = false;
};

std::optional<Target> target_of(std::string_view path) {
  const std::wstring wide = to_wide_path(path);
  if (wide.empty()) return std::nullopt;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Target{attributes, false};

  HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;  // dangling, or the target refuses
  BY_HANDLE_FILE_INFORMATION info{};
  std::optional<Target> out;
  if (GetFileInformationByHandle(h, &info)) {
    out = Target{info.dwFileAttributes, false};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        out->is_link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                       tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
      }
    }
  }
  CloseHandle(h);
  return out;
}

}  // namespace

File::~File() {
  if (handle_ != -1) CloseHandle(handle_cast(handle_));
}

std::expected<File, IoError> File::open_read(std::string_view path) {
  const std::wstring wide = to_wide_path(path);
  // Files are read front to back once: the cache may read ahead further. Without
  // FILE_FLAG_BACKUP_SEMANTICS no directory opens, which is_regular relies on.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  return File(reinterpret_cast<std::intptr_t>(h));
}

std::expected<std::uint64_t, IoError> File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_cast(handle_), &size)) {
    return std::unexpected(last_os_error());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::is_regular() const {
  // Pipes, character devices and consoles are no disk files. A directory never gets
  // this far: without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW opens none. One call, and
  // not GetFileInformationByHandle, which also asks the volume for its serial number
  // (under Wine up to a millisecond a call).
  return GetFileType(handle_cast(handle_)) == FILE_TYPE_DISK;
}

std::expected<FileId, IoError> File::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_cast(handle_), &info))
    return std::unexpected(last_os_error());
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::expected<std::int64_t, IoError> File::modified_ns() const {
  FILETIME written{};
  if (!GetFileTime(handle_cast(handle_), nullptr, nullptr, &written))
    return std::unexpected(last_os_error());
  return unix_ns_of(written);
}

std::expected<std::size_t, IoError> File::read(std::span<std::byte> buffer) {
  // ReadFile counts in 32 bits; stay well inside.
  constexpr std::size_t kMaxChunk = 0x40000000;
  const auto want = static_cast<DWORD>(buffer.size() < kMaxChunk ? buffer.size() : kMaxChunk);
  DWORD got = 0;
  if (!ReadFile(handle_cast(handle_), buffer.data(), want, &got, nullptr)) {
    const DWORD e = GetLastError();
    // The far end of a pipe closing is its end of file.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(os_error(static_cast<std::int32_t>(e)));
  }
  return got;
}

std::expected<std::size_t, IoError> File::read_at(std::uint64_t offset,
                                                  std::span<std::byte> buffer) {
  constexpr std::size_t kMaxChunk = 0x40000000;
  std::size_t have = 0;
  while (have < buffer.size()) {
    const std::size_t rest = buffer.size() - have;
    const auto want = static_cast<DWORD>(rest < kMaxChunk ? rest : kMaxChunk);
    const std::uint64_t at = offset + have;
    // On a handle opened for synchronous I/O the offset in OVERLAPPED positions the read.
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_cast(handle_), buffer.data() + have, want, &got, &position)) {
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      return std::unexpected(os_error(static_cast<std::int32_t>(e)));
    }
    if (got == 0) break;
    have += got;
  }
  return have;
}

namespace {

void close_handle(HANDLE& h) {
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
}

// What file_status would answer, from the entry alone; nothing for a reparse point
// (a link to follow, or one that cannot be followed) or where the file system numbers
// no files.
std::optional<FileStatus> status_of(const FILE_ID_FULL_DIR_INFORMATION& entry,
                                    std::uint64_t volume) {
  const auto number = static_cast<std::uint64_t>(entry.FileId.QuadPart);
  if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || number == 0 ||
      number == ~std::uint64_t{0}) {
    return std::nullopt;
  }
  FileStatus status;
  status.type = (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Directory
                                                                       : FileType::Regular;
  status.size = static_cast<std::uint64_t>(entry.EndOfFile.QuadPart);
  status.id = FileId{volume, number};
  status.mtime_ns = unix_ns_of_ticks(static_cast<std::uint64_t>(entry.LastWriteTime.QuadPart));
  return status;
}

// True when the path rules may take the name for a DOS device (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$, with or without an extension), which a plain path
// to the entry would open instead of the file: ntdll's own rule, which differs between
// Windows versions. Each of those names starts with one of these letters, so that other
// names take no copy.
bool may_name_a_device(std::wstring_view name) {
  if (name.empty() || std::wstring_view(L"aAcClLnNpP").find(name.front()) == name.npos) {
    return false;
  }
  return RtlIsDosDeviceName_U(std::wstring(name).c_str()) != 0;
}

}  // namespace

// A listing reads the directory's own handle, a batch of entries per call:
// NtQueryDirectoryFile for FileIdFullDirectoryInformation, which is what
// FindFirstFileExW's basic listing reads plus the file number (the classes
// GetFileInformationByHandleEx offers carry either short names, which NTFS looks up per
// entry, or 128-bit numbers). Each entry brings the size, times, attributes and file
// number for which file_status would open the file and ask GetFileInformationByHandle.
// The volume's serial number, the other half of the identity, is asked once, of the
// directory: its entries lie on its volume, except mount points, which are reparse
// points and so go to file_status as before, like links. The file number is the
// 64-bit one the file system gives the file (NTFS's file reference number), which
// GetFileInformationByHandle also reports as the file index: identities and the
// cache's stamps keep their values. Where a file system numbers no files (0, or all
// ones for a number wider than 64 bits) the entry goes to file_status too. NTFS brings
// an entry's size and times up to date when a writer closes the file, so while another
// program holds it open for writing they may be those of its last closed state.
// On NTFS a listing thus costs one call per batch of some hundreds of entries and two
// per directory (the open and the serial number), where it cost four per file (the
// attributes, an open, a query, a close); nothing per file is added. Where the handle
// cannot be listed so (a file system without the class, a path that is no directory),
// the names come from FindFirstFileExW as before, and so do the errors of a directory
// that cannot be listed at all. An entry with a device's name goes to file_status too:
// through a plain path the name opens the device (and under Wine even through a "\\?\"
// path), which file_status and the read then tell apart from a disk file, while the
// entry describes the file on disk.
struct DirectoryListing::State {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The listing through the directory's handle, while it has entries left.
  HANDLE directory = INVALID_HANDLE_VALUE;
  std::uint64_t volume = 0;
  std::size_t next = kNone;  // offset of the next entry in `batch`
  // FindFirstFileExW's listing, when the handle's could not be had.
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool have_first = false;  // data holds the entry that find-first delivered
  // 64 KiB: what a network redirector takes at most per call, hundreds of entries.
  alignas(LARGE_INTEGER) std::byte batch[64 * 1024];

  // The next batch of entries into `batch`; false at the end or on failure, with the
  // Win32 code of the status in `error` (ERROR_NO_MORE_FILES at the end).
  bool read_batch(bool first, DWORD& error) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, batch, sizeof batch,
                             FileIdFullDirectoryInformation, FALSE, nullptr, first ? TRUE : FALSE);
    if (status < 0) {
      error = RtlNtStatusToDosError(status);
      return false;
    }
    next = 0;
    return true;
  }

  // Opens the directory FindFirstFileExW would list for the pattern and reads its
  // first batch; false, with nothing left open, when it cannot be listed so.
  bool open_handle(const std::wstring& pattern) {
    const std::wstring path = pattern.substr(0, pattern.size() - 1);  // without the "*"
    directory = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(directory, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      volume = info.dwVolumeSerialNumber;
      DWORD e = 0;
      if (read_batch(true, e)) return true;
      // Nothing at all: an empty directory (even "." and ".." are missing at a root).
      if (e == ERROR_NO_MORE_FILES || e == ERROR_FILE_NOT_FOUND) {
        close_handle(directory);
        return true;
      }
    }
    close_handle(directory);
    return false;
  }
};

DirectoryListing::~DirectoryListing() {
  if (state_ != nullptr) {
    close_handle(state_->directory);
    if (state_->find != INVALID_HANDLE_VALUE) FindClose(state_->find);
    delete state_;
  }
}

std::expected<DirectoryListing, IoError> DirectoryListing::open(std::string_view path) {
  // An empty text would search the current directory's root for "\*"; it names no
  // directory at all.
  if (path.empty()) return std::unexpected(os_error(ERROR_PATH_NOT_FOUND));
  DirectoryListing listing;
  listing.state_ = new (std::nothrow) State;
  if (listing.state_ == nullptr) {
    return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  }
  const std::wstring pattern = to_wide_path(join_path(path, "*"));
  State& s = *listing.state_;
  if (s.open_handle(pattern)) return listing;
  s.find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &s.data, FindExSearchNameMatch,
                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (s.find == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Nothing matched: an empty directory (even "." and ".." are missing at a root).
    if (e != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(os_error(static_cast<std::int32_t>(e)));
    }
  } else {
    s.have_first = true;
  }
  return listing;
}

std::expected<std::optional<DirectoryEntry>, IoError> DirectoryListing::next_entry() {
  if (state_ == nullptr) return std::nullopt;
  State& s = *state_;
  while (s.directory != INVALID_HANDLE_VALUE) {
    DWORD e = 0;
    if (s.next == State::kNone && !s.read_batch(false, e)) {
      close_handle(s.directory);
      if (e == ERROR_NO_MORE_FILES) return std::nullopt;
      return std::unexpected(os_error(static_cast<std::int32_t>(e)));
    }
    const auto& entry = *reinterpret_cast<const FILE_ID_FULL_DIR_INFORMATION*>(s.batch + s.next);
    s.next = entry.NextEntryOffset == 0 ? State::kNone : s.next + entry.NextEntryOffset;
    const std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(WCHAR));
    if (name == L"." || name == L"..") continue;
    if (may_name_a_device(name)) return DirectoryEntry{from_wide(name), std::nullopt};
    return DirectoryEntry{from_wide(name), status_of(entry, s.volume)};
  }
  if (s.find == INVALID_HANDLE_VALUE) return std::nullopt;
  for (;;) {
    if (s.have_first) {
      s.have_first = false;
    } else if (!FindNextFileW(s.find, &s.data)) {
      const DWORD e = GetLastError();
      if (e != ERROR_NO_MORE_FILES) {
        return std::unexpected(os_error(static_cast<std::int32_t>(e)));
      }
      FindClose(s.find);
      s.find = INVALID_HANDLE_VALUE;
      return std::nullopt;
    }
    const std::wstring_view name(s.data.cFileName);
    if (name == L"." || name == L"..") continue;
    // The entry's status takes a query of its own (the caller's file_status).
    return DirectoryEntry{from_wide(name), std::nullopt};
  }
}

bool is_regular_file(std::string_view path) {
  const auto t = target_of(path);
  return t && (t->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !t->is_link;
}

std::expected<FileStatus, IoError> file_status(std::string_view path) {
  const std::wstring wide = to_wide_path(path);
  if (wide.empty()) return std::unexpected(os_error(ERROR_PATH_NOT_FOUND));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(last_os_error());
  }
  FileStatus status;
  DWORD attributes = data.dwFileAttributes;
  FILETIME written = data.ftLastWriteTime;
  std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  bool target_is_link = false;
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparse) {
    HANDLE own = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (own != INVALID_HANDLE_VALUE) {
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (GetFileInformationByHandleEx(own, FileAttributeTagInfo, &tag, sizeof tag)) {
        status.is_link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                         tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
      }
      CloseHandle(own);
    }
  }
  // Opened without access rights, which sharing modes never refuse: links are followed
  // and the identity is read.
  HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A link that leads nowhere, or whose target refuses, has no status of its own.
    if (reparse) return std::unexpected(last_os_error());
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
      attributes = info.dwFileAttributes;
      written = info.ftLastWriteTime;
      size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
      status.id = FileId{info.dwVolumeSerialNumber,
                         (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
          target_is_link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
                           tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
        }
      }
    }
    CloseHandle(h);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.type = FileType::Directory;
  } else if (!target_is_link) {
    status.type = FileType::Regular;
  }
  status.size = size;
  status.mtime_ns = unix_ns_of(written);
  return status;
}

bool is_directory(std::string_view path) {
  const auto t = target_of(path);
  return t && (t->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::expected<void, IoError> create_directory(std::string_view path) {
  const std::wstring wide = to_wide_path(path);
  if (!CreateDirectoryW(wide.c_str(), nullptr)) return std::unexpected(last_os_error());
  return {};
}

}  // namespace romaudit::platform
