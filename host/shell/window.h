// The application and its one window: a web view showing the embedded page.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/bridge.h"

namespace tamblet::shell {

struct WindowConfig {
  std::string app_id;
  std::string product_name;
  std::string version;
  std::string title;
  int width = 800;
  int height = 600;
  std::string scheme;      // "tamblet"
  std::string origin;      // "tamblet://localhost"
  std::string start_uri;   // origin + "/index.html"
  bool automation = false; // accept a WebDriver session (tests)
};

struct ShellHooks {
  // Runs once after the window exists and before the event loop; an error ends start-up.
  std::function<std::optional<std::string>(GtkApplication*)> setup;
  Dispatcher dispatch;
};

// Runs the application until it quits. Returns an error text when start-up failed.
std::optional<std::string> run_application(const WindowConfig& config, ShellHooks hooks);

// The window's web view, for the standard Edit items; null before start-up.
WebKitWebView* main_view();

// Begins a native move-drag of the main window from the last pointer press on the page.
std::optional<std::string> start_window_drag();

// Shows the standard About box.
void show_about();

}  // namespace tamblet::shell
