// Throughput of reading a DAT catalogue: the whole read_dat_file (file read, UTF-8
// check, parsing, records), the in-memory part alone, the parser alone, and building
// the index.
//
// The catalogue comes from bench/gen_dat.py; its path is ROMAUDIT_BENCH_DAT, or
// bench/data/catalogue.dat relative to the current directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "src/lib/input/dat/mod.hpp"
#include "src/platform/platform.hpp"
#include "xml/xml.hpp"

namespace {

std::string dat_path() {
  const char* env = std::getenv("ROMAUDIT_BENCH_DAT");
  return env != nullptr && *env != '\0' ? env : "bench/data/catalogue.dat";
}

bool load(benchmark::State& state, std::string& text) {
  auto bytes = romaudit::platform::read_whole_file(dat_path());
  if (!bytes) {
    state.SkipWithError(
        (dat_path() + ": " + bytes.error().debug() + " (generate it with bench/gen_dat.py)")
            .c_str());
    return false;
  }
  text = std::move(*bytes);
  return true;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ReadDatFile(benchmark::State& state) {
  // Only the size is taken beforehand, so that a single iteration's peak memory is
  // that of one read.
  const std::string path = dat_path();
  auto file = romaudit::platform::File::open_read(path);
  auto size = file ? file->size()
                   : std::expected<std::uint64_t, romaudit::IoError>(std::unexpected(file.error()));
  if (!size) {
    state.SkipWithError(
        (path + ": " + size.error().debug() + " (generate it with bench/gen_dat.py)").c_str());
    return;
  }
  for (auto _ : state) {
    auto dat = romaudit::read_dat_file(path);
    if (!dat) {
      state.SkipWithError(dat.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(dat->game.data());
  }
  report(state, static_cast<std::size_t>(*size));
}
BENCHMARK(BM_ReadDatFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseDatText(benchmark::State& state) {
  std::string text;
  if (!load(state, text)) return;
  for (auto _ : state) {
    auto dat = romaudit::parse_dat_text(text);
    if (!dat) {
      state.SkipWithError(dat.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(dat->game.data());
  }
  report(state, text.size());
}
BENCHMARK(BM_ParseDatText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parser alone, every event pulled and dropped: what parse_dat_text costs beyond
// this is the UTF-8 check and the records.
void BM_PullEvents(benchmark::State& state) {
  std::string text;
  if (!load(state, text)) return;
  for (auto _ : state) {
    romaudit::xml::Parser parser(text);
    std::size_t events = 0;
    for (;;) {
      auto ev = parser.next();
      if (!ev) {
        state.SkipWithError(ev.error().debug().c_str());
        return;
      }
      if (ev->type == romaudit::xml::EventType::EndDocument) break;
      ++events;
    }
    benchmark::DoNotOptimize(events);
  }
  report(state, text.size());
}
BENCHMARK(BM_PullEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildCatalogueIndex(benchmark::State& state) {
  std::string text;
  if (!load(state, text)) return;
  auto dat = romaudit::parse_dat_text(text);
  if (!dat) {
    state.SkipWithError(dat.error().debug().c_str());
    return;
  }
  std::size_t roms = 0;
  for (const auto& game : dat->game) roms += game.rom.size();
  for (auto _ : state) {
    auto index = romaudit::build_catalogue_index(*dat);
    if (!index) {
      state.SkipWithError(index.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(index->size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(roms));
}
BENCHMARK(BM_BuildCatalogueIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
