#pragma once
// Helpers shared by the tests: temporary directories, files, and running the built
// program as a child process with captured output.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace romaudit::test {

// For the few cases that exist, or read differently, on one platform only.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// A fresh, empty directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory's path (UTF-8), without a trailing separator.
  const std::string& path() const { return path_; }
  // path() joined with a relative name using the platform's separator.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// A fresh folder on another volume than `beside`, where a rename from `beside` fails with
// CrossesDevices, removed with everything in it on destruction: below /dev/shm (tmpfs)
// on Linux, below Wine's view of it (Z:\dev\shm, another drive than the prefix's C:)
// under Wine. path() is empty when there is none; reason() then says why.
class OtherVolumeDir {
 public:
  explicit OtherVolumeDir(const TempDir& beside);
  ~OtherVolumeDir();
  OtherVolumeDir(const OtherVolumeDir&) = delete;
  OtherVolumeDir& operator=(const OtherVolumeDir&) = delete;
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
  std::string reason_;
};

// UTF-8 (WTF-8 on Windows) path texts to and from std::filesystem, which on Windows
// would otherwise read narrow texts in the ANSI code page.
std::filesystem::path fs_path(std::string_view utf8);
std::string utf8_path(const std::filesystem::path& path);

// Writes the bytes unchanged (binary), replacing any file there; fails the test when
// the file cannot be written.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
// Every file below the folder as "<path relative with '/'>=<content>", sorted; empty
// when the folder does not exist.
std::vector<std::string> tree(const std::string& dir);
bool exists(const std::string& path);
// The names in a folder, through the platform's own listing (which takes long paths on
// Windows too); fails the test when the folder cannot be listed.
std::set<std::string> names_in(const std::string& dir);
// Waits until one of the program's temporary files (".romaudit-<digits>.tmp") shows in
// the folder; false after a minute.
bool wait_for_temporary(const std::string& dir);

// Makes the folder refuse new files while the files in it stay writable, for as long
// as the object lives: permissions where they bind, the immutable flag for root on
// Linux. ok() is false where neither can be had (Windows, other file systems).
class RefusingFolder {
 public:
  explicit RefusingFolder(std::string path);
  ~RefusingFolder();
  RefusingFolder(const RefusingFolder&) = delete;
  RefusingFolder& operator=(const RefusingFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
  bool immutable_ = false;
};

// Files that the scan lists but cannot read, by whatever means the platform gives;
// readable again (or released) when the object goes.
class Unreadable {
 public:
  Unreadable() = default;
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;
  ~Unreadable();

  // Makes a file at path that cannot be read; false when this platform gives no way.
  // The seed picks among the ways where there are several.
  bool make(const std::string& path, unsigned seed = 0);

 private:
  std::vector<void*> held_;  // Windows: handles held open without sharing
  std::vector<std::string> restore_;
};

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built romaudit program with the given items after its path, standard
// input empty, standard output and error captured. cwd: the child's working
// directory (the current one when absent). A program still running after
// kRunTimeout is killed: exit_code -1, and err ends with a note saying so.
inline constexpr std::chrono::seconds kRunTimeout{120};
RunResult run_program(const std::vector<std::string>& args,
                      const std::optional<std::string>& cwd = std::nullopt);

// The built program started with its output thrown away, to be killed at a moment of
// the test's choosing: as SIGKILL or a power cut would end it (TerminateProcess on
// Windows), with no chance to tidy up. Killed on destruction if still running.
class StartedProgram {
 public:
  StartedProgram(const std::vector<std::string>& args, const std::string& cwd);
  ~StartedProgram() { kill(); }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  // Ends it now (if it has not ended) and waits until it is gone.
  void kill();

 private:
  std::intptr_t process_ = -1;
};

// The SHA-1 of the bytes as 40 hexadecimal digits, as a catalogue writes it (upper case
// on request: catalogues use either).
std::string sha1_hex(std::string_view bytes, bool upper_case = false);

// The DAT the end-to-end tests write, built as
//   datafile(dat_game("G", dat_rom("a.bin", bytes) + dat_rom("b.bin", more)) + ...)
// with names escaped for XML; a rom's digest is the SHA-1 of the bytes given, or with
// dat_rom_sha1 a digest text as it is.
std::string xml_escape(std::string_view text);
std::string dat_rom(std::string_view name, std::string_view bytes);
std::string dat_rom_sha1(std::string_view name, std::string_view sha1);
std::string dat_game(std::string_view name, std::string_view roms);
std::string datafile(std::string_view games);
// The same with a header name: the collection mode's section and folder name.
std::string named_datafile(std::string_view name, std::string_view games);

// The CRC-32 (ISO-HDLC, as zip and 7z use it) of the bytes.
std::uint32_t crc32_of(std::string_view bytes);

// A zip of the members (name, bytes), stored without compression, as packs of
// catalogues come.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members);

// The program's standard output with the timing line's time replaced by "<time>", so
// that two runs compare byte for byte.
std::string mask_timing(const std::string& out);

// A text and a number; built by appending (GCC 12 warns wrongly about
// "literal" + std::string at -O3).
template <typename Number>
std::string numbered(const char* text, Number n) {
  std::string out(text);
  out += std::to_string(n);
  return out;
}

// Where the built program lives (next to the test binaries).
std::string program_path();
// The project root and ../shared (which may be absent).
std::string source_dir();
std::string shared_dir();
// True when ROMAUDIT_REQUIRE_SHARED=1 (CI sets it): the tests that read ../shared then
// fail instead of skipping when it is absent.
bool shared_required();

}  // namespace romaudit::test
