/*
 * Builds and drives one top-level GTK window holding a WebKit web view. open() builds the widget
 * tree, installs the menu, sizes the window, connects the signals, shows it and starts loading the
 * settings' URL. The signal handlers run on the main thread. They turn GTK and WebKit events into
 * window events, navigation decisions, confirm dialogs and reloads after a crash, and report them
 * to the application's observer. on_destroy clears the raw widget pointers, and the later methods
 * check window_ or web_view_ first, so calls after destruction do nothing. The methods marked for
 * any thread post their work to the main thread and hold a shared_ptr to the window while it runs.
 */
#include "platform/gtk/app_window.h"

#include <cstdio>
#include <utility>

#include "platform/gtk/body_safety_script.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/message_box.h"

namespace tovaren::platform::gtk {
namespace {

// Channels are printed as integers and alpha as a fraction: r=255, g=128, b=0, a=128 gives
// "rgba(255,128,0,0.502)". With every channel at most 255, the longest text is
// "rgba(255,255,255,1.000)", 23 characters, which fits in the 32-byte buffer.
std::string css_colour(const Rgba& c) {
  char text[32];
  std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
  return text;
}

// The provider styles only this one widget, at application priority. The style context takes its
// own reference, so the GObjectPtr may drop its reference on return. A CSS parse error is not
// reported, because no GError is passed.
void add_css(GtkWidget* widget, const std::string& css) {
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void add_user_script(WebKitUserContentManager* manager, const std::string& source,
                     WebKitUserContentInjectedFrames frames) {
  // Injected at document start, so the script runs before any script of the page. The manager
  // keeps its own reference, so the local one is dropped at once.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// A page that keeps killing its web process is not loaded again and again.
constexpr int kReloadsAfterCrashPerMinute = 3;

// Lets a shared_ptr hold a WebKit script dialog reference and give it back when the last copy of
// the answer callback is gone.
struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* d) const { webkit_script_dialog_unref(d); }
};

}  // namespace

AppWindow::AppWindow(GtkApp& app, WindowSettings settings)
    : app_(app), main_thread_(app.main_thread()), label_(settings.label), settings_(std::move(settings)) {}

// open() must run on the main thread and fails only when the application has no web context. The
// steps run in order: build, install the menu, size from the bars that now exist, connect the
// signals, show, then load.
Result<std::shared_ptr<AppWindow>> AppWindow::open(GtkApp& app, WindowSettings settings, const Menu* menu) {
  assert_main_thread();
  if (app.web_context() == nullptr) return Result<std::shared_ptr<AppWindow>>::failure("no web context");
  auto window = std::make_shared<AppWindow>(app, std::move(settings));
  window->build();
  window->install_menu(menu);

  // The settings give the content size: add what sits above the web view.
  int extra = 0;
  // The settings size is the content size. With height 600, a header bar of natural height 46 and
  // a menu bar of 28, the default height becomes 674, so the web view keeps about 600.
  if (GtkWidget* bar = gtk_window_get_titlebar(window->gtk_window())) {
    int natural = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &natural);
    extra += natural;
  }
  if (window->menu_bar_) {
    int natural = 0;
    gtk_widget_get_preferred_height(window->menu_bar_, nullptr, &natural);
    extra += natural;
  }
  gtk_window_set_default_size(window->gtk_window(), window->settings_.width, window->settings_.height + extra);

  window->connect_signals();
  // The draw handler is connected before show_all, so the first paint is caught.
  if (window->settings_.title_bar_transparent) window->show_window_buttons_after_first_paint();
  gtk_widget_show_all(window->window_);
  gtk_widget_grab_focus(GTK_WIDGET(window->web_view_));
  webkit_web_view_load_uri(window->web_view_, window->settings_.url.c_str());
  return window;
}

void AppWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());

  // The web view takes its own reference to this per-window content manager, and the local
  // reference is dropped when the function returns.
  GObjectPtr<WebKitUserContentManager> scripts(webkit_user_content_manager_new());
  // The safety script first, in every frame; the window's own script stays byte for byte.
  add_user_script(scripts.get(), std::string(body_safety_script()), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  if (!settings_.start_script.empty()) {
    add_user_script(scripts.get(), settings_.start_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }
  // Made with g_object_new so that the application's shared web context and this window's script
  // manager are both given at construction.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                           "user-content-manager", scripts.get(), nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
  if (app_.software_drawing()) {
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (app_.observer().console_to_stdout()) webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, TRUE);

  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The web view is packed at the end, so a menu bar that install_menu packs at the start later
  // still sits above it.
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  // Only positive minimums are applied. -1 leaves that side to the web view's natural size, so
  // min_width 400 with min_height 0 asks for 400 x -1.
  if (settings_.min_width > 0 || settings_.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(web_view_), settings_.min_width > 0 ? settings_.min_width : -1,
                                settings_.min_height > 0 ? settings_.min_height : -1);
  }
  // The title bar must exist before apply_background, which styles a title bar only if one is
  // present.
  if (settings_.title_bar_transparent) build_title_bar();
  apply_background();
}

void AppWindow::build_title_bar() {
  GtkWidget* bar = gtk_header_bar_new();
  // The window buttons come after the first paint
  // (show_window_buttons_after_first_paint): realising them and loading their
  // icons was most of show_all's work, on the main thread, before the window
  // could paint and WebKit could start the page. The bar keeps its height
  // without them.
  // An empty custom title: the window keeps its title for the desktop, the bar draws none.
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), settings_.title.c_str());  // GTK copies it to the window
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "tovaren-title-bar");
  gtk_window_set_titlebar(GTK_WINDOW(window_), bar);
}

void AppWindow::show_window_buttons_after_first_paint() {
  // Connected after the window's own handlers, so it runs once the frame has been drawn.
  g_signal_connect_after(window_, "draw", G_CALLBACK(on_first_draw), this);
}

gboolean AppWindow::on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // The handler disconnects itself, so only the first draw schedules the close button.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_draw), data);
  // Idle priority: the frame just drawn reaches the screen first.
  auto weak = std::make_unique<std::weak_ptr<AppWindow>>(self->weak_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto window = static_cast<std::weak_ptr<AppWindow>*>(p)->lock();
        if (window && window->window_) {
          if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window->window_)); bar && GTK_IS_HEADER_BAR(bar)) {
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
          }
        }
        return G_SOURCE_REMOVE;
      },
      weak.release(), [](gpointer p) { std::unique_ptr<std::weak_ptr<AppWindow>> owned(static_cast<std::weak_ptr<AppWindow>*>(p)); });
  // FALSE lets any other draw handlers go on.
  return FALSE;
}

void AppWindow::apply_background() {
  const Rgba& c = settings_.background;
  // GdkRGBA takes fractions from 0 to 1: 128 becomes about 0.502. The same colour then goes to the
  // window and the header bar as CSS.
  GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(web_view_, &colour);
  const std::string value = css_colour(c);
  add_css(window_, "window { background-color: " + value + "; }");
  if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window_))) {
    add_css(bar, "headerbar { background: " + value + "; border: none; box-shadow: none; }");
  }
}

