#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "src/lib/input/dat/mod.hpp"
#include "tests/support/support.hpp"
#include "tools/mutate.hpp"

// Reading a catalogue in pieces on several threads gives what one thread gives: the same
// records, or the same first error at the same position.
namespace romaudit {
namespace {

std::string render(const std::expected<DatFile, DatError>& dat) {
  if (!dat) return "error " + dat.error().debug();
  std::string out = "header <" + std::string(dat->header_name) + ">\n";
  for (const Game& game : dat->game) {
    out.append("<").append(game.name).append(">\n");
    for (const Rom& rom : game.rom) {
      out.append("  <").append(rom.name).append("> <").append(rom.sha1).append("> <");
      out.append(rom.kept).append(">\n");
    }
  }
  return out;
}

std::string outcome(std::string_view text, std::size_t threads, std::size_t min_piece) {
  return render(parse_dat_text(text, threads, min_piece));
}

// One thread against pieces as small as they come, for a few thread counts.
void expect_split_reads_alike(std::string_view text, std::string_view what,
                              std::initializer_list<std::size_t> counts = {2, 3, 8}) {
  const std::string one = outcome(text, 1, 1);
  for (const std::size_t threads : counts) {
    ASSERT_EQ(outcome(text, threads, 1), one) << what << " with " << threads << " threads";
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A catalogue with what makes a split point doubtful: game tags in comments, CDATA and
// other elements, prefixed games, text between games, another element among them,
// namespace declarations on the root and on games.
std::string catalogue(std::uint32_t seed, int games, std::string_view prolog = {}) {
  std::mt19937 rng(seed);
  std::string s(prolog);
  s += "<datafile xmlns:x=\"urn:x\">\r\n\t<header><name>Test</name></header>\r\n";
  for (int g = 0; g < games; ++g) {
    const std::string n = std::to_string(g);
    switch (rng() % 12) {
      case 0:
        s += "\t<!-- <game name=\"not " + n + "\"> -->\n";
        break;
      case 2:
        s += "\ttext between " + n + "\n";
        break;
      case 3:
        s += "\t<x:game name=\"prefixed " + n + "\"/>\n";
        break;
      case 4:
        s += "<?pi <game ?>";
        break;
      default:
        break;
    }
    s += "\t<game name=\"g" + n + "\"" + (rng() % 5 == 0 ? " xmlns=\"urn:d\"" : "") + ">";
    if (rng() % 4 == 0) s += "<description><![CDATA[<game name=\"c\">]]></description>";
    if (rng() % 6 == 0) s += "\n\t<other><game name=\"inner " + n + "\"></game></other>\n";
    const int roms = static_cast<int>(rng() % 3);
    for (int r = 0; r < roms; ++r) {
      s += "<rom name=\"r" + n + "." + std::to_string(r) + "\" size=\"" +
           std::to_string(rng() % 999) + "\" crc=\"0badf00d\" sha1=\"" +
           std::string(40, "0123456789abcdef"[rng() % 16]) + "\"/>";
    }
    s += "</game>\r\n";
  }
  s += "</datafile>\r\n";
  return s;
}

TEST(DatSplit, GeneratedCataloguesAndTheirMutations) {
  const std::vector<std::string> prologs = {
      "",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [<!ELEMENT datafile ANY>]>\n",
      // Entities or a re-encoded document: declared entities keep it on one thread.
      "<!DOCTYPE datafile [<!ENTITY e \"<game name='e'/>\">]>\n",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
      "<?xml version=\"1.1\"?>\n",
  };
  for (std::size_t k = 0; k < prologs.size(); ++k) {
    const std::string text = catalogue(static_cast<std::uint32_t>(k), 120, prologs[k]);
    ASSERT_EQ(outcome(text, 1, 1).rfind("header <Test>", 0), 0u) << outcome(text, 1, 1);
    expect_split_reads_alike(text, "catalogue " + std::to_string(k));
  }

  // Mutations: a byte replaced, dropped or doubled, or markup pasted in, anywhere.
  const std::string base = catalogue(7, 60);
  std::mt19937 rng(20261231);
  const std::vector<std::string> pastes = {"<game name=\"p\">",
                                           "</game>",
                                           "<!--",
                                           "-->",
                                           "<![CDATA[",
                                           "&e;",
                                           "\xC3",
                                           "<game",
                                           ">",
                                           "\""};
  for (int i = 0; i < 600; ++i) {
    const std::string text = mutate(base, rng, pastes);
    expect_split_reads_alike(text, "mutation " + std::to_string(i));
  }
}

TEST(DatSplit, EveryPrefix) {
  const std::string text = catalogue(3, 12);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    expect_split_reads_alike(std::string_view(text).substr(0, n), "prefix " + std::to_string(n),
                             {4});
  }
}

TEST(DatSplit, FuzzCorporaAndConformanceSet) {
  std::vector<std::filesystem::path> files;
  for (const char* corpus : {"/fuzz/corpus", "/fuzz/dat_corpus"}) {
    for (const auto& entry : std::filesystem::directory_iterator(test::source_dir() + corpus))
      files.push_back(entry.path());
  }
  // The conformance set, and real catalogues.
  for (const char* shared : {"/xmltest", "/dats"}) {
    const std::filesystem::path dir = test::shared_dir() + shared;
    if (!std::filesystem::is_directory(dir)) {
      if (test::shared_required()) FAIL() << dir << " is absent but required";
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      const auto extension = entry.path().extension();
      if (entry.is_regular_file() && (extension == ".xml" || extension == ".dat"))
        files.push_back(entry.path());
    }
  }
  for (const auto& path : files) expect_split_reads_alike(read_file(path), path.string());
}

// A file large enough to be read by several threads at once, then in pieces.
TEST(DatSplit, LargeFileFromDisk) {
  test::TempDir dir;
  const std::string text = catalogue(11, 110000);
  ASSERT_GT(text.size(), std::size_t{16} << 20);
  const std::string path = dir / "large.dat";
  test::write_file(path, text);
  const std::string one = render(read_dat_file(path, 1));
  ASSERT_EQ(one.rfind("header <Test>", 0), 0u) << one.substr(0, 200);
  EXPECT_EQ(render(read_dat_file(path, 6)), one);
}

}  // namespace
}  // namespace romaudit
