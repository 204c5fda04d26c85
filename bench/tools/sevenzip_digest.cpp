// Digests every member of the 7z archives named on the command line with the 7z reader
// and SHA-1, one thread, and prints "<sha1>  <archive>/<member>" per member: the
// reader's side of bench/sevenzip.sh.
#include <array>
#include <cstdio>
#include <string>

#include "src/lib/input/archive/archive.hpp"
#include "src/platform/platform.hpp"

namespace {

using namespace romaudit;
using namespace romaudit::archive;

// Reads the archive through a stdio stream it does not own: main opens the stream, keeps it open
// while the archive is walked and closes it afterwards.
class FileSource final : public Source {
 public:
  // The size is the position after seeking to the end. The stream is left there, which does no
  // harm because read_at seeks before each read.
  explicit FileSource(std::FILE* file) : file_(file) {
    std::fseek(file_, 0, SEEK_END);
    size_ = static_cast<std::uint64_t>(std::ftell(file_));
  }
  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                              std::span<std::byte> buffer) override {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
      return std::unexpected(platform::last_os_error());
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file_);
    // A short count alone is not an error: with 60 bytes left, a 100-byte buffer yields 60. Only
    // the stream's error flag turns it into a failure.
    if (got < buffer.size() && std::ferror(file_))
      return std::unexpected(platform::last_os_error());
    return got;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_ = 0;
};

// One hash serves the members in turn. begin() does nothing, so each member starts from the state
// that finish() left in end().
class Digests final : public Visitor {
 public:
  Digests(const std::string& archive, const std::vector<Member>& members)
      : archive_(archive), members_(members) {}
  bool wants(std::size_t index) override {
    return !members_[index].is_directory && !members_[index].is_symlink;
  }
  void begin(std::size_t) override {}
  void data(std::span<const std::byte> bytes) override { sha1_.update(bytes); }
  void end(std::size_t index, std::optional<Damage> damage) override {
    // Finished before damage is looked at, so that a damaged member's bytes do not run into the
    // next digest.
    const auto digest = sha1_.finish();
    std::string hex;
    for (auto b : digest) {
      static constexpr char digits[] = "0123456789abcdef";
      // High half first: 0xa7 gives "a", then "7".
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    if (damage) {
      std::printf("damaged  %s/%s: %s\n", archive_.c_str(), members_[index].name.c_str(),
                  damage->reason.c_str());
      ++damaged;
    } else {
      std::printf("%s  %s/%s\n", hex.c_str(), archive_.c_str(), members_[index].name.c_str());
    }
  }
  int damaged = 0;

 private:
  // Both references are borrowed, so the path and the opened archive must outlive this visitor.
  const std::string& archive_;
  const std::vector<Member>& members_;
  platform::Sha1 sha1_;
};

}  // namespace

int main(int argc, char** argv) {
  // A file that cannot be opened ends the run with 2, while an unreadable archive sets 1 and the
  // loop goes on.
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 2;
    }
    FileSource source(file);
    auto archive = open_7z(source);
    if (!archive) {
      std::fprintf(stderr, "%s: cannot read the archive\n", path.c_str());
      status = 1;
    } else {
      Digests digests(path, (*archive)->members());
      if (!(*archive)->walk(source, digests)) {
        std::fprintf(stderr, "%s: read error\n", path.c_str());
        status = 2;
      }
      // The visitor is new for each archive, so this count covers the current one only.
      if (digests.damaged != 0) status = 1;
    }
    std::fclose(file);
  }
  return status;
}
