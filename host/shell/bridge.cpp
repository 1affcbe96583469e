/*
 * Carries commands from the page to the host and events back. An injected script sends a command
 * as a JSON string; on_message checks the view's URI, parses the text and calls the dispatcher,
 * whose Outcome returns as JSON that settles the script's promise. emit_event serialises a payload
 * and hands it to the script's deliver function on the UI thread. Both directions share one
 * BridgeState. attach_bridge must run before the page loads, because the script looks for the
 * message handler at document start.
 */
#include "shell/bridge.h"

#include <atomic>
#include <mutex>

#include "shell/gobject.h"
#include "shell/ui_thread.h"

namespace tamblet::shell {

namespace {

// The same name is spelled out in the script's `messageHandlers.tamblet` and in the signal detail
// in attach_bridge; change all three together.
constexpr const char* kHandlerName = "tamblet";

// Testing for the `error` key rather than a truthy value makes an empty error text reject too. A
// fresh entry per `listen` call lets one function be registered twice and removed once. deliver
// loops over a copy, so listeners may unsubscribe during an event.
const char* const kBridgeScript = R"JS(
(() => {
  if (window.tambletShell) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.tamblet;
  if (!handler) return;
  const listeners = new Map();
  const invoke = (cmd, args = {}) =>
    handler.postMessage(JSON.stringify({ cmd, args })).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      return answer.ok;
    });
  const listen = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = { fn };
    listeners.get(event).add(entry);
    return () => { listeners.get(event)?.delete(entry); };
  };
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    const value = JSON.parse(payload);
    for (const { fn } of [...set]) {
      try { fn(value); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__tambletDeliver', { value: deliver });
  Object.defineProperty(window, 'tambletShell', {
    value: Object.freeze({ invoke, listen }), enumerable: true,
  });
})();
)JS";

// Nothing here deletes it, so the raw pointers held by the signal handler and by queued events
// outlive the view; they test `view` instead.
struct BridgeState {
  WebKitWebView* view = nullptr;  // weak: cleared when the view goes away
  std::string origin;
  Dispatcher dispatch;
};

// The one bridge of the process; events find their view through it.
std::mutex g_mutex;
BridgeState* g_bridge = nullptr;

// Yields `{"ok":3}` or `{"error":"..."}`, the two shapes `invoke` tells apart. The replace handler
// turns invalid UTF-8 into U+FFFD, where the default one would throw.
std::string reply_text(const Outcome& outcome) {
  json answer = json::object();
  if (outcome.is_ok()) answer["ok"] = *outcome.value;
  else answer["error"] = outcome.error;
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const Outcome& outcome) {
  GObjectPtr<JSCValue> value(jsc_value_new_string(context, reply_text(outcome).c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
  std::atomic<bool> answered{false};
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<BridgeState*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // The handler is not told who sent the message: only the page we serve may command us.
  const gchar* uri = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  if (!uri || !is_app_uri(uri, state->origin)) {
    send_reply(reply, context, Outcome::fail("commands are only answered for the app's own page"));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    send_reply(reply, context, Outcome::fail("command message must be a string"));
    return TRUE;
  }
  GCharPtr raw(jsc_value_to_string(message));
  auto parsed = parse_invocation(raw.get());
  if (auto* err = std::get_if<std::string>(&parsed)) {
    send_reply(reply, context, Outcome::fail(*err));
    return TRUE;
  }
  auto& inv = std::get<Invocation>(parsed);

  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = ref(context);
  // Copies of this callback share one PendingReply, and the atomic exchange lets the first answer
  // through and drops later ones, even when two threads race.
  Answer answer = [pending](Outcome outcome) {
    if (pending->answered.exchange(true)) return;
    // Replies go back on the UI thread only.
    post_to_ui([pending, outcome = std::move(outcome)] {
      send_reply(pending->reply, pending->context.get(), outcome);
    });
  };
  if (!state->dispatch(inv.cmd, inv.args, answer)) answer(Outcome::fail(unknown_command_error(inv.cmd)));
  return TRUE;
}

}  // namespace

const char* bridge_script() { return kBridgeScript; }

bool is_app_uri(std::string_view uri, std::string_view origin) {
  return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin &&
         uri[origin.size()] == '/';
}

void attach_bridge(WebKitWebView* view, std::string origin, Dispatcher dispatch) {
  auto* state = new BridgeState{view, std::move(origin), std::move(dispatch)};
  {
    std::lock_guard lock(g_mutex);
    g_bridge = state;
  }
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state->view));

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string allow = state->origin + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Connected before the handler name is registered, so no message can arrive without a receiver.
  g_signal_connect(content, "script-message-with-reply-received::tamblet", G_CALLBACK(on_message),
                   state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
}

std::optional<std::string> emit_event(const std::string& event, const json& payload) {
  {
    // The lock ends with this block because post_to_ui can run its function at once when called on
    // the UI thread, and that function takes g_mutex again. A success result means the event was
    // handed over, not that the page received it.
    std::lock_guard lock(g_mutex);
    if (!g_bridge) return std::string("the window is not open");
  }
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  post_to_ui([event, text = std::move(text)] {
    BridgeState* state;
    {
      std::lock_guard lock(g_mutex);
      state = g_bridge;
    }
    if (!state || !state->view) return;
    const gchar* uri = webkit_web_view_get_uri(state->view);
    if (!uri || !is_app_uri(uri, state->origin)) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // Name and payload travel as arguments rather than spliced into the source, so quotes or line
    // breaks in them need no escaping.
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        state->view, "if (window.__tambletDeliver) window.__tambletDeliver(name, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return std::nullopt;
}

}  // namespace tamblet::shell
