// Starting programs directly: no shell command text is ever built, so nothing from a path, a
// URL or a prompt can be read as shell syntax.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/fd.h"

namespace tamblet::sys {

// How a child ended.
struct ExitStatus {
  bool exited = false;  // false: ended by a signal, or its status could not be had
  int code = 0;         // the exit status, or the signal's number

  bool success() const { return exited && code == 0; }
};

// The entries of a PATH-style list, in order. Empty entries are kept: what they mean is the
// caller's choice.
std::vector<std::string_view> split_search_path(std::string_view search_path);

// The executable `name` in the absolute folders of `search_path` (PATH syntax). Empty and
// relative entries are skipped so that we never run a program from whatever folder we were
// started in. Returns the path, or the error number execvp would report.
std::variant<std::string, int> find_program(std::string_view name, std::string_view search_path);

// What a child's standard streams are.
enum class Streams {
  inherited,  // our own three
  captured,   // input reads as empty; output and error come back to us through two pipes
};

struct SpawnOptions {
  Streams streams = Streams::inherited;
  // The folder the child changes to before it executes the program; nothing keeps ours.
  std::optional<std::string> cwd;
};

// A started child, reaped by whoever holds it.
class Process {
 public:
  Process(pid_t pid, UniqueFd out, UniqueFd err);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  ~Process();

  // The read ends of the child's standard output and error; empty unless captured.
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }

  // Waits for the child to end; once only.
  ExitStatus wait();

 private:
  pid_t pid_;
  UniqueFd out_;
  UniqueFd err_;
};

// Starts argv[0], a path that is not looked up, with `argv` and our environment. The child
// starts with no blocked signals and SIGPIPE at its default, and inherits none of the pipes we
// make. Returns the error number when it could not be started.
std::variant<Process, int> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs argv (argv[0] an absolute path) with empty standard input and both output streams
// captured, and waits for it. Returns the error number when it could not be started.
std::variant<Captured, int> run_captured(const std::vector<std::string>& argv);

// Runs argv with the program's own standard streams and waits for it.
std::variant<ExitStatus, int> run_inherited(const std::vector<std::string>& argv);

}  // namespace tamblet::sys
