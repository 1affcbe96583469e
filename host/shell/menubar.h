// Turns the menu table into the application's GTK menu bar and actions.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "menu.h"

namespace tamblet::shell {

struct StandardActions {
  std::function<void()> about;
  std::function<void()> quit;
  // Undo, Redo, Cut, Copy, Paste and Select All act on the page's focused field.
  std::function<void(menu::Standard)> edit;
};

// Installs the menu bar as the application's menu and an action per item; custom items call
// `on_custom` with their id. Returns an error text when something cannot be built.
std::optional<std::string> install_menu(GtkApplication* app, const std::vector<menu::Submenu>& bar,
                                        std::function<void(const std::string&)> on_custom,
                                        StandardActions standard);

}  // namespace tamblet::shell
