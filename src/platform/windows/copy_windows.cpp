#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "src/core/ascii.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/interrupt.hpp"
#include "src/platform/platform.hpp"
#include "src/platform/temporary_name.hpp"
#include "src/platform/windows/wide.hpp"

namespace romaudit::platform {

namespace {

IoError win_error(DWORD code) {
  return os_error(static_cast<std::int32_t>(code));
}

// A component the system maps to a device whatever folder it is in: the part
// before the first dot, trailing blanks dropped, compared without case.
bool is_device_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (ascii::equals_ignoring_case(base, device)) return true;
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!ascii::equals_ignoring_case(stem, "COM") && !ascii::equals_ignoring_case(stem, "LPT"))
    return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool is_refused_component(std::string_view component) {
  if (component == "..") return true;
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) return true;
  return is_device_name(component);
}

bool is_drive_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The component starting at pos, and the position just after it and one separator.
std::size_t skip_component(std::string_view path, std::size_t pos) {
  while (pos < path.size() && !is_separator(path[pos])) ++pos;
  return pos < path.size() ? pos + 1 : pos;
}

// Length of the root part of a path: "\\?\C:\", "\\?\UNC\server\share\",
// "\\server\share\", "C:\", "C:", "\" or nothing.
std::size_t root_length(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
      const std::string_view rest = path.substr(4);
      if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':')
        return 6 + (rest.size() > 2 && is_separator(rest[2]) ? 1 : 0);
      if (rest.size() >= 4 && ascii::equals_ignoring_case(rest.substr(0, 3), "UNC") &&
          is_separator(rest[3]))
        return skip_component(path, skip_component(path, 8));
      return skip_component(path, 4);
    }
    return skip_component(path, skip_component(path, 2));
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':')
    return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

