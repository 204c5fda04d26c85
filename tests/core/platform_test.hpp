#pragma once
// What the platform layer's tests share: small helpers and standard output pointed at a
// pipe, which each platform's file implements.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/platform.hpp"

namespace romaudit::platform {

inline bool ends_in_space(const std::string& s) {
  return !s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0;
}

inline std::string hex(const std::array<std::uint8_t, 20>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

inline std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

inline std::vector<std::string> list_all(const std::string& dir) {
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

// Each platform's path rules, as cases.
struct JoinCase {
  std::string_view dir, name, joined;
};
struct NameCase {
  std::string_view path, name;
};
struct PathRules {
  std::vector<JoinCase> joins;  // join_path
  std::vector<NameCase> names;  // file_name
  bool wtf8 = false;            // paths_are_wtf8
  bool backslash_separates = false;
};
PathRules path_rules();

// Checks absolute_path's own form of a few paths relative to cwd, the current folder.
void expect_system_form(const std::string& cwd);

// Whether a listing tells each plain entry's status (DirectoryEntry::status).
bool listing_tells_status();

// Points standard output at a pipe for the duration of a test.
class StdoutToPipe {
 public:
  StdoutToPipe();
  StdoutToPipe(const StdoutToPipe&) = delete;
  StdoutToPipe& operator=(const StdoutToPipe&) = delete;
  ~StdoutToPipe();
  std::string read_some();
  void close_reader();

 private:
  struct Ends;
  std::unique_ptr<Ends> ends_;
};

}  // namespace romaudit::platform
