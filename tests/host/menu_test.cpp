/*
 * Compares the menu tables with expected tables written out by hand: first the custom items alone,
 * then the whole bar with its order and separators, then the flags and accelerators of standard
 * items, and last the translation of accelerator text into GTK's form. Adding, renaming or moving
 * a menu entry therefore means changing the tables here too.
 */
#include "menu.h"

#include <gtest/gtest.h>

namespace tamblet::menu {
namespace {

TEST(Menu, CustomItemsHaveTheirIdsLabelsAndAccelerators) {
  const struct {
    const char* id;
    const char* label;
    const char* accel;
  } expected[] = {
      {"new", "New", "CmdOrCtrl+N"},
      {"open", "Open\u2026", "CmdOrCtrl+O"},
      {"save", "Save", "CmdOrCtrl+S"},
      {"save_as", "Save As\u2026", "Shift+CmdOrCtrl+S"},
      {"export_brief", "Export Brief\u2026", ""},
      {"docs", "Documentation", ""},
      {"load_example", "Load Welcome Example", ""},
      {"check_update", "Check for Updates\u2026", ""},
  };
  const auto items = custom_items();
  // The sizes must match before the loop starts, because it reads the expected table at the same
  // index and would run past its end if there were more items.
  ASSERT_EQ(items.size(), std::size(expected));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].kind, Entry::Kind::custom);
    EXPECT_EQ(items[i].id, expected[i].id);
    EXPECT_EQ(items[i].label, expected[i].label);
    EXPECT_EQ(items[i].accelerator, expected[i].accel) << items[i].id;
    EXPECT_EQ(items[i].label.find("..."), std::string::npos) << "three dots instead of an ellipsis";
  }
}

// Flattens a submenu as "id" for items and "-" for separators.
std::vector<std::string> shape(const Submenu& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) out.push_back(e.kind == Entry::Kind::separator ? "-" : e.id);
  return out;
}

TEST(Menu, SubmenusHoldTheirEntriesInOrder) {
  const auto bar = menu_bar();
  // An ASSERT rather than an EXPECT, since the lines below index up to bar[3].
  ASSERT_EQ(bar.size(), 4u);
  using V = std::vector<std::string>;
  EXPECT_EQ(bar[0].label, "Tamblet");
  EXPECT_EQ(shape(bar[0]),
            (V{"about", "-", "services", "-", "hide", "hide_others", "show_all", "-", "quit"}));
  EXPECT_EQ(bar[1].label, "File");
  EXPECT_EQ(shape(bar[1]), (V{"new", "-", "open", "save", "save_as", "-", "export_brief"}));
  EXPECT_EQ(bar[2].label, "Edit");
  EXPECT_EQ(shape(bar[2]), (V{"undo", "redo", "-", "cut", "copy", "paste", "select_all"}));
  EXPECT_EQ(bar[3].label, "Help");
  EXPECT_EQ(shape(bar[3]), (V{"check_update", "-", "docs", "load_example"}));
}

TEST(Menu, StandardItemsAndWhatLinuxLeavesOut) {
  for (const auto& sub : menu_bar()) {
    for (const auto& e : sub.entries) {
      if (e.kind != Entry::Kind::standard) continue;
      // Both directions are tested: these four must be off on Linux, and any other standard item
      // must be on.
      const bool mac_only = e.standard == Standard::services || e.standard == Standard::hide ||
                            e.standard == Standard::hide_others || e.standard == Standard::show_all;
      EXPECT_EQ(e.on_linux, !mac_only) << e.id;
    }
  }
  // The entries are copied out, so they stay valid after the returned bar is gone.
  const auto edit = menu_bar()[2].entries;
  EXPECT_EQ(edit[0].accelerator, "CmdOrCtrl+Z");
  EXPECT_EQ(edit[1].accelerator, "Shift+CmdOrCtrl+Z");
  EXPECT_EQ(edit.back().accelerator, "CmdOrCtrl+A");
}

TEST(Menu, AcceleratorNotationBecomesGtkNotation) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+N", "<Control>n"},
      {"Shift+CmdOrCtrl+S", "<Shift><Control>s"},
      {"Alt+CmdOrCtrl+H", "<Alt><Control>h"},
      {"", ""},
  };
  // Modifiers keep their written order and the key turns to lower case; an item without a shortcut
  // keeps its empty text.
  for (const auto& [in, out] : cases) EXPECT_EQ(gtk_accelerator(in), out) << in;
  // An unknown modifier and a missing key both throw.
  EXPECT_THROW(gtk_accelerator("Hyper+X"), std::invalid_argument);
  EXPECT_THROW(gtk_accelerator("Shift+"), std::invalid_argument);
}

}  // namespace
}  // namespace tamblet::menu
