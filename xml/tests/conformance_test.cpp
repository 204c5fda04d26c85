// Runs the parser over the public XML conformance test set kept beside the project:
// well-formed standalone documents must be accepted, documents that break a
// well-formedness rule inside or before the root element must be rejected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/utf8.hpp"
#include "tests/support/support.hpp"
#include "xml/xml.hpp"

namespace romaudit::xml {
namespace {

namespace fs = std::filesystem;

// Cases the configuration decides otherwise, each with its reason.
struct Exclusion {
  std::string_view file;  // relative to the test set's folder
  std::string_view reason;
};

constexpr std::string_view kAfterRoot =
    "the fault follows the root element's end tag, which is never examined";
constexpr std::string_view kExternal = "the fault lies in an external file, which is never read";

constexpr Exclusion kExclusions[] = {
    {"valid/sa/012.xml", "an attribute named ':' is no qualified name under namespace rules"},
    {"not-wf/sa/036.xml", kAfterRoot},
    {"not-wf/sa/037.xml", kAfterRoot},
    {"not-wf/sa/040.xml", kAfterRoot},
    {"not-wf/sa/041.xml", kAfterRoot},
    {"not-wf/sa/042.xml", kAfterRoot},
    {"not-wf/sa/043.xml", kAfterRoot},
    {"not-wf/sa/044.xml", kAfterRoot},
    {"not-wf/sa/048.xml", kAfterRoot},
    {"not-wf/sa/110.xml", kAfterRoot},
    {"not-wf/sa/151.xml", kAfterRoot},
    {"not-wf/sa/140.xml", "U+309A may start a name under the Fifth Edition name rules"},
    {"not-wf/sa/141.xml", "U+0E5C is a name character under the Fifth Edition name rules"},
    {"not-wf/not-sa/001.xml", kExternal},
    {"not-wf/not-sa/003.xml", kExternal},
    {"not-wf/not-sa/004.xml", kExternal},
    {"not-wf/not-sa/005.xml", kExternal},
    {"not-wf/not-sa/006.xml", kExternal},
    {"not-wf/not-sa/007.xml", kExternal},
    {"not-wf/not-sa/008.xml", kExternal},
};

std::string_view excluded(std::string_view rel) {
  for (const Exclusion& e : kExclusions) {
    if (e.file == rel) return e.reason;
  }
  return {};
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Accepted: every event up to the end of the document without an error.
std::optional<XmlError> parse(std::string_view doc) {
  Parser parser(doc);
  for (;;) {
    auto ev = parser.next();
    if (!ev) return ev.error();
    if (ev->type == EventType::EndDocument) return std::nullopt;
  }
}

std::vector<fs::path> documents(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".xml") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(ROMAUDIT_SHARED_DIR) / "xmltest";
    if (!fs::is_directory(root_ / "not-wf")) {
      if (test::shared_required())
        FAIL() << "the XML conformance test set is not at " << root_.string();
      GTEST_SKIP() << "the XML conformance test set is not at " << root_.string();
    }
  }

  // Runs every document of the folder not excluded above. Well-formed documents that are
  // not UTF-8 (UTF-16 ones) are left out: the DAT reader rejects them before parsing.
  void run(std::string_view folder, bool well_formed) {
    int checked = 0;
    for (const fs::path& p : documents(root_ / folder)) {
      const std::string rel = std::string(folder) + "/" + p.filename().string();
      const std::string doc = read_all(p);
      if (!excluded(rel).empty() || (well_formed && !is_valid_utf8(doc))) continue;
      ++checked;
      const auto error = parse(doc);
      if (well_formed) {
        EXPECT_FALSE(error.has_value()) << rel << " rejected: " << error->debug();
      } else {
        EXPECT_TRUE(error.has_value()) << rel << " accepted";
      }
    }
    EXPECT_GT(checked, 0) << folder;
  }

  fs::path root_;
};

TEST_F(Conformance, AcceptsWellFormedStandaloneDocuments) {
  run("valid/sa", true);
  run("invalid", true);
}

TEST_F(Conformance, RejectsDocumentsThatAreNotWellFormed) {
  run("not-wf/sa", false);
  // Not standalone: they refer to external entities, which are an error here.
  run("not-wf/not-sa", false);
  run("not-wf/ext-sa", false);
}

}  // namespace
}  // namespace romaudit::xml
