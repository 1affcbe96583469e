/*
 * Runs the application and its one main window with the web view. run_application puts a Shell on
 * its stack, publishes it through g_shell and enters the main loop; on_activate then builds the
 * window, creates the view, starts the load and runs the setup hook before showing anything. The
 * signal handlers receive the Shell as user data, while main_view, start_window_drag and
 * show_about reach it through g_shell, which is null before and after the run. Mouse presses on
 * the view are recorded so that a later request can start a window drag.
 */
#include "shell/window.h"

#include <webkit2/webkit2.h>

#include "shell/gobject.h"
#include "shell/opener.h"
#include "shell/scheme.h"

namespace tamblet::shell {

namespace {

// gtk_window_begin_move_drag needs the button, root coordinates and time of a press, but the
// request to drag comes in separately, so the last press is kept here.
struct Press {
  bool held = false;
  guint button = 0;
  gint x_root = 0, y_root = 0;
  guint32 time = 0;
};

struct Shell {
  WindowConfig config;
  ShellHooks hooks;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::optional<std::string> error;
  Press press;
};

// Points to a local of run_application, so it is cleared before that local goes out of scope.
Shell* g_shell = nullptr;

// With the usual XDG defaults and app id `demo` this is `~/.local/share/demo`.
std::string data_dir(const WindowConfig& c) {
  GCharPtr dir(g_build_filename(g_get_user_data_dir(), c.app_id.c_str(), nullptr));
  return dir.get();
}

std::string cache_dir(const WindowConfig& c) {
  GCharPtr dir(g_build_filename(g_get_user_cache_dir(), c.app_id.c_str(), nullptr));
  return dir.get();
}

bool is_web_url(std::string_view uri) {
  return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

// The view never leaves the app's page: web links go to the desktop's browser, when the
// user followed them; anything else is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Returning FALSE leaves the remaining decision type, responses, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  // A new-window request fails this test even for the app's own page, so no second view is opened
  // for it. The gesture test below keeps script from opening browser windows by itself.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      is_app_uri(target, shell->config.origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_web_url(target) && webkit_navigation_action_is_user_gesture(action))
    open_url(std::string(target));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // GDK also sends double- and triple-click events through this signal; they are skipped, as a
  // plain press has come before them.
  if (event->type == GDK_BUTTON_PRESS)
    shell->press = {true, event->button, static_cast<gint>(event->x_root),
                    static_cast<gint>(event->y_root), event->time};
  return FALSE;  // the page still gets the press
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Shell*>(data)->press.held = false;
  return FALSE;
}

// The session is given the existing view, not a new one, which is why create_view marks that view
// as controlled by automation.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

WebKitWebView* create_view(Shell* shell) {
  const std::string data = data_dir(shell->config), cache = cache_dir(shell->config);
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  shell->context = webkit_web_context_new_with_website_data_manager(manager.get());
  register_page_scheme(shell->context, shell->config.scheme.c_str());
  if (shell->config.automation) {
    webkit_web_context_set_automation_allowed(shell->context, TRUE);
    g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), shell->config.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The context, content manager and automation flag are construct-only properties, so they cannot
  // be set on a finished view. The new view has a floating reference, which the window takes over
  // in on_activate.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context, "settings", settings.get(),
      "user-content-manager", content.get(), "is-controlled-by-automation",
      shell->config.automation ? TRUE : FALSE, nullptr));
  // The page sets its own scale; the view's zoom stays at 1 (WebKitGTK binds no zoom keys).
  webkit_web_view_set_zoom_level(view, 1.0);

  attach_bridge(view, shell->config.origin, shell->hooks.dispatch);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), shell);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), shell);
  return view;
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Launching the program again with the same application id activates the first process, which
  // lands here and raises its window.
  if (shell->window) {
    gtk_window_present(shell->window);
    return;
  }
  GtkWidget* window = gtk_application_window_new(app);
  shell->window = GTK_WINDOW(window);
  gtk_window_set_title(shell->window, shell->config.title.c_str());
  gtk_window_set_default_size(shell->window, shell->config.width, shell->config.height);
  gtk_window_set_resizable(shell->window, TRUE);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(shell->window, "main");

  shell->view = create_view(shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  webkit_web_view_load_uri(shell->view, shell->config.start_uri.c_str());

  // The view is stored by now, so setup can use main_view. A failure is parked in `error`, because
  // a signal handler has no return path to run_application.
  if (shell->hooks.setup) {
    if (auto err = shell->hooks.setup(app)) {
      shell->error = std::move(err);
      gtk_widget_destroy(window);
      g_application_quit(G_APPLICATION(app));
      return;
    }
  }
  gtk_widget_show_all(window);
  gtk_window_present(shell->window);
  gtk_widget_grab_focus(GTK_WIDGET(shell->view));
}

}  // namespace

std::optional<std::string> run_application(const WindowConfig& config, ShellHooks hooks) {
  g_set_prgname(config.app_id.c_str());
  g_set_application_name(config.product_name.c_str());
  GObjectPtr<GtkApplication> app(gtk_application_new(config.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  Shell shell;
  shell.config = config;
  shell.hooks = std::move(hooks);
  g_shell = &shell;
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &shell);
  // GApplication sees an argument list with just a program name, so the process's real command
  // line is not parsed by it.
  char* argv[] = {const_cast<char*>(config.app_id.c_str()), nullptr};
  const int status = g_application_run(G_APPLICATION(app.get()), 1, argv);
  g_shell = nullptr;
  // Checked before the status, since quitting from on_activate still ends the loop with status 0.
  if (shell.error) return shell.error;
  if (status != 0) return "the application ended with status " + std::to_string(status);
  return std::nullopt;
}

WebKitWebView* main_view() { return g_shell ? g_shell->view : nullptr; }

std::optional<std::string> start_window_drag() {
  if (!g_shell || !g_shell->window) return std::string("the window is not open");
  const Press& p = g_shell->press;
  // Once the button is up there is no press left for the window manager to follow, so the drag is
  // refused.
  if (!p.held) return std::string("no pointer button is held");
  gtk_window_begin_move_drag(g_shell->window, static_cast<gint>(p.button), p.x_root, p.y_root, p.time);
  return std::nullopt;
}

void show_about() {
  GtkWindow* parent = g_shell ? g_shell->window : nullptr;
  gtk_show_about_dialog(parent, "program-name", g_shell ? g_shell->config.product_name.c_str() : "",
                        "version", g_shell ? g_shell->config.version.c_str() : "", nullptr);
}

}  // namespace tamblet::shell
