/*
 * Starts child programs with posix_spawn and turns the way they ended into an ExitStatus. Both run
 * functions build an argument array and spawn attributes, start the child and wait for it; the
 * capturing one also redirects the child's streams and reads two pipes to their end before
 * waiting. A failed start comes back as an error number, kept apart from a child that ran and
 * failed. Programs are started by path without a lookup, so a bare name has to go through
 * find_program first.
 */
#include "update/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace tamblet::update {
namespace {

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  // Releasing before resetting makes self-assignment harmless: the descriptor is taken out first,
  // so reset finds nothing to close.
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are close-on-exec, so children started by other threads at the same time
// never inherit them (an inherited write end would keep our reads from ever ending).
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return 0;
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  // The child starts with no blocked signals and default SIGPIPE, whatever the UI toolkit or
  // the starting thread did to its own.
  SpawnAttr() {
    ::posix_spawnattr_init(&attr_);
    // An empty mask unblocks all signals. An ignored signal stays ignored across exec, so SIGPIPE
    // must be named in the second set, and neither set applies without its flag.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The pointers borrow from argv, which must stay unchanged until the spawn returns and must hold
// at least the program's path.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Exit status 3 gives {true, 3}, death by SIGKILL gives {false, 9}, and a failed waitpid gives
// {false, 0}.
ExitStatus wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {false, 0};
  }
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Reads both pipes until the child has closed them, so neither can fill up and stall it.
void drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  char buf[8192];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    // poll skips negative descriptors, so an end that is already closed can stay in the array as
    // -1.
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    Fd* ends[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error closes this end, which is what lets the outer loop finish;
        // an interrupted read is tried again.
        ends[i]->reset();
      }
    }
  }
}

}  // namespace

std::string system_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::variant<std::string, int> find_program(std::string_view name, std::string_view search_path) {
  int error = ENOENT;
  std::size_t start = 0;
  // With "/a:/b" (size 5) start goes 0, 3, 6; the <= bound also gives an empty entry after a final
  // colon its turn.
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    error = EACCES;  // as execvp: a match that cannot be run reports that, not "not found"
  }
  return error;
}

std::variant<Captured, int> run_captured(const std::vector<std::string>& argv) {
  Fd out_read, out_write, err_read, err_write;
  if (int e = make_pipe(out_read, out_write)) return e;
  if (int e = make_pipe(err_read, err_write)) return e;

  // dup2 leaves the child's 1 and 2 without close-on-exec, so they survive the exec while the
  // original pipe ends close.
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
  SpawnAttr attr;
  auto args = c_argv(argv);
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, args[0], actions.get(), attr.get(), args.data(), environ)) {
    return e;
  }
  // Our write ends must close before draining, or the reads would never see end of file.
  out_write.reset();
  err_write.reset();

  Captured result;
  // Drain before waiting: a child blocked on a full pipe would never exit.
  drain(out_read, err_read, result.out, result.err);
  result.status = wait_for(pid);
  return result;
}

std::variant<ExitStatus, int> run_inherited(const std::vector<std::string>& argv) {
  SpawnAttr attr;
  auto args = c_argv(argv);
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, args[0], nullptr, attr.get(), args.data(), environ)) return e;
  return wait_for(pid);
}

}  // namespace tamblet::update
