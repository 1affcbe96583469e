// The assistant commands: one Claude Code turn per chat message.
#pragma once

#include "commands.h"

namespace tamblet::chat {

// `chat` with argument `req`: starts the turn on its own thread and answers null at once.
Outcome chat(const json& args, const Services& io);

// `claude_available`: whether the assistant's executable can be found.
Outcome claude_available(const json& args);

}  // namespace tamblet::chat
