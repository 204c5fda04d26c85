// Runs with -output while the files change under them, the process is interrupted, or
// the output folder holds odd entries: what lands under a rom's name is always what was
// verified, and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "tests/support/support.hpp"

namespace romaudit {
namespace {

namespace fs = std::filesystem;
using test::kWindows;
using test::run_program;
using test::TempDir;
using test::wait_for_temporary;
using test::write_file;

// Large enough that the copy is still running when a watcher sees its temporary file.
constexpr std::size_t kLargeSize = std::size_t{192} << 20;

std::string large_content() {
  std::string bytes(kLargeSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i >> 12);
  return bytes;
}

std::string single_rom_dat(std::string_view rom, std::string_view content) {
  return test::datafile(test::dat_game("G", test::dat_rom(rom, content)));
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(test::fs_path(dir), ec))
    names.insert(test::utf8_path(entry.path().filename()));
  return names;
}

// A file rewritten in place while it is being copied, its time stamp put back: the
// copy sees bytes other than verified, so nothing is installed and the run fails.
TEST(VerifiedCopy, FileRewrittenDuringTheCopyIsNotInstalled) {
  TempDir root;
  fs::create_directories(test::fs_path(root / "in"));
  fs::create_directories(test::fs_path(root / "out"));
  const std::string content = large_content();
  write_file(root / "in/big.bin", content);
  write_file(root / "dat.xml", single_rom_dat("big.bin", content));

  std::atomic<bool> rewritten{false};
  std::thread writer([&] {
    if (!wait_for_temporary(root / "out")) return;
    const fs::path source = test::fs_path(root / "in/big.bin");
    const auto when = fs::last_write_time(source);
    // The tail, which the copy reads last.
    std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(kLargeSize - 4096));
    file.write("changed", 7);
    file.close();
    fs::last_write_time(source, when);
    rewritten = true;
  });
  const auto run = run_program({"-dat", "dat.xml", "-input", "in", "-output", "out"}, root.path());
  writer.join();
  ASSERT_TRUE(rewritten) << "the copy's temporary file never showed";
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.ends_with("\nCopying Files\n")) << run.out;
  const std::string source_text = kWindows ? "in\\\\big.bin" : "in/big.bin";
  EXPECT_EQ(run.err,
            "Error: Error { kind: InvalidData, message: \"file changed since it was "
            "verified: " +
                source_text + "\" }\n");
  EXPECT_TRUE(names_in(root / "out").empty());
}

#ifndef _WIN32
// With no second process: the report written into the input folder is scanned while
// still empty (the shell made it), matches the empty rom, and holds the report by the
// time it is copied.
TEST(VerifiedCopy, ReportWrittenIntoTheInputFolderIsNotCopied) {
  TempDir root;
  fs::create_directories(root / "in");
  write_file(root / "dat.xml", single_rom_dat("blank.bin", ""));
  const std::string command = "cd '" + root.path() + "' && '" + test::program_path() +
                              "' -dat dat.xml -input in -output out > in/report.txt 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(test::read_file(root / "err.txt")
                  .starts_with("Error: Error { kind: InvalidData, message: \"file changed since "
                               "it was verified: in/report.txt\""))
      << test::read_file(root / "err.txt");
  EXPECT_TRUE(test::read_file(root / "in/report.txt").ends_with("\nCopying Files\n"));
  EXPECT_TRUE(names_in(root / "out").empty());
}

// Interrupted while a large copy is being written: the temporary file goes, and the
// process ends by the signal as it would have. (Windows' console events cannot be
// sent to a process of its own under the test runner.)
TEST(VerifiedCopy, InterruptingSignalRemovesTheTemporaryFile) {
  TempDir root;
  fs::create_directories(root / "in");
  const std::string content = large_content();
  write_file(root / "in/big.bin", content);
  write_file(root / "dat.xml", single_rom_dat("big.bin", content));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove_all(root / "out");
    fs::create_directories(root / "out");
    const std::string program = test::program_path();
    std::vector<std::string> items{program, "-dat", "dat.xml", "-input", "in", "-output", "out"};
    std::vector<char*> argv;
    for (auto& item : items) argv.push_back(item.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, root.path().c_str());
    // Whatever this process was started with, the program gets the default actions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    const bool seen = wait_for_temporary(root / "out");
    ::kill(pid, seen ? sig : SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(seen) << "the copy's temporary file never showed";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(names_in(root / "out").empty());
  }
}

// A folder that refuses new files, with a writable file under the rom's name: the file
// is written in place.
TEST(VerifiedCopy, FolderRefusingNewFilesGetsTheCopyInPlace) {
  TempDir root;
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  const std::string content = "alphaalphaalphaalpha";
  write_file(root / "in/a.bin", content);
  write_file(root / "out/game.bin", std::string(100, 'o'));
  write_file(root / "dat.xml", single_rom_dat("game.bin", content));
  test::RefusingFolder refusing(root / "out");
  if (!refusing.ok()) GTEST_SKIP() << "no folder here refuses new files to this process";
  const auto run = run_program({"-dat", "dat.xml", "-input", "in", "-output", "out"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(test::read_file(root / "out/game.bin"), content);
  EXPECT_EQ(names_in(root / "out"), std::set<std::string>{"game.bin"});
}
#endif

// A link at the rom's name that leads to the source is no copy: removing the input
// would empty it. It is replaced by a real file.
TEST(VerifiedCopy, LinkToTheSourceAtTheRomsNameIsReplacedByACopy) {
  TempDir root;
  fs::create_directories(test::fs_path(root / "in"));
  fs::create_directories(test::fs_path(root / "out"));
  const std::string content = "alphaalphaalphaalpha";
  write_file(root / "in/a.bin", content);
  write_file(root / "dat.xml", single_rom_dat("a.bin", content));
  std::error_code ec;
  fs::create_symlink(fs::absolute(test::fs_path(root / "in/a.bin")),
                     test::fs_path(root / "out/a.bin"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  if (!fs::is_symlink(test::fs_path(root / "out/a.bin")))
    GTEST_SKIP() << "symbolic links are created as something else here";

  const auto run = run_program({"-dat", "dat.xml", "-input", "in", "-output", "out"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::is_symlink(test::fs_path(root / "out/a.bin")));
  fs::remove(test::fs_path(root / "in/a.bin"));
  EXPECT_EQ(test::read_file(root / "out/a.bin"), content);
}

// Output folder = input folder where names ignore case: a file misnamed only by case
// takes the catalogue's spelling, and the next run finds it verified.
TEST(VerifiedCopy, NameWrongOnlyByCaseIsRespelledInPlace) {
  if (!kWindows) GTEST_SKIP() << "names differing by case name different files here";
  TempDir root;
  fs::create_directories(test::fs_path(root / "in"));
  const std::string content = "alphaalphaalphaalpha";
  write_file(root / "in/GAME.BIN", content);
  write_file(root / "dat.xml", single_rom_dat("game.bin", content));

  const auto run = run_program({"-dat", "dat.xml", "-input", "in", "-output", "in"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("--Rom game.bin: Verified, with wrong file name.\n"), std::string::npos);
  EXPECT_EQ(names_in(root / "in"), std::set<std::string>{"game.bin"});
  const auto again = run_program({"-dat", "dat.xml", "-input", "in"}, root.path());
  EXPECT_NE(again.out.find("--Rom game.bin: Verified.\n"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace romaudit
