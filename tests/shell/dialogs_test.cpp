// Native dialogs, shown for real on a private X server, answered the way a user would.
#include "shell/dialogs.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "shell/gobject.h"

namespace tamblet::shell {
namespace {

// Turns the UI loop until a visible toplevel matches.
template <class W>
W* wait_for_toplevel(std::function<bool(GtkWindow*)> match) {
  // The ten second limit turns a dialog that never appears into a nullptr, which the callers catch
  // with ASSERT_NE instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // The list is taken afresh on each pass because turning the loop can create or destroy
    // windows. The caller owns the list cells but not the windows, hence g_list_free alone.
    GList* all = gtk_window_list_toplevels();
    W* found = nullptr;
    for (GList* l = all; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      // Unmapped windows are skipped, and if several match, the last one wins. The cast is
      // unchecked, so match must itself test that the window really is a W.
      if (gtk_widget_get_mapped(GTK_WIDGET(w)) && match(w)) found = reinterpret_cast<W*>(w);
    }
    g_list_free(all);
    if (found) {
      // Let the dialog finish settling (focus, folder loading) as it would before a user acts.
      for (int i = 0; i < 20; ++i) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(5000);
      }
      return found;
    }
    g_usleep(10000);
  }
  return nullptr;
}

// Buttons carry their index as response id, so walk the ids up from 0.
std::vector<std::string> button_labels(GtkDialog* dialog) {
  std::vector<std::string> labels;
  for (int id = 0;; ++id) {
    // The walk ends at the first id without a button, so a gap would hide later buttons. For
    // "Update" and "Not now", ids 0 and 1 give labels and id 2 gives null, returning two entries
    // in id order.
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, id);
    if (!button) return labels;
    labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
}

// Waits for the worker while still dispatching GTK events, since a bare get() would stop the loop
// that has to deliver the dialog's response. There is no deadline, so send the response before
// calling this.
template <class R>
R finish(std::future<R>& answer) {
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE);
  return answer.get();
}

class Dialogs : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display instead of ending the process, and a fatal failure in
  // SetUp keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
};

