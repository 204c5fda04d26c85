// The program's read loop with the piece size and the buffer's placement as
// parameters, for bench/pieces.sh: each file is read through one buffer of KiB kibibytes,
// every piece fed to SHA-1 as it comes (what the scan does on each thread), and with
// -copy DIR also written to a new file in DIR through the copy's own temporary-file
// writer (what the copy does without -jobs: read, digest, write, one after the other).
// The buffer starts OFFSET bytes past a page boundary (0: page-aligned, as the program's).
//
//   piece_sweep [-copy DIR] KiB OFFSET FILE...
//
// Prints the xor of all digests' first bytes, so that nothing is optimised away.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace {

using namespace romaudit;

int fail(std::string_view what, const IoError& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(),
               error.debug().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  std::string copy_dir;
  if (argc > 2 && std::string_view(argv[1]) == "-copy") {
    copy_dir = argv[2];
    arg = 3;
  }
  if (argc - arg < 3) {
    std::fprintf(stderr, "usage: piece_sweep [-copy DIR] KiB OFFSET FILE...\n");
    return 2;
  }
  const std::size_t size = std::strtoull(argv[arg], nullptr, 10) * 1024;
  const std::size_t offset = std::strtoull(argv[arg + 1], nullptr, 10);
  if (size == 0) return 2;
  constexpr std::align_val_t page{4096};
  struct Storage {
    std::byte* p;
    ~Storage() { ::operator delete[](p, page); }
  } storage{static_cast<std::byte*>(::operator new[](size + offset, page))};
  const std::span<std::byte> buffer(storage.p + offset, size);

  platform::Sha1 sha1;
  unsigned folded = 0;
  for (int i = arg + 2; i < argc; ++i) {
    const std::string path = argv[i];
    auto file = platform::File::open_read(path);
    if (!file) return fail(path, file.error());
    std::optional<platform::ReplacingFile> out;
    if (!copy_dir.empty()) {
      auto created =
          platform::ReplacingFile::create(platform::join_path(copy_dir, platform::file_name(path)));
      if (!created) return fail(copy_dir, created.error());
      out.emplace(std::move(*created));
    }
    for (;;) {
      auto got = file->read_full(buffer);
      if (!got) return fail(path, got.error());
      const auto data = buffer.first(*got);
      sha1.update(data);
      if (out) {
        if (auto written = out->write(data); !written) return fail(path, written.error());
      }
      if (*got < buffer.size()) break;
    }
    folded ^= sha1.finish()[0];
    if (out) {
      if (auto done = out->install(std::nullopt); !done) return fail(path, done.error());
    }
  }
  std::printf("%u\n", folded);
  return 0;
}
