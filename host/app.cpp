/*
 * Checks for a display, builds the command table and hands the shell a window configuration, a
 * setup step and a dispatcher. Named commands reach the dispatcher, which runs each on the calling
 * thread or on the worker pool and passes its outcome to the answer callback. Custom menu choices
 * go the other way, as "menu" events carrying the item's id. A start-up failure becomes one line
 * on standard error and exit status 101.
 */
#include "app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "commands.h"
#include "config.h"
#include "menu.h"
#include "shell/bridge.h"
#include "shell/dialogs.h"
#include "shell/menubar.h"
#include "shell/opener.h"
#include "shell/window.h"
#include "shell/worker_pool.h"

namespace tamblet {

namespace {

constexpr int kStartupFailure = 101;

int fail_startup(const std::string& why) {
  std::fprintf(stderr, "error while running Tamblet: %s\n", why.c_str());
  return kStartupFailure;
}

// Null for a standard item that is not an edit; edit_page then does nothing.
const char* editing_command(menu::Standard which) {
  switch (which) {
    case menu::Standard::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case menu::Standard::redo: return WEBKIT_EDITING_COMMAND_REDO;
    case menu::Standard::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case menu::Standard::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case menu::Standard::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case menu::Standard::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

// The menu accelerators win over the focused field, so the Edit items pass the edit on.
void edit_page(menu::Standard which) {
  WebKitWebView* view = shell::main_view();
  if (const char* cmd = editing_command(which); view && cmd)
    webkit_web_view_execute_editing_command(view, cmd);
}

std::optional<std::string> setup(GtkApplication* app) {
  shell::StandardActions standard{
      shell::show_about,
      [app] { g_application_quit(G_APPLICATION(app)); },
      edit_page,
  };
  // The page decides what every custom item does; the host only says which was chosen.
  auto on_menu = [](const std::string& id) { shell::emit_event("menu", id); };
  return shell::install_menu(app, menu::menu_bar(), on_menu, standard);
}

// Commands the shell offers besides the program's own: the URL opener.
Outcome open_url_command(const json& args) {
  // A missing or mistyped `url` throws here, before the opener is called.
  const auto url = field<std::string>(args, "url");
  if (auto err = shell::open_url(url)) return Outcome::fail(*err);
  return Outcome::ok();
}

// A variable set to the empty string counts as unset: DISPLAY="" with WAYLAND_DISPLAY="wayland-0"
// still passes, through the second test.
bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

}  // namespace

int run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  if (!has_display()) return fail_startup("no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)");
  // The checking variant returns false where gtk_init would end the process itself, so the failure
  // can be reported with our own status.
  if (!gtk_init_check(nullptr, nullptr)) return fail_startup("cannot open the display");

  AppHooks hooks;
  hooks.services = {shell::emit_event, shell::message_box, shell::file_dialog};
  hooks.start_drag = shell::start_window_drag;
  // Static because queued jobs keep a pointer into this table, and may still be running after this
  // function has returned.
  static const CommandTable table = build_command_table(hooks);
  static const Command open_url{"open_url", RunOn::ui_thread, open_url_command};
  // Lives as long as the process: a worker may still wait on a dialog when the loop ends.
  static auto* workers = new shell::WorkerPool(std::max(2u, std::thread::hardware_concurrency() / 2));

  shell::Dispatcher dispatch = [](const std::string& name, const json& args, shell::Answer answer) {
    const Command* cmd = find_command(table, name);
    // The table is searched first, so an entry there with the same name would win over the shell's
    // own.
    if (!cmd && name == open_url.name) cmd = &open_url;
    if (!cmd) return false;
    // A worker job copies the arguments and the answer callback, since the dispatcher returns
    // before the job runs; its answer is called on the worker's thread. Any other command has
    // answered by the time the dispatcher returns.
    if (cmd->run_on == RunOn::worker)
      workers->submit([cmd, args, answer] { answer(run_command(*cmd, args)); });
    else
      answer(run_command(*cmd, args));
    // True means the name was known, not that the command succeeded. For an unknown name, false is
    // returned and the answer is never called.
    return true;
  };

  shell::WindowConfig config{
      config::kAppId,     config::kProductName, config::kVersion,     config::kProductName,
      config::kWindowWidth, config::kWindowHeight, config::kScheme,    config::kOrigin,
      config::kStartPage, automation,
  };
  if (auto err = shell::run_application(config, {setup, dispatch})) return fail_startup(*err);
  return 0;
}

}  // namespace tamblet
