// Whole runs of the built program: exact standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "src/core/io_error.hpp"
#include "src/core/text.hpp"
#include "src/platform/platform.hpp"
#include "tests/support/support.hpp"

namespace romaudit {
namespace {

using test::mask_timing;

namespace fs = std::filesystem;
using test::run_program;
using test::TempDir;
using test::write_file;

// The DAT may use either case; these catalogues write upper case.
std::string sha1_hex(std::string_view bytes) {
  return test::sha1_hex(bytes, true);
}

// The timing figure varies; everything around it must not.
std::string first_line(const std::string& text) {
  // The newline is kept in the result. Text without one yields an empty string, because find
  // returns npos and npos + 1 wraps round to 0, so a message that lacks its line end fails the
  // comparison too.
  return text.substr(0, text.find('\n') + 1);
}

TEST(Run, RefusedCommandLinesExitWith101AndWriteNothingToStdout) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* first_error_line;
  };
  // The order of checks shows in these rows. A false value after -help turns help off, so the run
  // goes on to miss its DAT, and an unknown argument wins over a -version given before it. The
  // message names the argument without its dash.
  const Case cases[] = {
      {{}, "No DAT file specified.\n"},
      {{"-input", dir.path()}, "No DAT file specified.\n"},
      // The DAT is not opened before both options are known: it need not exist.
      {{"-dat", dir / "missing.dat"}, "No input directory specified.\n"},
      {{"-usage"}, "Unknown argument usage.\n"},
      {{"-help", "false"}, "No DAT file specified.\n"},
      {{"-version", "-bogus"}, "Unknown argument bogus.\n"},
  };
  for (const Case& c : cases) {
    const auto run = run_program(c.args);
    EXPECT_EQ(run.exit_code, 101) << c.first_error_line;
    EXPECT_EQ(run.out, "") << c.first_error_line;
    // Only the first line of standard error is pinned here; the text after it may change without
    // failing this test.
    EXPECT_EQ(first_line(run.err), c.first_error_line);
  }
}

