// Throughput of reading a DAT catalogue: the whole read_dat_file (file read, UTF-8
// check, parsing, records), the in-memory part alone, the parser alone, and building
// the index; and, as evidence for two design choices, the records' texts stored in the
// arena against one std::string per field, and the index's 8-byte slots against a
// std::unordered_map grown from empty (and one reserved for the rom count).
//
// The catalogue comes from bench/gen_dat.py; its path is ROMAUDIT_BENCH_DAT, or
// bench/data/catalogue.dat relative to the current directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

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

// The parsed catalogue, read once for the benchmarks below.
const romaudit::DatFile* parsed(benchmark::State& state) {
  static std::string text;
  static std::expected<romaudit::DatFile, romaudit::DatError> dat =
      std::unexpected(romaudit::DatError{romaudit::DatError::Custom{"not read"}});
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto bytes = romaudit::platform::read_whole_file(dat_path());
    if (bytes) {
      text = std::move(*bytes);
      dat = romaudit::parse_dat_text(text);
    }
  }
  if (!dat) {
    state.SkipWithError(
        (dat_path() + ": cannot be read (generate it with bench/gen_dat.py)").c_str());
    return nullptr;
  }
  return &*dat;
}

// The records as the reader builds them, texts copied into one arena: what storing
// the texts costs, allocation and freeing included.
void BM_StoreTexts_Arena(benchmark::State& state) {
  const romaudit::DatFile* dat = parsed(state);
  if (dat == nullptr) return;
  for (auto _ : state) {
    romaudit::DatFile copy;
    for (const auto& game : dat->game) {
      auto& g = copy.game.emplace_back();
      g.name = copy.texts.store(game.name);
      for (const auto& rom : game.rom) {
        g.rom.push_back(
            {copy.texts.store(rom.name), copy.texts.store(rom.sha1), copy.texts.store(rom.kept)});
      }
    }
    benchmark::DoNotOptimize(copy.game.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(dat->game.size()));
}
BENCHMARK(BM_StoreTexts_Arena)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records with a std::string per field, as plain records would hold them.
void BM_StoreTexts_Strings(benchmark::State& state) {
  const romaudit::DatFile* dat = parsed(state);
  if (dat == nullptr) return;
  struct Rom {
    std::string name, sha1, kept;
  };
  struct Game {
    std::string name;
    std::vector<Rom> rom;
  };
  for (auto _ : state) {
    std::vector<Game> copy;
    for (const auto& game : dat->game) {
      auto& g = copy.emplace_back();
      g.name = game.name;
      for (const auto& rom : game.rom) {
        g.rom.push_back({std::string(rom.name), std::string(rom.sha1), std::string(rom.kept)});
      }
    }
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(dat->game.size()));
}
BENCHMARK(BM_StoreTexts_Strings)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every rom's digest, decoded once, and as many digests that are in no catalogue.
struct Probes {
  std::vector<romaudit::Sha1Digest> hits, misses;
};

const Probes& probes(const romaudit::DatFile& dat) {
  static Probes out = [&] {
    Probes p;
    for (const auto& game : dat.game) {
      for (const auto& rom : game.rom) {
        if (auto d = romaudit::decode_sha1_text(rom.sha1)) p.hits.push_back(*d);
      }
    }
    p.misses = p.hits;
    for (auto& d : p.misses) d.bytes[0] = static_cast<std::uint8_t>(~d.bytes[0]);
    return p;
  }();
  return out;
}

// Building the index and looking up every rom's digest and as many unknown ones; the
// alternatives take the same decoded digests and the same seeded hash.
void BM_Index_Slots(benchmark::State& state) {
  const romaudit::DatFile* dat = parsed(state);
  if (dat == nullptr) return;
  const Probes& p = probes(*dat);
  std::size_t found = 0;
  for (auto _ : state) {
    auto index = romaudit::build_catalogue_index(*dat);
    if (!index) {
      state.SkipWithError(index.error().debug().c_str());
      return;
    }
    for (const auto& d : p.hits) found += index->find(d) != nullptr;
    for (const auto& d : p.misses) found += index->find(d) != nullptr;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(p.hits.size()));
}
BENCHMARK(BM_Index_Slots)->Unit(benchmark::kMillisecond)->UseRealTime();

void index_map(benchmark::State& state, bool reserve) {
  const romaudit::DatFile* dat = parsed(state);
  if (dat == nullptr) return;
  const Probes& p = probes(*dat);
  std::size_t found = 0;
  for (auto _ : state) {
    std::unordered_map<romaudit::Sha1Digest, romaudit::CatalogueEntry, romaudit::Sha1DigestHash>
        index;
    if (reserve) index.reserve(p.hits.size());
    for (const auto& game : dat->game) {
      for (const auto& rom : game.rom) {
        // Decoded again, as the index does: the same work apart from the table.
        auto d = romaudit::decode_sha1_text(rom.sha1);
        if (!d) {
          state.SkipWithError("bad digest");
          return;
        }
        index.insert_or_assign(*d, romaudit::CatalogueEntry{&rom, &game});
      }
    }
    for (const auto& d : p.hits) found += index.contains(d);
    for (const auto& d : p.misses) found += index.contains(d);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(p.hits.size()));
}
void BM_Index_UnorderedMap(benchmark::State& state) {
  index_map(state, false);
}
BENCHMARK(BM_Index_UnorderedMap)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_Index_UnorderedMapReserved(benchmark::State& state) {
  index_map(state, true);
}
BENCHMARK(BM_Index_UnorderedMapReserved)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
