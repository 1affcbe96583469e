/*
 * Builds the GMenu model of the menu bar and registers an action per item on the application.
 * install_menu walks the table once: it finds a handler for an entry, adds the action under the
 * entry's id, and appends a menu item that refers to it as `app.<id>`. The menu bar is set after
 * the whole table has been accepted, so an error return leaves it unset, while actions added up to
 * then stay registered.
 */
#include "shell/menubar.h"

#include "shell/gobject.h"

namespace tamblet::shell {

namespace {

void add_action(GtkApplication* app, const std::string& name, std::function<void()> fn) {
  GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
  auto* heap = new std::function<void()>(std::move(fn));
  g_signal_connect_data(
      action.get(), "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
      }),
      heap, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_DEFAULT);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
}

// An empty result makes install_menu report the item as having no action, which also happens when
// `about` or `quit` was left empty. The edit items get a non-empty wrapper, so without an `edit`
// function they appear but do nothing.
std::function<void()> standard_handler(const menu::Entry& e, const StandardActions& s) {
  switch (e.standard) {
    case menu::Standard::about: return s.about;
    case menu::Standard::quit: return s.quit;
    case menu::Standard::undo:
    case menu::Standard::redo:
    case menu::Standard::cut:
    case menu::Standard::copy:
    case menu::Standard::paste:
    case menu::Standard::select_all:
      return [edit = s.edit, which = e.standard] {
        if (edit) edit(which);
      };
    default: return {};
  }
}

}  // namespace

std::optional<std::string> install_menu(GtkApplication* app, const std::vector<menu::Submenu>& bar,
                                        std::function<void(const std::string&)> on_custom,
                                        StandardActions standard) {
  if (!app) return std::string("no application to install the menu into");
  GObjectPtr<GMenu> menubar(g_menu_new());
  for (const auto& sub : bar) {
    GObjectPtr<GMenu> submenu(g_menu_new());
    // Separators in GTK menus are boundaries between sections; empty sections vanish.
    GObjectPtr<GMenu> section(g_menu_new());
    // For A, separator, separator, B the second separator finds an empty section, so the menu gets
    // two sections, not three. The submenu keeps its own reference to a section it was given.
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
      section.reset(g_menu_new());
    };
    for (const auto& e : sub.entries) {
      if (e.kind == menu::Entry::Kind::separator) {
        close_section();
        continue;
      }
      if (!e.on_linux) continue;
      std::function<void()> fn;
      if (e.kind == menu::Entry::Kind::custom) {
        fn = [on_custom, id = e.id] { on_custom(id); };
      } else {
        fn = standard_handler(e, standard);
      }
      if (!fn) return "no action for menu item " + e.label;
      // Also catches an id the application already had as an action; adding it again would
      // silently replace the earlier one.
      if (g_action_map_lookup_action(G_ACTION_MAP(app), e.id.c_str()))
        return "menu item id used twice: " + e.id;
      add_action(app, e.id, std::move(fn));
      const std::string detailed = "app." + e.id;
      g_menu_append(section.get(), e.label.c_str(), detailed.c_str());
      if (!e.accelerator.empty()) {
        std::string accel;
        try {
          accel = menu::gtk_accelerator(e.accelerator);
        } catch (const std::exception& ex) {
          return std::string(ex.what());
        }
        // gtk_accelerator_parse reports failure by setting the key to 0.
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        if (key == 0) return "bad accelerator " + e.accelerator + " for " + e.label;
        const gchar* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
      }
    }
    // The last section has no separator after it to close it.
    close_section();
    g_menu_append_submenu(menubar.get(), sub.label.c_str(), G_MENU_MODEL(submenu.get()));
  }
  gtk_application_set_menubar(app, G_MENU_MODEL(menubar.get()));
  return std::nullopt;
}

}  // namespace tamblet::shell
