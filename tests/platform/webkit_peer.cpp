// The start-up peer: the least GTK + WebKitGTK program that shows a page.
// One window loads the URI given on the command line; at the first
// WEBKIT_LOAD_FINISHED it prints the time since the process started and
// since main() began, the CLOCK_MONOTONIC time of the event (the clock a
// test's time.monotonic() reads), and its memory, then exits.
//
// A site copied to disk works from file:// as it does when served: pages may
// read the files beside them, so module scripts (fetched in CORS mode, which
// a file:// origin otherwise fails) run. Page console messages go to
// standard output. WEBKIT_PEER_PROBE, a JavaScript expression, is evaluated
// once the page has loaded and its value printed as "PROBE <value>", so a
// caller can check that the page's styles and scripts really ran.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const auto kMainStart = std::chrono::steady_clock::now();

// Milliseconds since the kernel started this process (/proc/self/stat field 22).
double ms_since_exec() {
  std::ifstream stat("/proc/self/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start_s) * 1000.0;
}

long vm_hwm_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void finish() {
  if (!g_getenv("WEBKIT_PEER_STAY")) gtk_main_quit();
}

void on_probe_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    std::printf("PROBE %s\n", text);
    g_free(text);
    g_object_unref(value);
  } else {
    std::printf("PROBE failed: %s\n", error ? error->message : "no value");
    if (error) g_error_free(error);
  }
  std::fflush(stdout);
  finish();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto now = std::chrono::steady_clock::now();
  const double main_ms = std::chrono::duration<double, std::milli>(now - kMainStart).count();
  const double monotonic_ms = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
  std::printf("LOADED exec_ms=%.0f main_ms=%.0f monotonic_ms=%.3f ui_hwm_kb=%ld pid=%d\n", ms_since_exec(), main_ms,
              monotonic_ms, vm_hwm_kb(), static_cast<int>(getpid()));
  std::fflush(stdout);
  const char* probe = g_getenv("WEBKIT_PEER_PROBE");
  if (!probe || !*probe) {
    finish();
    return;
  }
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  webkit_web_view_evaluate_javascript(view, probe, -1, nullptr, nullptr, nullptr, on_probe_done, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webkit_peer URI\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
