// The assistant commands: one Claude Code turn per chat message.
#pragma once

#include <functional>

#include "chat/request.h"
#include "chat/runner.h"
#include "commands.h"

namespace tamblet::chat {

// Runs a job on a new detached thread; throws std::system_error when none can be created.
using ThreadStarter = std::function<void(std::function<void()> job)>;

void start_detached(std::function<void()> job);

// `chat` with argument `req`: starts the turn on its own thread and answers null at once.
// A `req` with a missing or mistyped key throws ArgError naming it, before any thread starts.
Outcome chat(const json& args, const Services& io, const ThreadStarter& start = start_detached);

// `claude_available`: whether the assistant's executable can be found.
Outcome claude_available(const json& args);

}  // namespace tamblet::chat
