// The assistant's process: started directly (never through a shell), its standard output read
// line by line while its error output is drained alongside, so that neither pipe can fill up
// and stall it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/process.h"

namespace tamblet::chat {

// Output is read through a buffer of this size; a longer line is still delivered whole.
inline constexpr std::size_t kReadBufferBytes = 8 * 1024;

class Child {
 public:
  explicit Child(sys::Process process);
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;

  // Calls `on_line` with every line of standard output (without its line feed, and without a
  // carriage return before it) as soon as it has been read. Stops at the end of the output,
  // at a read error, or at a line that is not valid UTF-8; the rest is then left unread.
  // Meanwhile the error output is collected.
  void read_lines(const std::function<void(std::string_view line)>& on_line);

  struct Ending {
    std::string error_output;  // as UTF-8 text; empty when it was not valid UTF-8
    bool success = false;      // exit status 0; false for a signal or an unknown status
  };
  // Closes standard output, reads the error output to its end and waits for the process.
  Ending finish();

 private:
  bool drain_error_output();  // one read; false at its end

  sys::Process process_;
  std::string error_output_;
};

// Starts `program` with `args` (argv[0] is the program's path) in `cwd`, standard input
// reading as empty, the environment inherited. On failure, the system error's text.
std::variant<Child, std::string> start_child(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& cwd);

}  // namespace tamblet::chat
