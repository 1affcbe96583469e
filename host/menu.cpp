/*
 * Builds the menu bar as plain data and translates accelerator notation into GTK's form. The
 * custom entries are defined in one table, and the bar copies them from it by id, so a label or
 * accelerator is changed in one place. Standard entries are written directly into the bar.
 * Accelerators stay in menu notation until gtk_accelerator converts them.
 */
#include "menu.h"

#include <cctype>
#include <stdexcept>

namespace tamblet::menu {

namespace {

Entry custom(std::string id, std::string label, std::string accel = {}) {
  return {Entry::Kind::custom, std::move(id), std::move(label), std::move(accel)};
}

Entry standard(Standard s, std::string action, std::string label, std::string accel = {},
               bool on_linux = true) {
  return {Entry::Kind::standard, std::move(action), std::move(label), std::move(accel), s,
          on_linux};
}

// The standard field keeps its default, Standard::about, here and in custom entries, so check kind
// before reading it.
Entry separator() { return {Entry::Kind::separator, {}, {}, {}}; }

const Entry& item(const std::vector<Entry>& items, std::string_view id) {
  for (const auto& e : items)
    if (e.id == id) return e;
  // An id used in the bar but absent from the table throws while the bar is being built, rather
  // than leaving a gap in the menu.
  throw std::logic_error("no menu item " + std::string(id));
}

}  // namespace

std::vector<Entry> custom_items() {
  return {
      custom("new", "New", "CmdOrCtrl+N"),
      custom("open", "Open\u2026", "CmdOrCtrl+O"),
      custom("save", "Save", "CmdOrCtrl+S"),
      custom("save_as", "Save As\u2026", "Shift+CmdOrCtrl+S"),
      custom("export_brief", "Export Brief\u2026"),
      custom("docs", "Documentation"),
      custom("load_example", "Load Welcome Example"),
      custom("check_update", "Check for Updates\u2026"),
  };
}

std::vector<Submenu> menu_bar() {
  const auto items = custom_items();
  auto c = [&](std::string_view id) { return item(items, id); };
  return {
      {"Tamblet",
       {standard(Standard::about, "about", "About Tamblet"), separator(),
        standard(Standard::services, "services", "Services", {}, false), separator(),
        standard(Standard::hide, "hide", "Hide Tamblet", "CmdOrCtrl+H", false),
        standard(Standard::hide_others, "hide_others", "Hide Others", "Alt+CmdOrCtrl+H", false),
        standard(Standard::show_all, "show_all", "Show All", {}, false), separator(),
        standard(Standard::quit, "quit", "Quit", "CmdOrCtrl+Q")}},
      {"File",
       {c("new"), separator(), c("open"), c("save"), c("save_as"), separator(),
        c("export_brief")}},
      {"Edit",
       {standard(Standard::undo, "undo", "Undo", "CmdOrCtrl+Z"),
        standard(Standard::redo, "redo", "Redo", "Shift+CmdOrCtrl+Z"), separator(),
        standard(Standard::cut, "cut", "Cut", "CmdOrCtrl+X"),
        standard(Standard::copy, "copy", "Copy", "CmdOrCtrl+C"),
        standard(Standard::paste, "paste", "Paste", "CmdOrCtrl+V"),
        standard(Standard::select_all, "select_all", "Select All", "CmdOrCtrl+A")}},
      {"Help", {c("check_update"), separator(), c("docs"), c("load_example")}},
  };
}

std::string gtk_accelerator(std::string_view notation) {
  // For "Shift+CmdOrCtrl+S", the first two parts add "<Shift>" and "<Control>"; "S" has no plus
  // after it, so it is the key. Modifiers keep their written order. A plus sign is only ever a
  // separator and cannot be the key.
  std::string mods, key;
  size_t start = 0;
  while (start <= notation.size()) {
    size_t plus = notation.find('+', start);
    std::string_view part =
        notation.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      key = std::string(part);
      break;
    }
    if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control") mods += "<Control>";
    else if (part == "Shift") mods += "<Shift>";
    else if (part == "Alt") mods += "<Alt>";
    else if (part == "Super" || part == "Cmd") mods += "<Super>";
    else throw std::invalid_argument("unknown accelerator modifier " + std::string(part));
    start = plus + 1;
  }
  // Empty notation gives an empty result, while "Shift+" has a modifier but no key and throws.
  if (key.empty()) return mods.empty() ? std::string() : throw std::invalid_argument("accelerator without key");
  // Only one-character keys are lowered, so "S" becomes "s" but a name such as "F5" keeps its
  // case. The cast matters because std::tolower is undefined for negative values other than EOF.
  if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  return mods + key;
}

}  // namespace tamblet::menu
