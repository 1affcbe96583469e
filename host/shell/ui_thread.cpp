#include "shell/ui_thread.h"

#include <thread>

namespace tamblet::shell {

void post_to_ui(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {
// GTK runs on the process's main thread, the one that initialises statics.
const std::thread::id g_ui_thread = std::this_thread::get_id();
}  // namespace

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

}  // namespace tamblet::shell