// The folder part of a destination, with its trailing separator or bare drive.
std::string_view folder_prefix(std::string_view path) {
  const std::size_t pos = path.find_last_of("\\/");
  if (pos != std::string_view::npos) return path.substr(0, pos + 1);
  return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':' ? path.substr(0, 2)
                                                                        : std::string_view{};
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool is_confined_name(std::string_view name) {
  // A NUL would end the name early when handed to the system.
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && is_separator(name.front())) return false;
  if (name.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (is_refused_component(name.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string_view> parent_directory(std::string_view path) {
  const std::size_t root = root_length(path);
  while (path.size() > root && is_separator(path.back())) path.remove_suffix(1);
  if (path.size() <= root) return std::nullopt;
  const std::size_t found = path.substr(root).find_last_of("\\/");
  if (found == std::string_view::npos) return path.substr(0, root);
  std::size_t pos = root + found;
  while (pos > root && is_separator(path[pos - 1])) --pos;
  return path.substr(0, pos);
}

std::optional<FileId> file_identity(std::string_view path) {
  Handle file(::CreateFileW(to_wide_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::optional<FileId> entry_identity(std::string_view path) {
  Handle file(::CreateFileW(to_wide_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::optional<std::string> resolved_directory(std::string_view directory) {
  Handle folder(::CreateFileW(to_wide_path(directory.empty() ? "." : directory).c_str(), 0,
                              kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
  if (!folder.valid()) return std::nullopt;
  // In the "\\?\" form, which parent_directory's root rule knows.
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(folder.get(), final_path.data(),
                                                     static_cast<DWORD>(final_path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < final_path.size()) {
      final_path.resize(length);
      return from_wide(final_path);
    }
    final_path.resize(length + 1);
  }
}

bool same_entry_name(std::string_view a, std::string_view b) {
  const std::wstring wide_a = to_wide(a);
  const std::wstring wide_b = to_wide(b);
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

// ---- the temporary file in flight, for the console handler ------------------------

namespace {

// The handler runs on a thread of its own: the lock keeps the record and the file
// system in agreement, and the handler keeps it until the process is gone, so that no
// rename follows its removal. A slim lock needs no destruction at exit.
// One slot per temporary file in flight (copies may run side by side).
SRWLOCK g_temp_lock = SRWLOCK_INIT;
constexpr int kSlots = 16;
std::wstring g_temp_paths[kSlots];

// The slot now recording the path (under the lock), or -1 when none is free.
int arm(const std::wstring& path) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!g_temp_paths[slot].empty()) continue;
    g_temp_paths[slot] = path;
    return slot;
  }
  return -1;
}

void disarm(int& slot) {
  if (slot >= 0) g_temp_paths[slot].clear();
  slot = -1;
}

class TempLock {
 public:
  TempLock() { ::AcquireSRWLockExclusive(&g_temp_lock); }
  TempLock(const TempLock&) = delete;
  TempLock& operator=(const TempLock&) = delete;
  ~TempLock() { ::ReleaseSRWLockExclusive(&g_temp_lock); }
};

BOOL WINAPI remove_temporary_and_end(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::AcquireSRWLockExclusive(&g_temp_lock);
  // Opened with delete sharing: gone once the process's handles close.
  for (const std::wstring& path : g_temp_paths)
    if (!path.empty()) ::DeleteFileW(path.c_str());
  return FALSE;  // the next handler, the system's, ends the process as it would have
}

// The name the folder lists the entry under, or the error.
std::expected<std::string, IoError> listed_name(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  ::FindClose(find);
  return from_wide(found.cFileName);
}

}  // namespace

std::expected<void, IoError> respell(std::string_view source, std::string_view destination) {
  if (file_name(source) == file_name(destination)) return {};
  const std::wstring src = to_wide_path(source);
  const std::wstring dst = to_wide_path(destination);
  // A hard link under another name is another entry and keeps it.
  auto listed = listed_name(dst);
  if (!listed) return std::unexpected(listed.error());
  if (*listed != file_name(source)) return {};
  if (!::MoveFileExW(src.c_str(), dst.c_str(), 0)) return std::unexpected(last_os_error());
  listed = listed_name(dst);
  if (!listed || *listed != file_name(source)) return {};
  // Some file systems take a rename to the same name in other case for done: go by a
  // name of our own, with console events held off so that the file keeps a real name.
  TempLock lock;
  std::string temp_utf8(folder_prefix(destination));
  temp_utf8 += temporary_name();
  const std::wstring temp = to_wide_path(temp_utf8);
  if (!::MoveFileExW(src.c_str(), temp.c_str(), 0)) return std::unexpected(last_os_error());
  if (!::MoveFileExW(temp.c_str(), dst.c_str(), 0)) {
    const IoError error = last_os_error();
    ::MoveFileExW(temp.c_str(), src.c_str(), 0);
    return std::unexpected(error);
  }
  return {};
}

void install_interrupt_cleanup() {
  ::SetConsoleCtrlHandler(remove_temporary_and_end, TRUE);
}

// ---- temporary files beside their destination -----------------------------------

namespace {

// A file written under a name of its own in its destination's folder, recorded for the
// handler from its creation until it is renamed or removed; going away removes it.
// With no name, it is the destination itself, opened in place.
struct Temporary {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
  int slot = -1;  // the handler's record of path

  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { remove(); }

  // Creates it exclusively, under a fresh name until one is free: ERROR_SUCCESS or the
  // system's error.
  DWORD create(std::string_view destination) {
    const std::string_view folder = folder_prefix(destination);
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 64; ++attempt) {
      std::string temp_utf8(folder);
      temp_utf8 += temporary_name();
      std::wstring temp = to_wide_path(temp_utf8);
      TempLock lock;
      // Delete sharing lets the console handler remove it while it is being written.
      handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        path = std::move(temp);
        slot = arm(path);
        return ERROR_SUCCESS;
      }
      error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return error;
  }

  // Closes now: ERROR_SUCCESS or the system's error.
  DWORD close() {
    return ::CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE)) ? ERROR_SUCCESS
                                                                      : ::GetLastError();
  }

  // Puts it in the destination's place, or removes it: ERROR_SUCCESS or the rename's
  // error. Console events are held off during each try, so the file never loses its
  // name. A destination that is open (another run reading the same cache) cannot be
  // replaced until it is closed, which readers do soon: the rename is tried again for
  // about half a second before its refusal counts.
  DWORD rename_to(const std::wstring& destination, DWORD flags) {
    constexpr DWORD kLastWaitMs = 256;
    for (DWORD wait_ms = 1;; wait_ms *= 2) {
      {
        TempLock lock;
        DWORD error = ERROR_SUCCESS;
        if (!::MoveFileExW(path.c_str(), destination.c_str(), flags)) error = ::GetLastError();
        const bool in_use = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!in_use || wait_ms > kLastWaitMs) {
          if (error != ERROR_SUCCESS) ::DeleteFileW(path.c_str());
          disarm(slot);
          path.clear();
          return error;
        }
      }
      ::Sleep(wait_ms);
    }
  }

  void remove() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
    if (!path.empty()) {
      TempLock lock;
      ::DeleteFileW(path.c_str());
      disarm(slot);
      path.clear();
    }
  }
};

}  // namespace

struct AtomicFile::State {
  Temporary temp;
  std::wstring destination;
};

void AtomicFile::discard() {
  delete state_;
  state_ = nullptr;
}

std::expected<AtomicFile, IoError> AtomicFile::create(std::string_view path) {
  auto state = std::unique_ptr<State>(new (std::nothrow) State);
  if (!state) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  state->destination = to_wide_path(path);
  if (const DWORD error = state->temp.create(path); error != ERROR_SUCCESS)
    return std::unexpected(win_error(error));
  return AtomicFile(state.release());
}

std::expected<void, IoError> AtomicFile::write(std::string_view bytes) {
  if (state_ == nullptr) return std::unexpected(win_error(ERROR_INVALID_HANDLE));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!::WriteFile(state_->temp.handle, data, piece, &written, nullptr)) {
      error = ::GetLastError();
    } else if (written == 0) {
      error = ERROR_WRITE_FAULT;
    }
    if (error != ERROR_SUCCESS) {
      discard();
      return std::unexpected(win_error(error));
    }
    data += written;
    left -= written;
  }
  return {};
}

std::expected<void, IoError> AtomicFile::commit() {
  if (state_ == nullptr) return std::unexpected(win_error(ERROR_INVALID_HANDLE));
  Temporary& temp = state_->temp;
  DWORD error = ERROR_SUCCESS;
  if (!::FlushFileBuffers(temp.handle)) {
    error = ::GetLastError();
  } else if (error = temp.close(); error == ERROR_SUCCESS) {
    error = temp.rename_to(state_->destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  discard();
  if (error != ERROR_SUCCESS) return std::unexpected(win_error(error));
  return {};
}

std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view contents) {
  auto file = AtomicFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(contents); !written) return written;
  return file->commit();
}

// ---- ReplacingFile -----------------------------------------------------------------

struct ReplacingFile::State {
  Temporary file;  // no name when writing the destination in place
  std::wstring destination;
  std::uint64_t written = 0;
};

bool ReplacingFile::in_place() const {
  return state_ != nullptr && state_->file.path.empty();
}

void ReplacingFile::discard() {
  delete state_;
  state_ = nullptr;
}

std::expected<ReplacingFile, IoError> ReplacingFile::create(std::string_view destination) {
  const std::wstring dst = to_wide_path(destination);
  bool exists_as_file = false;
  {
    Handle existing(::CreateFileW(dst.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION dst_info{};
    if (existing.valid() && ::GetFileInformationByHandle(existing.get(), &dst_info)) {
      // The rename below would replace what an in-place copy is refused.
      if ((dst_info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return std::unexpected(win_error(ERROR_ACCESS_DENIED));
      exists_as_file = true;
    }
  }

  auto* state = new (std::nothrow) State;
  if (state == nullptr) return std::unexpected(IoError::from_kind(ErrorKind::OutOfMemory));
  ReplacingFile file(state);
  state->destination = dst;
  const DWORD error = state->file.create(destination);
  if (error == ERROR_SUCCESS) return file;

  // A folder that refuses new files while the destination takes writing: in place.
  if (exists_as_file && error == ERROR_ACCESS_DENIED) {
    state->file.handle = ::CreateFileW(dst.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state->file.handle != INVALID_HANDLE_VALUE &&
        ::GetFileType(state->file.handle) == FILE_TYPE_DISK)
      return file;
  }
  return std::unexpected(win_error(error));
}

std::expected<void, IoError> ReplacingFile::write(std::span<const std::byte> data) {
  while (!data.empty()) {
    const DWORD take = data.size() < 0x40000000u ? static_cast<DWORD>(data.size()) : 0x40000000u;
    DWORD written = 0;
    if (!::WriteFile(state_->file.handle, data.data(), take, &written, nullptr))
      return std::unexpected(last_os_error());
    if (written == 0)
      return std::unexpected(
          IoError::with_message(ErrorKind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(written);
    state_->written += written;
  }
  return {};
}

std::expected<void, IoError> ReplacingFile::install_as(std::optional<std::int64_t> modified_ns,
                                                       bool durable) {
  State& s = *state_;
  auto fail = [this](DWORD error) -> std::expected<void, IoError> {
    discard();
    return std::unexpected(win_error(error));
  };
  const bool in_place = s.file.path.empty();
  const HANDLE handle = s.file.handle;
  if (in_place) {
    // In place, a longer old file would keep its tail.
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(s.written);
    if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
      return fail(::GetLastError());
  }
  if (modified_ns) {
    constexpr std::int64_t kTicksTo1970 = 116444736000000000;
    const auto ticks = static_cast<std::uint64_t>(*modified_ns / 100 + kTicksTo1970);
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    (void)::SetFileTime(handle, nullptr, nullptr, &written);  // best effort
  }
  if (durable && !::FlushFileBuffers(handle)) return fail(::GetLastError());
  if (const DWORD error = s.file.close(); error != ERROR_SUCCESS) return fail(error);
  if (!in_place) {
    const DWORD flags = durable ? MOVEFILE_WRITE_THROUGH : MOVEFILE_REPLACE_EXISTING;
    if (const DWORD error = s.file.rename_to(s.destination, flags); error != ERROR_SUCCESS)
      return fail(error);
  }
  delete state_;
  state_ = nullptr;
  return {};
}

}  // namespace romaudit::platform