// Help and version go to standard output with status 0, and nothing else runs: not even
// a missing catalogue is noticed.
TEST(Run, HelpAndVersionPrintOnStdoutAndRunNothingElse) {
  const std::vector<std::string> nothing_else = {"-dat", "missing.dat", "-input", "missing"};
  for (const char* flag : {"-help", "--help", "-h", "-version", "--version"}) {
    for (bool alone : {true, false}) {
      std::vector<std::string> args = {flag};
      // The flag ends up last, after a catalogue and a directory that do not exist. Exit status 0
      // with empty standard error then shows that neither was opened.
      if (!alone) args.insert(args.begin(), nothing_else.begin(), nothing_else.end());
      const auto run = run_program(args);
      EXPECT_EQ(run.exit_code, 0) << flag;
      EXPECT_EQ(run.err, "") << flag;
      if (std::string_view(flag).ends_with("version")) {
        EXPECT_EQ(run.out, "romaudit " ROMAUDIT_VERSION "\n");
        continue;
      }
      EXPECT_TRUE(run.out.starts_with("romaudit checks ")) << run.out;
      // Every option, each on a line of its own.
      for (const char* option : {"-dat", "-input", "-output", "-archives", "-recursive", "-jobs",
                                 "-cache", "-json", "-fixdat", "-help, -h", "-version"})
        EXPECT_NE(run.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
      EXPECT_NE(run.out.find("man romaudit"), std::string::npos);
    }
  }
}

TEST(Run, FailuresBeforeTheReportEndTheRunOnStderr) {
  TempDir dir;
  // This DAT has to parse without error, or its row would stop at the DAT and never reach the
  // missing input directory.
  write_file(dir / "good.dat", test::datafile(test::dat_game("G", test::dat_rom("g.bin", "g"))));
  write_file(dir / "no-sha1.dat",
             "<datafile><game name=\"G\"><rom name=\"g.bin\"/></game></datafile>");
  write_file(dir / "empty.dat", "");
  fs::create_directory(fs::path(dir / "in"));
  // The code and its text depend on the platform, so the expected message is built at run time
  // instead of being written out.
  const std::string not_found = platform::os_error(platform::path_not_found_code()).debug();
  struct Case {
    std::string dat;
    std::string input;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {dir / "good.dat", dir / "missing", 1, "Error: " + not_found + "\n"},
      {dir / "no-sha1.dat", dir / "in", 1, "Error: Custom { field: \"missing field `sha1`\" }\n"},
      {dir / "empty.dat", dir / "in", 1,
       "Error: Syntax { source: Error { pos: 1:1, kind: Syntax(\"Unexpected end of stream: no root "
       "element found\") } }\n"},
      // The DAT is read before the input directory is looked at.
      {dir / "missing.dat", dir / "missing", 1,
       "Error: Io { source: " + platform::os_error(2).debug() + " }\n"},
  };
  for (const Case& c : cases) {
    const auto run = run_program({"-dat", c.dat, "-input", c.input});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.dat;
    EXPECT_EQ(run.out, "") << c.dat;
    EXPECT_EQ(run.err, c.err) << c.dat;
  }
}

TEST(Run, UndecodableDigestTextExitsWith101BeforeTheReport) {
  TempDir dir;
  fs::create_directory(fs::path(dir / "in"));
  write_file(dir / "in/file.bin", "content");
  struct Case {
    std::string sha1;
    std::string err;
  };
  // The first two rows fail on length: 39 is odd, while 42 is even but not the 40 digits of a
  // SHA-1. The others are exactly 40 bytes long, so they pass the length checks and fail on a
  // character, whose index counts from 0. In the last row, 10 + 2 + 28 bytes make 40, and byte C3
  // is reported as U+00C3, which is C3 83 in UTF-8.
  const Case cases[] = {
      {std::string(39, 'a'), "OddLength\n"},
      {std::string(42, 'a'), "InvalidStringLength\n"},
      {"abcde" + std::string("g") + std::string(34, '0'),
       "InvalidHexCharacter { c: 'g', index: 5 }\n"},
      {"0x" + std::string(38, '0'), "InvalidHexCharacter { c: 'x', index: 1 }\n"},
      // The first byte of a two-byte character, taken as the code point of that byte.
      {std::string(10, 'f') + "\xc3\xa9" + std::string(28, 'f'),
       "InvalidHexCharacter { c: '\xc3\x83', index: 10 }\n"},
  };
  for (const Case& c : cases) {
    // A ROM with a good digest comes first, so the bad one is met only after valid data has been
    // read, and standard output must still be empty.
    write_file(dir / "bad.dat", "<d><game name=\"G\"><rom name=\"a\" sha1=\"" + sha1_hex("x") +
                                    "\"/><rom name=\"b\" sha1=\"" + c.sha1 + "\"/></game></d>");
    const auto run = run_program({"-dat", dir / "bad.dat", "-input", dir / "in"});
    EXPECT_EQ(run.exit_code, 101) << c.sha1;
    EXPECT_EQ(run.out, "") << c.sha1;
    EXPECT_EQ(run.err, c.err) << c.sha1;
  }
}

// A small collection: complete, incomplete, wrong-named, headered and unknown files.
class FullRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The header is 16 bytes: 4 of signature and 12 zero bytes. The zeros come from a std::string
    // because a plain literal would be cut at its first zero when converted.
    const std::string header = "NES\x1a" + std::string(12, '\0');
    // Digests in upper case, as some catalogues write them.
    const auto rom = [](std::string_view name, std::string_view bytes) {
      return test::dat_rom_sha1(name, sha1_hex(bytes));
    };
    using test::dat_game;
    const std::string dat = test::datafile(
        dat_game("Solo", rom("solo.bin", "solo content")) +
        dat_game("Trio", rom("trio-1.bin", "trio one") + rom("trio-2.bin", "trio two") +
                             rom("trio-3.bin", "trio three")) +
        dat_game("Cart & Co", rom("cart.nes", "cartridge program data")) +
        dat_game("Absent", rom("absent.bin", "absent")));
    write_file(dir / "set.dat", dat);
    // No file is written for trio-3.bin or absent.bin. Trio therefore stays incomplete, and Absent
    // has no match at all.
    fs::create_directory(fs::path(dir / "in"));
    fs::create_directory(fs::path(dir / "in/sub"));
    write_file(dir / "in/sub/solo.bin", "solo content");  // not scanned: in a subdirectory
    write_file(dir / "in/trio-1.bin", "trio one");
    // The name differs from the DAT's only in letter case, which is enough for the report to call
    // it a wrong file name.
    write_file(dir / "in/Trio-2.BIN", "trio two");
    // The DAT's digest covers the program data alone, so this file matches only if the header is
    // left out of the hash.
    write_file(dir / "in/cart.nes", header + "cartridge program data");
    write_file(dir / "in/notes.txt", "unknown");
  }

  // GoogleTest builds a new fixture object for each test, so every test fills a directory of its
  // own.
  TempDir dir;
};

