// The native menu bar as data: the shell turns it into GTK menus and actions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamblet::menu {

// Items the platform predefines, with their own label, accelerator and action.
enum class Standard {
  about, services, hide, hide_others, show_all, quit,
  undo, redo, cut, copy, paste, select_all,
};

struct Entry {
  enum class Kind { custom, standard, separator } kind;
  std::string id;           // custom items: the id sent to the page; standard: its action name
  std::string label;
  std::string accelerator;  // menu notation, "Shift+CmdOrCtrl+S"; empty for none
  Standard standard = Standard::about;
  bool on_linux = true;     // Services, Hide, Hide Others and Show All have no Linux meaning
};

struct Submenu {
  std::string label;
  std::vector<Entry> entries;
};

// The eight custom items in their table order.
std::vector<Entry> custom_items();

// The four submenus, left to right, each with its entries top to bottom.
std::vector<Submenu> menu_bar();

// "Shift+CmdOrCtrl+S" → "<Shift><Control>s"; empty stays empty.
std::string gtk_accelerator(std::string_view notation);

}  // namespace tamblet::menu
