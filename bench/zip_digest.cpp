// Digests every member of the zip archives named on the command line, one after the
// other on one thread, as the scan does: the zip reader's side of bench/archives.sh.
#include <cstdio>
#include <string>

#include "src/lib/input/archive/archive.hpp"
#include "src/lib/input/archive/file_source.hpp"
#include "src/platform/platform.hpp"

namespace {

using namespace romaudit;

// One visitor is passed to every archive's walk, so its counts add up over the whole command line.
class Digest final : public archive::Visitor {
 public:
  bool wants(std::size_t) override { return true; }
  void begin(std::size_t) override {}
  void data(std::span<const std::byte> bytes) override { sha1_.update(bytes); }
  void end(std::size_t, std::optional<archive::Damage> damage) override {
    // finish() is called for damaged members too, since the same hash takes the next member's
    // bytes.
    const auto digest = sha1_.finish();
    check_ ^= digest[0];
    ++members;
    if (damage) {
      // A damaged member is in both counts: ten members with two damaged print "10 members, 2
      // damaged".
      ++damaged;
      std::fprintf(stderr, "damaged member: %s\n", damage->reason.c_str());
    }
  }
  unsigned long members = 0;
  unsigned long damaged = 0;

 private:
  platform::Sha1 sha1_;
  unsigned check_ = 0;
};

}  // namespace

// The first archive that cannot be opened or walked ends the run with 1, before the totals are
// printed.
int main(int argc, char** argv) {
  Digest digest;
  for (int i = 1; i < argc; ++i) {
    auto source = archive::FileSource::open(argv[i]);
    if (!source) {
      std::fprintf(stderr, "%s: %s\n", argv[i], source.error().display().c_str());
      return 1;
    }
    auto zip = archive::open_zip(*source);
    if (!zip) {
      std::fprintf(stderr, "%s: cannot be read as a zip\n", argv[i]);
      return 1;
    }
    // Damage within a member arrives through end() and is only counted; an error returned by the
    // walk itself stops the program.
    if (auto walked = (*zip)->walk(*source, digest); !walked) {
      std::fprintf(stderr, "%s: %s\n", argv[i], walked.error().display().c_str());
      return 1;
    }
  }
  std::printf("%lu members, %lu damaged\n", digest.members, digest.damaged);
  return digest.damaged == 0 ? 0 : 1;
}
