#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace tamblet::sys {
namespace {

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
  // the starting thread did to its own, so that it ends when we stop reading its output.
  SpawnAttr() {
    ::posix_spawnattr_init(&attr_);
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

struct Pipe {
  UniqueFd read_end, write_end;
};

// A pipe whose ends are close-on-exec, so children started by other threads at the same time
// never inherit them (an inherited write end would keep our reads from ever ending).
std::variant<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads both pipes until the child has closed them, so neither can fill up and stall it.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  char buf[8192];
  while (out_fd || err_fd) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    UniqueFd* ends[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ends[i]->reset();
      }
    }
  }
}

}  // namespace

std::vector<std::string_view> split_search_path(std::string_view search_path) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(search_path.find(':', start), search_path.size());
    entries.push_back(search_path.substr(start, end - start));
    if (end == search_path.size()) return entries;
    start = end + 1;
  }
}

std::variant<std::string, int> find_program(std::string_view name, std::string_view search_path) {
  int error = ENOENT;
  for (std::string_view dir : split_search_path(search_path)) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    error = EACCES;  // as execvp: a match that cannot be run reports that, not "not found"
  }
  return error;
}

Process::Process(pid_t pid, UniqueFd out, UniqueFd err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Process::~Process() {
  if (pid_ <= 0) return;
  // Only reached when the holder stopped early; with both pipes closed the child gets SIGPIPE
  // on its next write, and reaping it keeps no zombie behind.
  out_.reset();
  err_.reset();
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

ExitStatus Process::wait() {
  const pid_t pid = std::exchange(pid_, -1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {false, 0};
  }
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

std::variant<Process, int> spawn(const std::vector<std::string>& argv,
                                 const SpawnOptions& options) {
  if (argv.empty()) return EINVAL;
  Pipe out, err;
  SpawnActions actions;
  bool has_actions = false;
  if (options.streams == Streams::captured) {
    auto made_out = make_pipe();
    if (auto* e = std::get_if<int>(&made_out)) return *e;
    auto made_err = make_pipe();
    if (auto* e = std::get_if<int>(&made_err)) return *e;
    out = std::move(std::get<Pipe>(made_out));
    err = std::move(std::get<Pipe>(made_err));
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), 2);
    has_actions = true;
  }
  if (options.cwd) {
    ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str());
    has_actions = true;
  }
  SpawnAttr attr;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, args[0], has_actions ? actions.get() : nullptr, attr.get(),
                            args.data(), environ))
    return e;
  // Our copies of the write ends close on the way out, so the reads end when the child's do.
  return Process(pid, std::move(out.read_end), std::move(err.read_end));
}

std::variant<Captured, int> run_captured(const std::vector<std::string>& argv) {
  auto started = spawn(argv, {.streams = Streams::captured, .cwd = std::nullopt});
  if (auto* e = std::get_if<int>(&started)) return *e;
  Process& child = std::get<Process>(started);
  Captured result;
  drain(child.out(), child.err(), result.out, result.err);
  result.status = child.wait();
  return result;
}

std::variant<ExitStatus, int> run_inherited(const std::vector<std::string>& argv) {
  auto started = spawn(argv, {.streams = Streams::inherited, .cwd = std::nullopt});
  if (auto* e = std::get_if<int>(&started)) return *e;
  return std::get<Process>(started).wait();
}

}  // namespace tamblet::sys
