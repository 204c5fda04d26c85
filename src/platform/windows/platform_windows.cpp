/*
 * Answers most of the platform interface with fixed values, so nothing here reaches the operating
 * system: opening a file or a listing and creating a directory report Unsupported, while output is
 * accepted and dropped. The one piece of shared state is the argument list, which init_process
 * fills and process_arguments copies out, so the filling has to come first. The path helpers work
 * on the text alone, with '/' as the sole separator.
 */
#include "platform/platform.hpp"

// Placeholder implementation until the platform layer lands.
namespace romaudit::platform {

namespace {
std::vector<std::string> g_args;
}

void init_process(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
}
std::vector<std::string> process_arguments() {
  return g_args;
}
ErrorKind error_kind_from_code(std::int32_t) {
  return ErrorKind::Uncategorized;
}
std::string error_message(std::int32_t) {
  return "unknown";
}
std::int32_t last_error_code() {
  return 0;
}
std::int32_t path_not_found_code() {
  return 2;
}
std::uint64_t monotonic_now_ns() {
  return 0;
}
std::uint64_t random_u64() {
  return 0;
}
std::expected<void, IoError> write_all(Stream, std::string_view) {
  return {};
}
bool is_terminal(Stream) {
  return false;
}
bool paths_are_wtf8() {
  return false;
}
bool is_separator(char c) {
  return c == '/';
}
// A separator goes in unless dir already ends in one, so "a" and "a/" both give "a/b" for the name
// "b".
std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || !is_separator(out.back())) out += '/';
  out += name;
  return out;
}
// The result is a view into path and must not outlive its characters; "a/b" gives "b", and "a/"
// gives an empty name.
std::string_view file_name(std::string_view path) {
  auto pos = path.find_last_of('/');
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

File::File(File&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}
File& File::operator=(File&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}
File::~File() = default;
std::expected<File, IoError> File::open_read(std::string_view) {
  return std::unexpected(IoError::from_kind(ErrorKind::Unsupported));
}
std::expected<std::uint64_t, IoError> File::size() const {
  return 0;
}
std::expected<std::size_t, IoError> File::read(std::span<std::byte>) {
  return 0;
}

// Complete from here on, as the delete in the destructor below needs.
struct DirectoryListing::State {};
// Clearing the source leaves one owner, so the state is deleted once.
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}
// The old state moves to other, whose destructor frees it.
DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}
DirectoryListing::~DirectoryListing() {
  delete state_;
}
std::expected<DirectoryListing, IoError> DirectoryListing::open(std::string_view) {
  return std::unexpected(IoError::from_kind(ErrorKind::Unsupported));
}
std::expected<std::optional<std::string>, IoError> DirectoryListing::next() {
  return std::nullopt;
}

bool is_regular_file(std::string_view) {
  return false;
}
bool is_directory(std::string_view) {
  return false;
}
std::expected<void, IoError> create_directory(std::string_view) {
  return std::unexpected(IoError::from_kind(ErrorKind::Unsupported));
}

Sha1::Sha1() = default;
Sha1::~Sha1() = default;
void Sha1::update(std::span<const std::byte>) {}
std::array<std::uint8_t, 20> Sha1::finish() {
  return {};
}

}  // namespace romaudit::platform
