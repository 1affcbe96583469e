// Running `curl` and `sh` directly: no shell command text is ever built, so nothing from a URL
// or a path can be read as shell syntax.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamblet::update {

// How a child ended.
struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit status, or the signal's number

  bool success() const { return exited && code == 0; }
};

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// The operating system's text for an error number: "No such file or directory (os error 2)".
std::string system_error_text(int err);

// The executable `name` in the absolute folders of `search_path` (PATH syntax). Empty and
// relative entries are skipped so that the updater never runs a program from whatever folder
// it was started in. Returns the path, or the error number execvp would report.
std::variant<std::string, int> find_program(std::string_view name, std::string_view search_path);

// Runs argv (argv[0] an absolute path) with empty standard input and both output streams
// captured, and waits for it. Returns the error number when it could not be started.
std::variant<Captured, int> run_captured(const std::vector<std::string>& argv);

// Runs argv with the program's own standard streams and waits for it.
std::variant<ExitStatus, int> run_inherited(const std::vector<std::string>& argv);

}  // namespace tamblet::update
