// Getting work onto the UI thread, and waiting there for answers from other threads.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>

namespace tamblet::shell {

// Queues fn to run on the UI thread (the default main context); returns at once.
void post_to_ui(std::function<void()> fn);

bool on_ui_thread();

// Starts an asynchronous UI operation and waits for its answer. `start` runs on the UI
// thread and must call `done` exactly once, now or later. A worker thread blocks on the
// answer; the UI thread itself keeps the event loop turning until it arrives, so it never
// waits on anything that needs it.
template <class R>
R wait_for_ui(std::function<void(std::function<void(R)> done)> start) {
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto done = [promise](R value) { promise->set_value(std::move(value)); };
  if (on_ui_thread()) {
    start(done);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, TRUE);
  } else {
    post_to_ui([start, done] { start(done); });
  }
  return future.get();
}

}  // namespace tamblet::shell
