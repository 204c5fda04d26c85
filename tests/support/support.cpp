#include "support/support.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace romaudit::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path p = base / ("romaudit-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(fs::path(path_), ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return (fs::path(path_) / fs::path(std::string(name))).string();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(fs::path(path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(fs::path(path), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

std::string source_dir() {
  return ROMAUDIT_SOURCE_DIR;
}
std::string shared_dir() {
  return ROMAUDIT_SHARED_DIR;
}

}  // namespace romaudit::test