TEST_F(FullRun, PrintsTheExactReportAndTiming) {
  // Relative names, resolved from the temporary directory, keep its changing path out of the
  // expected report.
  const auto run = run_program({"-dat", "set.dat", "-input", "in"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // The separator is a backslash where paths are WTF-8, and the quoted form doubles it: four in
  // this literal are two in the output.
  const std::string unmatched =
      platform::paths_are_wtf8() ? "\"in\\\\notes.txt\"" : "\"in/notes.txt\"";
  // Solo and Absent have no matched ROM and are not listed, which leaves two games. The summary
  // counts Cart & Co as complete, Trio as incomplete and notes.txt as unmatched.
  EXPECT_EQ(mask_timing(run.out),
            "--- Matched 2 games ---\n"
            "Game Trio: Incomplete\n"
            "--Rom trio-1.bin: Verified.\n"
            "--Rom trio-2.bin: Verified, with wrong file name.\n"
            "--Rom trio-3.bin: File missing.\n"
            "Game Cart & Co: Complete\n"
            "--Rom cart.nes: Verified.\n"
            "\n"
            "--- Could not match 1 files ---\n" +
                unmatched +
                "\n"
                "--- Summary ---\n"
                "Found 1 complete games, 1 incomplete games, and 1 unmatched files.\n"
                "Finished verifying files in <time>\n");
}

TEST_F(FullRun, UnmatchedPathsKeepTheInputTextAsGiven) {
  struct Case {
    std::string input;
    std::string line;
  };
  std::vector<Case> cases = {
      {"in/", "\"in/notes.txt\""},
      // Absolute: the directory text, the platform's separator, the name.
      {dir / "in", platform::quote_path(platform::join_path(dir / "in", "notes.txt"))},
  };
  // Elsewhere a backslash is an ordinary character in a file name, so this input would name a
  // different directory.
  if (platform::paths_are_wtf8()) cases.push_back({"in\\", "\"in\\\\notes.txt\""});
  for (const Case& c : cases) {
    const auto run = run_program({"-dat", "set.dat", "-input", c.input}, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    // Searching for both headings with the path between them proves that it is the only line in
    // the section.
    EXPECT_NE(run.out.find("--- Could not match 1 files ---\n" + c.line + "\n--- Summary ---\n"),
              std::string::npos)
        << c.input << "\n"
        << run.out;
  }
}

TEST_F(FullRun, OutputOptionPrintsCopyingFilesAfterTheTiming) {
  const auto run = run_program({"-dat", "set.dat", "-input", "in", "-output", "out"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string masked = mask_timing(run.out);
  const std::string tail = "Finished verifying files in <time>\nCopying Files\n";
  // This must stop the test when it fails: with shorter output the subtraction below would wrap
  // round and substr would throw.
  ASSERT_GE(masked.size(), tail.size());
  EXPECT_EQ(masked.substr(masked.size() - tail.size()), tail);
}

TEST(Run, NothingMatchedStillPrintsSummaryAndTiming) {
  TempDir dir;
  write_file(dir / "none.dat", "<datafile/>");
  fs::create_directory(fs::path(dir / "in"));
  const auto run = run_program({"-dat", dir / "none.dat", "-input", dir / "in"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // With nothing to list, the headings for matched games and unmatched files are left out
  // entirely, not printed with a zero.
  EXPECT_EQ(mask_timing(run.out),
            "--- Summary ---\nFound 0 complete games, 0 incomplete games, and 0 unmatched files.\n"
            "Finished verifying files in <time>\n");
}

TEST(Run, FailedWriteToStdoutEndsTheRunWith101) {
  if (platform::paths_are_wtf8()) GTEST_SKIP() << "shell redirections are tested on POSIX";
  TempDir dir;
  write_file(dir / "none.dat", "<datafile/>");
  fs::create_directory(fs::path(dir / "in"));
  struct Case {
    const char* redirect;
    std::string err;  // the whole text, or only its start when the error may vary
    bool exact;
  };
  // Every write to /dev/full fails with ENOSPC, so that message can be compared whole. The second
  // row starts the program with standard output closed.
  const Case cases[] = {
      {">/dev/full", "failed printing to stdout: " + platform::os_error(ENOSPC).display() + "\n",
       true},
      {">&-", "failed printing to stdout: ", false},
  };
  for (const Case& c : cases) {
    // A stream, not a chain of +: MinGW g++ 12 warns falsely (-Wrestrict) on the latter.
    std::ostringstream shell;
    // Single quotes let the paths contain spaces, but none of them may contain a single quote. The
    // program's exit status goes to a file, since the shell's own status is that of the final
    // echo.
    shell << '\'' << test::program_path() << "' -dat '" << (dir / "none.dat") << "' -input '"
          << (dir / "in") << "' " << c.redirect << " 2>'" << (dir / "err") << "'; echo $? >'"
          << (dir / "status") << '\'';
    const std::string command = shell.str();
    // Zero here means only that the shell ran and wrote the status file; the program itself is
    // expected to fail.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(test::read_file(dir / "status"), "101\n") << c.redirect;
    const std::string err = test::read_file(dir / "err");
    if (c.exact) {
      EXPECT_EQ(err, c.err) << c.redirect;
    } else {
      EXPECT_EQ(err.substr(0, c.err.size()), c.err) << c.redirect;
    }
  }
}

}  // namespace
}  // namespace romaudit
