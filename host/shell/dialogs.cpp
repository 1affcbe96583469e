/*
 * Shows message boxes and file choosers and turns their GTK responses into plain results. The
 * public functions pass a starter to wait_for_ui, which runs it on the UI thread; the starter
 * connects a response handler and returns at once, and the handler later calls `done`, which
 * releases the waiting caller. `done` sits on the heap as the handler's data and is freed by GLib
 * with the closure. It must be called once per dialog, as a second call would set the same promise
 * twice.
 */
#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include "shell/gobject.h"
#include "shell/ui_thread.h"

namespace tamblet::shell {

namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
    case MessageKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

void show_message_box(const MessageBoxRequest& req, std::function<void(int)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(req.kind),
                                             GTK_BUTTONS_NONE, "%s", req.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", req.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), req.title.c_str());
  // Button indexes double as GTK response ids: with Save, Discard, Cancel, pressing Cancel reports
  // 2. An empty list still gets one button, so the box can be answered.
  std::vector<std::string> buttons = req.buttons.empty() ? std::vector<std::string>{"OK"}
                                                         : req.buttons;
  for (size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  // The first button (accept) is the default, as Enter should confirm.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

  auto* heap = new std::function<void(int)>(std::move(done));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto* cb = static_cast<std::function<void(int)>*>(data);
        // Destroying the dialog drops its handlers, but GLib holds a reference to the closure
        // while it runs, so `cb` is still valid below. GTK's own response ids are negative, such
        // as the one for closing the window, and become -1.
        gtk_widget_destroy(GTK_WIDGET(d));
        (*cb)(response >= 0 ? response : -1);
      }),
      heap, [](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
      G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(dialog));
}

void show_file_dialog(const FileDialogRequest& req, std::function<void(FileDialogResult)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, nullptr, req.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  for (const auto& f : req.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without the dot: `png` becomes `*.png`.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  if (req.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!req.suggested_name.empty()) gtk_file_chooser_set_current_name(fc, req.suggested_name.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  // The native dialog must stay referenced until it answers; the response handler owns it.
  auto* heap = new std::function<void(FileDialogResult)>(std::move(done));
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
        GObjectPtr<GtkNativeDialog> owned(d);  // the reference taken at creation ends here
        auto* cb = static_cast<std::function<void(FileDialogResult)>*>(data);
        // On cancel neither path nor error is assigned, unlike a chosen file that has no local
        // path, which reports an error.
        FileDialogResult result;
        if (response == GTK_RESPONSE_ACCEPT) {
          GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d)));
          GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
          if (path) result.path = path.get();
          else result.error = "the chosen file is not a local path";
        }
        (*cb)(std::move(result));
      }),
      heap,
      [](gpointer data, GClosure*) {
        delete static_cast<std::function<void(FileDialogResult)>*>(data);
      },
      G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

int message_box(const MessageBoxRequest& req) {
  return wait_for_ui<int>([req](std::function<void(int)> done) { show_message_box(req, done); });
}

FileDialogResult file_dialog(const FileDialogRequest& req) {
  return wait_for_ui<FileDialogResult>(
      [req](std::function<void(FileDialogResult)> done) { show_file_dialog(req, done); });
}

}  // namespace tamblet::shell