// Called by open() and again by each GtkApp::set_menu. The old bar and accelerator group are
// removed first, so repeated calls never stack bars or shortcuts. A null menu, or one with no
// submenus, leaves the window without a bar.
void AppWindow::install_menu(const Menu* menu) {
  assert_main_thread();
  if (!window_) return;
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  if (accel_group_) {
    gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_group_);
    g_object_unref(accel_group_);
    accel_group_ = nullptr;
  }
  if (!menu || menu->submenus.empty()) return;
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
  MenuActions actions;
  actions.predefined = [this](PredefinedKind kind) { run_predefined(kind); };
  actions.own = [this](const std::string& id) { app_.menu_activated(id); };
  menu_bar_ = build_menu_bar(*menu, accel_group_, actions);
  if (settings_.title_bar_transparent) add_css(menu_bar_, "menubar { background: " + css_colour(settings_.background) + "; }");
  // Packed at the start of the box, above the web view, which was packed at the end.
  gtk_box_pack_start(GTK_BOX(layout_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

void AppWindow::run_predefined(PredefinedKind kind) {
  assert_main_thread();
  if (!window_) return;
  ShellCall call(app_.observer(), "menu");
  GtkWindow* window = GTK_WINDOW(window_);
  switch (kind) {
    case PredefinedKind::About: app_.show_about(window); break;
    case PredefinedKind::Quit: app_.quit(0); break;
    case PredefinedKind::Undo: webkit_web_view_execute_editing_command(web_view_, WEBKIT_EDITING_COMMAND_UNDO); break;
    case PredefinedKind::Redo: webkit_web_view_execute_editing_command(web_view_, WEBKIT_EDITING_COMMAND_REDO); break;
    case PredefinedKind::Cut: webkit_web_view_execute_editing_command(web_view_, WEBKIT_EDITING_COMMAND_CUT); break;
    case PredefinedKind::Copy: webkit_web_view_execute_editing_command(web_view_, WEBKIT_EDITING_COMMAND_COPY); break;
    case PredefinedKind::Paste: webkit_web_view_execute_editing_command(web_view_, WEBKIT_EDITING_COMMAND_PASTE); break;
    case PredefinedKind::SelectAll:
      webkit_web_view_execute_editing_command(web_view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedKind::Fullscreen:
      // fullscreen_ follows the window-state events the window manager sends, so the toggle goes
      // by the real state rather than by the last request.
      if (fullscreen_) gtk_window_unfullscreen(window); else gtk_window_fullscreen(window);
      break;
    case PredefinedKind::Minimize:
    // Hide has no separate meaning here and minimises like Minimize.
    case PredefinedKind::Hide: gtk_window_iconify(window); break;
    case PredefinedKind::Maximize:
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window); else gtk_window_maximize(window);
      break;
    // close() goes through delete-event as the user's close button does, so CloseRequested is sent
    // before the window is destroyed.
    case PredefinedKind::CloseWindow: close(); break;
    case PredefinedKind::Services:
    case PredefinedKind::HideOthers:
    case PredefinedKind::ShowAll: break;  // not shown on Linux
  }
}

void AppWindow::present(const std::string& startup_id) {
  assert_main_thread();
  if (!window_) return;
  // The launcher's id carries the time of the user's action: with it the
  // window manager lets the window take focus from the one the user left.
  if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window_), startup_id.c_str());
  gtk_window_present(GTK_WINDOW(window_));
}

void AppWindow::close() {
  assert_main_thread();
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

// Unlike close(), this sends no delete-event and so no CloseRequested; on_destroy still runs.
void AppWindow::destroy() {
  assert_main_thread();
  if (window_) gtk_widget_destroy(window_);
}

void AppWindow::connect_signals() {
  // Every handler receives this as a raw pointer. on_destroy disconnects them all by that pointer,
  // so none runs once the widgets are gone.
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

void AppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only a finished load is reported; the started, redirected and committed stages are ignored. A
  // null URI is reported as empty.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<AppWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  self->app_.observer().page_loaded(self->label_, uri ? uri : "");
}

// Without its web process the page is dead (it never paints again and
// ignores every click) while the window looks alive: load it anew, as a
// browser tab does after a crash or the out-of-memory killer.
void AppWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // A termination asked for through the API is not answered with a reload.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  // The minute starts at the first crash after the previous minute ran out. With crashes at 0, 10
  // and 20 s, the page reloads three times. A fourth crash at 30 s makes the count 4 > 3, and the
  // page stays dead. A crash at 61 s starts a new count of 1.
  if (now - self->reloads_since_ > 60 * G_USEC_PER_SEC) {
    self->reloads_since_ = now;
    self->reloads_ = 0;
  }
  if (++self->reloads_ > kReloadsAfterCrashPerMinute) return;
  webkit_web_view_reload(view);
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Only navigation and new-window actions go to the hook. Other decisions, such as whether to
  // show a response, keep WebKit's default because the handler returns FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = uri ? uri : "";
  // Without a hook every navigation is allowed, and it is still reported to the observer.
  bool allowed = true;
  ShellCall call(self->app_.observer(), "navigation");
  if (self->settings_.navigation_hook) {
    try {
      allowed = self->settings_.navigation_hook(url);
    } catch (...) {
      allowed = false;  // a hook that cannot decide lets nothing through
    }
  }
  self->app_.observer().navigation_decided(self->label_, url, allowed);
  if (allowed) return FALSE;  // WebKit goes on as it would
  // Ignoring the decision and returning TRUE stops the navigation. Returning FALSE above leaves
  // WebKit to go on as it would.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean AppWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Only confirm dialogs are handled here. Alert, prompt and before-unload dialogs return FALSE
  // and keep WebKit's own handling.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const char* message = webkit_script_dialog_get_message(dialog);
  DialogShown shown{DialogKind::Confirm, self->settings_.title, message ? message : "", {"OK", "Cancel"}, false, {}};
  Observer& observer = self->app_.observer();
  // When the observer supplies a scripted answer, the dialog is answered at once and nothing is
  // shown.
  if (auto scripted = observer.scripted_answer()) {
    webkit_script_dialog_confirm_set_confirmed(dialog, *scripted);
    shown.answer = *scripted;
    shown.how = AnswerSource::Script;
    observer.dialog_answered(shown);
    return TRUE;
  }
  // Answered later: the page's script waits until the dialog is closed.
  std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog), ScriptDialogUnref{});
  MessageBoxOptions options;
  options.parent = GTK_WINDOW(self->window_);
  options.timeout = observer.dialog_timeout();
  // The callback captures the observer by reference, so the observer must outlive the message box.
  show_message_box(shown, options, [held, shown, &observer](bool answer, AnswerSource how) mutable {
    ShellCall call(observer, "dialog answer");
    webkit_script_dialog_confirm_set_confirmed(held.get(), answer);
    webkit_script_dialog_close(held.get());
    shown.answer = answer;
    shown.how = how;
    observer.dialog_answered(shown);
  });
  return TRUE;
}

