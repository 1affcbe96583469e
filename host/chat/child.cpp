#include "chat/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>

#include "chat/text.h"

extern char** environ;

namespace tamblet::chat {

namespace {

constexpr std::size_t kErrorReadBytes = 64 * 1024;

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t value;
  SpawnAttr() { posix_spawnattr_init(&value); }
  ~SpawnAttr() { posix_spawnattr_destroy(&value); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct Pipe {
  UniqueFd read_end, write_end;
};

std::variant<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Child::Child(pid_t pid, UniqueFd out, UniqueFd err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      error_output_(std::move(other.error_output_)) {}

Child::~Child() {
  if (pid_ <= 0) return;
  // Only reached when a turn is cut short; with both pipes closed the process gets SIGPIPE on
  // its next write, and reaping it keeps no zombie behind.
  out_.reset();
  err_.reset();
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool Child::drain_error_output() {
  const std::size_t old_size = error_output_.size();
  error_output_.resize(old_size + kErrorReadBytes);
  ssize_t n;
  do {
    n = ::read(err_.get(), error_output_.data() + old_size, kErrorReadBytes);
  } while (n < 0 && errno == EINTR);
  error_output_.resize(old_size + static_cast<std::size_t>(n > 0 ? n : 0));
  return n > 0;
}

void Child::read_lines(const std::function<void(std::string_view line)>& on_line) {
  char buffer[kReadBufferBytes];
  std::string pending;  // the start of a line that did not fit in one read
  // Returns false when the line is not text, which ends the reading.
  const auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line)) return false;
    on_line(line);
    return true;
  };
  for (;;) {
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};  // -1 is skipped
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 && !drain_error_output()) err_.reset();
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without a line feed still counts; its carriage return stays, as it would
      // in the middle of a line.
      if (n == 0 && !pending.empty() && is_valid_utf8(pending)) on_line(pending);
      return;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      bool ok;
      if (pending.empty()) {
        ok = deliver(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        ok = deliver(pending);
        pending.clear();
      }
      if (!ok) return;
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
}

Child::Ending Child::finish() {
  out_.reset();
  while (err_ && drain_error_output()) {
  }
  err_.reset();
  Ending ending;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ending.success = r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (is_valid_utf8(error_output_)) ending.error_output = std::move(error_output_);
  return ending;
}

std::variant<Child, std::string> start_child(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& cwd) {
  // The child changes directory before it executes the program, so a relative path found from
  // our own directory would name another file there.
  // An argument is cut at its first NUL on the way to the child; refuse rather than run the
  // assistant on a shortened prompt.
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return os_error(EINVAL);
  std::error_code ec;
  const std::string path = std::filesystem::absolute(program, ec).string();
  if (ec) return os_error(ec.value());

  auto out = make_pipe();
  if (auto* err = std::get_if<int>(&out)) return os_error(*err);
  auto err = make_pipe();
  if (auto* e = std::get_if<int>(&err)) return os_error(*e);
  Pipe& out_pipe = std::get<Pipe>(out);
  Pipe& err_pipe = std::get<Pipe>(err);

  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.value, out_pipe.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions.value, err_pipe.write_end.get(), 2);
  posix_spawn_file_actions_addchdir_np(&actions.value, cwd.c_str());

  // The child starts with no blocked signals and with SIGPIPE at its default, whatever the
  // host's threads had set, so that it ends when we stop reading its output.
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr.value, &none);
  posix_spawnattr_setsigdefault(&attr.value, &defaults);
  posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid;
  const int rc =
      ::posix_spawn(&pid, path.c_str(), &actions.value, &attr.value, argv.data(), environ);
  if (rc != 0) return os_error(rc);
  return Child(pid, std::move(out_pipe.read_end), std::move(err_pipe.read_end));
}

}  // namespace tamblet::chat
