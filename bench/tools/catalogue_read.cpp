// The collection mode's catalogue reader over whole catalogues held in memory, each
// file read once and then parsed `runs` times, the files taking turns so that a busy
// machine slows them alike. Prints each file's best time and throughput, and for XML
// files the strict DAT reader's beside it (bench/catalogue.sh).
//
//   catalogue_read RUNS FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/lib/input/catalogue/catalogue.hpp"
#include "src/platform/platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Subject {
  std::string path;
  std::string bytes;
  double best_ms = 1e300;
  double best_strict_ms = 1e300;
  bool strict = false;  // the strict reader reads it too
  std::size_t games = 0;
};

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: catalogue_read RUNS FILE...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<Subject> subjects;
  for (int i = 2; i < argc; ++i) {
    auto bytes = romaudit::platform::read_whole_file(argv[i]);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", argv[i], bytes.error().debug().c_str());
      return 1;
    }
    Subject subject{argv[i], std::move(*bytes)};
    subject.strict = romaudit::parse_dat_text(subject.bytes).has_value();
    subjects.push_back(std::move(subject));
  }
  for (int run = 0; run < runs; ++run) {
    for (Subject& subject : subjects) {
      const auto start = Clock::now();
      auto dat = romaudit::read_catalogue_text(subject.bytes);
      const double ms = elapsed_ms(start);
      if (!dat) {
        std::fprintf(stderr, "%s: %s\n", subject.path.c_str(), dat.error().debug().c_str());
        return 1;
      }
      subject.games = dat->game.size();
      if (ms < subject.best_ms) subject.best_ms = ms;
      if (subject.strict) {
        const auto strict_start = Clock::now();
        auto strict = romaudit::parse_dat_text(subject.bytes);
        const double strict_ms = elapsed_ms(strict_start);
        if (strict && strict_ms < subject.best_strict_ms) subject.best_strict_ms = strict_ms;
      }
    }
  }
  for (const Subject& subject : subjects) {
    const double mb = static_cast<double>(subject.bytes.size()) / 1e6;
    std::printf("%s: %.1f MB, %zu games: %.1f ms, %.0f MB/s", subject.path.c_str(), mb,
                subject.games, subject.best_ms, mb / subject.best_ms * 1e3);
    if (subject.strict) {
      std::printf("; strict reader %.1f ms, %.0f MB/s", subject.best_strict_ms,
                  mb / subject.best_strict_ms * 1e3);
    }
    std::printf("\n");
  }
  return 0;
}