gboolean AppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->app_.window_event(self->label_, WindowEvent::Focused);
  return FALSE;
}

gboolean AppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->app_.window_event(self->label_, WindowEvent::Unfocused);
  return FALSE;
}

gboolean AppWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  const GdkEventConfigure& c = event->configure;
  // Resized and Moved are each sent only when their own pair changed. A move alone sends only
  // Moved, and a repeated configure with the same geometry sends nothing.
  if (c.width != self->last_width_ || c.height != self->last_height_) {
    self->last_width_ = c.width;
    self->last_height_ = c.height;
    self->app_.window_event(self->label_, WindowEvent::Resized);
  }
  if (c.x != self->last_x_ || c.y != self->last_y_) {
    self->last_x_ = c.x;
    self->last_y_ = c.y;
    self->app_.window_event(self->label_, WindowEvent::Moved);
  }
  return FALSE;
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->app_.window_event(self->label_, WindowEvent::CloseRequested);
  return FALSE;  // the window closes
}

gboolean AppWindow::on_window_state(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Kept for the Fullscreen menu entry, which toggles from this flag.
  self->fullscreen_ = (event->window_state.new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // window_destroyed may drop the application's last shared_ptr to this window, so a local one
  // keeps it alive until the function returns.
  auto keep = self->shared_from_this();  // the application drops its handle below
  g_signal_handlers_disconnect_by_data(self->web_view_, self);
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->accel_group_) {
    // Drops the reference taken by gtk_accel_group_new; the window that used the group is being
    // destroyed.
    g_object_unref(self->accel_group_);
    self->accel_group_ = nullptr;
  }
  self->window_ = nullptr;
  self->layout_ = nullptr;
  self->menu_bar_ = nullptr;
  self->web_view_ = nullptr;
  // Destroyed is sent before the application forgets the label.
  self->app_.window_event(self->label_, WindowEvent::Destroyed);
  self->app_.window_destroyed(self->label_);
}

// ---- from any thread

bool AppWindow::navigate(const std::string& url) {
  // call blocks until the main thread has run the task. An empty result (the loop is no longer
  // running) and a destroyed window both give false.
  auto done = main_thread_->call<bool>([self = shared_from_this(), url] {
    if (!self->web_view_) return false;
    webkit_web_view_load_uri(self->web_view_, url.c_str());
    return true;
  });
  return done.value_or(false);
}

std::optional<std::string> AppWindow::current_url() {
  auto url = main_thread_->call<std::optional<std::string>>([self = shared_from_this()]() -> std::optional<std::string> {
    if (!self->web_view_) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(self->web_view_);
    if (!uri) return std::nullopt;
    return std::string(uri);
  });
  // Empty when the loop has ended, the window is gone, or the view has no URI yet.
  return url ? *url : std::nullopt;
}

void AppWindow::evaluate_script(const std::string& script) {
  // run posts the script and returns without waiting. No result or error comes back, and nothing
  // happens if the window has been destroyed by then.
  main_thread_->run([self = shared_from_this(), script] {
    if (!self->web_view_) return;
    webkit_web_view_evaluate_javascript(self->web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace tovaren::platform::gtk
