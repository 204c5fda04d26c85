// Files, directory listings and file types through the wide Win32 file API.
#include <windows.h>

#include <new>

#include "src/platform/platform.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

namespace {

HANDLE handle_cast(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
  // Files are read front to back once: the cache may read ahead further.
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
  // Pipes, character devices and consoles are no disk files; a directory is one that
  // the attributes tell apart.
  if (GetFileType(handle_cast(handle_)) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle_cast(handle_), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
  // 100-nanosecond ticks since 1601-01-01.
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) |
                                               written.dwLowDateTime);
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  return (ticks - kTicksTo1970) * 100;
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

struct DirectoryListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool have_first = false;  // data holds the entry that find-first delivered
};

DirectoryListing::~DirectoryListing() {
  if (state_ != nullptr) {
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

std::expected<std::optional<std::string>, IoError> DirectoryListing::next() {
  if (state_ == nullptr || state_->find == INVALID_HANDLE_VALUE) return std::nullopt;
  State& s = *state_;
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
    return from_wide(name);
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
  // FILETIME counts 100 ns from 1601-01-01.
  constexpr std::int64_t kEpoch1970 = 116'444'736'000'000'000;
  const auto ticks = static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) |
                                               written.dwLowDateTime);
  status.mtime_ns = (ticks - kEpoch1970) * 100;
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