TEST_F(Dialogs, MessageBoxFromAWorkerWaitsForTheChosenButton) {
  // The explicit async policy matters: a deferred task would run only on get(), so no box would
  // appear and wait_for would never report ready.
  auto answer = std::async(std::launch::async, [] {
    return message_box({"Update available", "Version 0.2.0 is available.", MessageKind::info,
                        {"Update", "Not now"}});
  });
  auto* box = wait_for_toplevel<GtkMessageDialog>(
      [](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Update available");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), nullptr);
  GtkMessageType type{};
  GCharPtr text, secondary;
  // g_object_get stores newly allocated string copies through plain gchar pointers, so they are
  // received raw and then handed to the GCharPtr owners.
  gchar *t = nullptr, *s = nullptr;
  g_object_get(box, "message-type", &type, "text", &t, "secondary-text", &s, nullptr);
  text.reset(t);
  secondary.reset(s);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  EXPECT_STREQ(text.get(), "Update available");
  EXPECT_STREQ(secondary.get(), "Version 0.2.0 is available.");
  EXPECT_EQ(button_labels(GTK_DIALOG(box)), (std::vector<std::string>{"Update", "Not now"}));
  // The worker must still be waiting: nothing has been chosen yet.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Response 1 is the index of "Not now", and the same number must come back from message_box.
  gtk_dialog_response(GTK_DIALOG(box), 1);
  EXPECT_EQ(finish(answer), 1);
}

TEST_F(Dialogs, ClosingTheBoxAnswersMinusOne) {
  auto answer = std::async(std::launch::async, [] {
    // With an empty button list the box is still expected to offer a single "OK".
    return message_box({"Update failed", "the installer did not finish successfully",
                        MessageKind::error, {}});
  });
  auto* box = wait_for_toplevel<GtkMessageDialog>(
      [](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(button_labels(GTK_DIALOG(box)), std::vector<std::string>{"OK"});
  // GTK sends this response when the window is closed without a button. The expected -1 cannot
  // collide with a button index, as those start at 0.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(finish(answer), -1);
}

TEST_F(Dialogs, MessageBoxOnTheUiThreadKeepsTheLoopTurning) {
  // Answer the box from a timeout: it can only fire if the UI thread's loop keeps running.
  g_timeout_add(
      20,
      [](gpointer) -> gboolean {
        GList* all = gtk_window_list_toplevels();
        bool done = false;
        for (GList* l = all; l; l = l->next)
          if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            // Index 0 is the default "OK", which is why the call below expects 0.
            gtk_dialog_response(GTK_DIALOG(l->data), 0);
            done = true;
          }
        g_list_free(all);
        // An early tick may find no box yet, so the source stays installed and tries again every
        // 20 ms until it has answered one.
        return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      nullptr);
  EXPECT_EQ(message_box({"Tamblet is up to date", "You're on the latest version (0.1.0).",
                         MessageKind::info, {}}),
            0);
}

// A unique directory, deleted with its contents when the test returns, even through a failed
// ASSERT. Declared before the future, it is destroyed after it, and that future's destructor waits
// for the worker first.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    GCharPtr p(g_dir_make_tmp("tamblet-dialogs-XXXXXX", nullptr));
    path = p.get();
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  // The list cells belong to the caller and the filters to the chooser. Names are copied into
  // strings before the cells are freed.
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* l = filters; l; l = l->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
  g_slist_free(filters);
  return names;
}

// The fields are the save flag, the filters as name plus extensions, and the suggested file name.
const FileDialogRequest kOpen{false, {{"Markdown", {"md", "markdown"}}}, ""};

TEST_F(Dialogs, OpenDialogFromAWorkerAnswersTheChosenPath) {
  TempDir dir;
  const auto file = dir.path / "design.md";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // dialog opens.
  std::ofstream(file) << "# T\n";
  auto answer = std::async(std::launch::async, [] { return file_dialog(kOpen); });
  auto* chooser = wait_for_toplevel<GtkFileChooserDialog>(
      [](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
  EXPECT_EQ(filter_names(GTK_FILE_CHOOSER(chooser)), std::vector<std::string>{"Markdown"});
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
  // The chooser loads the folder before the selection takes; Open is refused until then.
  for (int i = 0; i < 1000; ++i) {
    GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
    // The filename is null while nothing is selected, so that is tested first. A thousand rounds
    // of 5 ms cap the wait at roughly five seconds.
    if (chosen && file == chosen.get()) break;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  auto result = finish(answer);
  ASSERT_TRUE(result.path.has_value()) << result.error.value_or("");
  EXPECT_EQ(*result.path, file.string());
  EXPECT_FALSE(result.error.has_value());
}

TEST_F(Dialogs, CancelledDialogAnswersNothing) {
  auto answer = std::async(std::launch::async, [] { return file_dialog(kOpen); });
  auto* chooser = wait_for_toplevel<GtkFileChooserDialog>(
      [](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  auto result = finish(answer);
  // Cancelling is not an error, so both fields stay empty.
  EXPECT_FALSE(result.path.has_value());
  EXPECT_FALSE(result.error.has_value());
}

TEST_F(Dialogs, SaveDialogProposesTheSuggestedName) {
  TempDir dir;
  auto answer = std::async(std::launch::async, [] {
    return file_dialog({true, {{"Markdown", {"md", "markdown"}}}, "birds-brief.md"});
  });
  auto* chooser = wait_for_toplevel<GtkFileChooserDialog>(
      [](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
  ASSERT_NE(chooser, nullptr);
  auto* fc = GTK_FILE_CHOOSER(chooser);
  EXPECT_EQ(gtk_file_chooser_get_action(fc), GTK_FILE_CHOOSER_ACTION_SAVE);
  GCharPtr name(gtk_file_chooser_get_current_name(fc));
  EXPECT_STREQ(name.get(), "birds-brief.md");
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(fc));
  // The new folder is empty, so the overwrite confirmation has nothing to ask about. The answer
  // should join this folder with the name already proposed.
  gtk_file_chooser_set_current_folder(fc, dir.path.c_str());
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  auto result = finish(answer);
  ASSERT_TRUE(result.path.has_value()) << result.error.value_or("");
  EXPECT_EQ(*result.path, (dir.path / "birds-brief.md").string());
}

}  // namespace
}  // namespace tamblet::shell
