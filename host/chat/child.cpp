#include "chat/child.h"

#include <poll.h>

#include <cerrno>
#include <filesystem>

#include "sys/text.h"

namespace tamblet::chat {

namespace {

constexpr std::size_t kErrorReadBytes = 64 * 1024;

}  // namespace

Child::Child(sys::Process process) : process_(std::move(process)) {}

bool Child::drain_error_output() {
  const std::size_t old_size = error_output_.size();
  error_output_.resize(old_size + kErrorReadBytes);
  ssize_t n;
  do {
    n = ::read(process_.err().get(), error_output_.data() + old_size, kErrorReadBytes);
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
    if (!sys::is_valid_utf8(line)) return false;
    on_line(line);
    return true;
  };
  for (;;) {
    // poll skips a pipe already closed (-1).
    pollfd fds[2] = {{process_.out().get(), POLLIN, 0}, {process_.err().get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 && !drain_error_output()) process_.err().reset();
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(process_.out().get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without a line feed still counts; its carriage return stays, as it would
      // in the middle of a line.
      if (n == 0 && !pending.empty() && sys::is_valid_utf8(pending)) on_line(pending);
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
  process_.out().reset();
  while (process_.err() && drain_error_output()) {
  }
  process_.err().reset();
  Ending ending;
  ending.success = process_.wait().success();
  if (sys::is_valid_utf8(error_output_)) ending.error_output = std::move(error_output_);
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
    if (a.find('\0') != std::string::npos) return sys::os_error(EINVAL);
  std::error_code ec;
  const std::string path = std::filesystem::absolute(program, ec).string();
  if (ec) return sys::os_error(ec.value());

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = sys::spawn(argv, {.streams = sys::Streams::captured, .cwd = cwd});
  if (auto* e = std::get_if<int>(&started)) return sys::os_error(*e);
  return Child(std::move(std::get<sys::Process>(started)));
}

}  // namespace tamblet::chat
