// The page's way into the host: commands answered with JSON or an error string, and events
// pushed from any thread to the page's listeners.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "commands.h"

namespace tamblet::shell {

using Answer = std::function<void(Outcome)>;
// Routes one command. Returns false for a name it does not know; otherwise it calls
// `answer` exactly once, on any thread.
using Dispatcher = std::function<bool(const std::string& cmd, const json& args, Answer answer)>;

// The script injected into the page at document start: defines `window.tambletShell`.
const char* bridge_script();

// Installs the bridge into the view's content manager; commands go to `dispatch`. Only the
// page served from `origin` is answered.
void attach_bridge(WebKitWebView* view, std::string origin, Dispatcher dispatch);

// Delivers an event to the page's listeners. Callable from any thread.
std::optional<std::string> emit_event(const std::string& event, const json& payload);

// Whether `uri` belongs to the page's own origin.
bool is_app_uri(std::string_view uri, std::string_view origin);

}  // namespace tamblet::shell
