// A preloaded library that sees, from outside a program, when its web view
// first finishes loading: it stands in for webkit_web_view_load_uri, hands
// the call on to WebKit, and listens to that view's own "load-changed"
// signal. At the first WEBKIT_LOAD_FINISHED it appends one line to the file
// named by LOAD_PROBE_OUT:
//
//     loaded monotonic_ms=<CLOCK_MONOTONIC ms> ui_hwm_kb=<VmHWM> uri=<URI>
//
// and, before it, at the program's first load request:
//
//     asked monotonic_ms=<CLOCK_MONOTONIC ms>
//
// which parts the time into the program's own start (exec to the request)
// and WebKit's load of the page.
//
// With LOAD_PROBE_EXIT set the process then ends at once (status 0), so that
// a profiler run around it (callgrind) covers exactly exec to load-finished;
// with LOAD_PROBE_EXIT=asked it ends at the first load request instead.
//
// So the shell's release program, which carries no observation code, and
// the WebKitGTK peer are timed at the same event by the same code. The
// library links nothing but the C library and finds GObject's and WebKit's
// functions in the process it is loaded into, so it changes neither the
// libraries the program loads nor their order.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using LoadUri = void (*)(void* view, const char* uri);
using Callback = void (*)();
using ConnectData = unsigned long (*)(void* instance, const char* signal, Callback handler, void* data,
                                      void* destroy, int flags);
using GetUri = const char* (*)(void* view);

constexpr int kLoadFinished = 3;  // WEBKIT_LOAD_FINISHED
bool reported = false;            // main thread only: GTK emits the signal there

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void append_line(const char* line, int n) {
  if (n <= 0) return;
  const char* out = std::getenv("LOAD_PROBE_OUT");
  if (out == nullptr || *out == '\0') out = "/dev/null";
  const int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, static_cast<std::size_t>(n)) < 0) {
    // Nothing to tell: the bench sees no line and says so.
  }
  close(fd);
}

long vm_hwm_kb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kb = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kb;
}

void on_load_changed(void* view, int event, void*) {
  if (event != kLoadFinished || reported) return;
  reported = true;
  const double ms = monotonic_ms();
  auto get_uri = reinterpret_cast<GetUri>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_uri"));
  const char* uri = get_uri != nullptr ? get_uri(view) : nullptr;
  char line[4096];
  const int n = std::snprintf(line, sizeof line, "loaded monotonic_ms=%.3f ui_hwm_kb=%ld uri=%s\n", ms, vm_hwm_kb(),
                              uri != nullptr ? uri : "");
  append_line(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
  if (std::getenv("LOAD_PROBE_EXIT") != nullptr) _exit(0);  // "asked" never gets here
}

// WebKit's child processes inherit the environment: they run without the
// probe. A process without WebKit (the shell script that starts valgrind, an
// env in front of the program) keeps the variable for the program it starts.
__attribute__((constructor)) void leave_children_alone() {
  if (dlsym(RTLD_NEXT, "webkit_web_view_load_uri") != nullptr) unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_view_load_uri(void* view, const char* uri) {
  static const auto real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static const auto connect = reinterpret_cast<ConnectData>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
  static bool asked = false;  // main thread only, as GTK calls go
  if (!asked) {
    asked = true;
    char line[64];
    append_line(line, std::snprintf(line, sizeof line, "asked monotonic_ms=%.3f\n", monotonic_ms()));
    const char* exit_at = std::getenv("LOAD_PROBE_EXIT");
    if (exit_at != nullptr && std::strcmp(exit_at, "asked") == 0) _exit(0);
  }
  if (!reported && connect != nullptr) {
    connect(view, "load-changed", reinterpret_cast<Callback>(on_load_changed), nullptr, nullptr, 0);
  }
  if (real != nullptr) real(view, uri);
}
