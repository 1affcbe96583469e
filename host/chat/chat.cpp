#include "chat/chat.h"

#include <system_error>
#include <thread>

namespace tamblet::chat {

void start_detached(std::function<void()> job) { std::thread(std::move(job)).detach(); }

Outcome chat(const json& args, const Services& io, const ThreadStarter& start) {
  ChatRequest req = field<ChatRequest>(args, "req");
  try {
    // The turn owns copies of everything it uses: nobody waits for it, and it outlives this
    // command's answer.
    start([req = std::move(req), io]() { run_chat(req, io); });
  } catch (const std::system_error&) {
    // Answered instead of ending the process: the page shows it, and the user's unsaved
    // design survives.
    return Outcome::fail("failed to spawn thread");
  }
  return Outcome::ok();
}

Outcome claude_available(const json&) { return Outcome::ok(find_claude().has_value()); }

}  // namespace tamblet::chat
