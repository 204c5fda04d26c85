// Spawning the built program on POSIX: posix_spawn, stdin from /dev/null, both
// output pipes drained together with poll so that neither can fill up and stall.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "tests/support/support.hpp"

// Runs the program under test for the tests in two ways. run_program() waits for it and returns
// its output and exit code, and kills it once the time limit has passed. StartedProgram leaves it
// running with its output thrown away until kill() is called. Both find the program beside the
// test binary, pass the arguments after the program's path and turn a failed spawn into an
// exception.
extern char** environ;

namespace romaudit::test {

namespace {

// Takes its reason from errno, so it has to be called before anything else can change that.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Sets the caller's variable to -1, so that closing it again does nothing and cannot hit a reused
// descriptor number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string program_path() {
  char buffer[PATH_MAX + 1] = {};
  // readlink writes no terminating NUL, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) fail("readlink /proc/self/exe");
  std::string self(buffer, static_cast<std::size_t>(n));
  // Keeps the folder with its slash: "/build/tests/run" becomes "/build/tests/romaudit".
  return self.substr(0, self.find_last_of('/') + 1) + "romaudit";
}

RunResult run_program(const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
  const std::string program = program_path();
  std::vector<std::string> items{program};
  items.insert(items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of items, which must not be changed or resized until the
  // spawn is done.
  for (auto& item : items) argv.push_back(item.data());
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // With O_CLOEXEC the child loses the original pipe ends on exec and keeps only the copies on
  // stdout and stderr, since dup2 does not carry the flag over.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe2");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or the reads below would never see the end of the
  // output.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    // posix_spawn returns its error code instead of setting errno, which fail() reads.
    errno = rc;
    fail("posix_spawn " + program);
  }

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  bool killed = false;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      // A hung program must fail its test, not stall the whole suite.
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // The milliseconds were rounded down, so one more makes poll wake after the deadline, not just
    // before it. After the kill there is no limit, and the loop ends when both pipes do.
    const int wait_ms = killed ? -1 : static_cast<int>(left.count()) + 1;
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // After a timeout both revents are 0, so nothing is read and the next round does the kill.
      // One read per report keeps the loop from blocking on a quiet pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  // Tested first because the status would otherwise show our own SIGKILL as 137, like a signal
  // from elsewhere.
  if (killed) {
    result.err += "\n[run_program: killed after " + std::to_string(kRunTimeout.count()) + " s]";
    result.exit_code = -1;
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention: an abort, signal 6, gives 134.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

StartedProgram::StartedProgram(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> items = {program_path()};
  items.insert(items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& item : items) argv.push_back(item.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    fail("posix_spawn " + items[0]);
  }
  process_ = pid;
}

// Can be called again without harm, as process_ is -1 once the child is gone. Waiting after the
// signal reaps the child, so no zombie stays and it has ended when this returns.
void StartedProgram::kill() {
  if (process_ < 0) return;
  const auto pid = static_cast<pid_t>(process_);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  process_ = -1;
}

}  // namespace romaudit::test
