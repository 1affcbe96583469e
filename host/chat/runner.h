// One assistant turn: the document and attachments on disk, the `claude` child, its streamed
// output turned into `chat-event` events, and the document read back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chat/request.h"
#include "services.h"

namespace tamblet::chat {

inline constexpr const char* kChatEvent = "chat-event";
inline constexpr std::size_t kMaxErrorChars = 500;

// Reads an environment variable; nothing when it is not set. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// "tamblet" in TMPDIR, or in /tmp when TMPDIR is unset or empty.
std::filesystem::path work_dir(const EnvLookup& env);

// The Claude Code executable: CLAUDE_BIN, then each PATH entry's "claude", then the usual
// install places under HOME and system prefixes. The first path that exists wins, whether or
// not it can be executed.
std::optional<std::string> find_claude(const EnvLookup& env = process_env);

// Sends one `chat-event`; a failure to send is ignored, the turn goes on.
void emit(const Services& io, const json& payload);

// Only known values pass; anything else runs with the default.
std::string normalize_model(std::string_view model);
std::string normalize_effort(std::string_view effort);

// One whole turn, on the caller's thread. Every path ends with exactly one "done" event.
void run_chat(const ChatRequest& req, const Services& io, const EnvLookup& env = process_env);

}  // namespace tamblet::chat
