// The e2e build's observer: a JSON-lines record of what the backend showed
// and decided, in the file named by TOVAREN_E2E_RECORD, and dialog answers
// from TOVAREN_E2E_DIALOG_ANSWERS ("1,0,1": one per dialog, in order; every
// kind of dialog, info messages and page confirms included, takes the next
// one). When the list is used up a dialog is shown and waits for the user,
// or answers no by itself after TOVAREN_E2E_DIALOG_TIMEOUT_MS.
// TOVAREN_E2E_START_URL opens the main window on another page.
// Page console messages go to standard output.
//
// Each call into the shell's own code on the main thread is timed on the
// thread's CPU clock, which neither the scheduler's delays nor the toolkit's
// painting between calls reach: each new longest call of a kind (setup,
// task, scheme request...) is written as a "call" event. While a call runs, a watcher samples the system call the main
// thread is in; a call seen waiting on a child process, a disk sync or a
// socket is written as a "blocked" event.
//
// From the first page load on, a 10 ms timer on the main loop measures how
// late it fires: each new longest stall of the loop (painting included) is
// written as a "stall" event, a figure that the tests print.
#include <glib.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "platform/gtk/observer.h"

namespace tovaren::platform::gtk {
namespace {

const char* kind_name(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::About: return "about";
    case PredefinedKind::Services: return "services";
    case PredefinedKind::Hide: return "hide";
    case PredefinedKind::HideOthers: return "hide_others";
    case PredefinedKind::ShowAll: return "show_all";
    case PredefinedKind::Quit: return "quit";
    case PredefinedKind::Undo: return "undo";
    case PredefinedKind::Redo: return "redo";
    case PredefinedKind::Cut: return "cut";
    case PredefinedKind::Copy: return "copy";
    case PredefinedKind::Paste: return "paste";
    case PredefinedKind::SelectAll: return "select_all";
    case PredefinedKind::Fullscreen: return "fullscreen";
    case PredefinedKind::Minimize: return "minimize";
    case PredefinedKind::Maximize: return "maximize";
    case PredefinedKind::CloseWindow: return "close_window";
  }
  return "unknown";
}

// The record's words for a dialog's kind and for where its answer came from.
const char* dialog_kind_text(DialogKind kind) {
  switch (kind) {
    case DialogKind::Message: return "message";
    case DialogKind::Ask: return "ask";
    case DialogKind::Confirm: return "confirm";
  }
  return "unknown";
}

const char* answer_source_text(AnswerSource how) {
  switch (how) {
    case AnswerSource::Script: return "script";
    case AnswerSource::User: return "user";
    case AnswerSource::Timeout: return "timeout";
    case AnswerSource::Closed: return "closed";
  }
  return "unknown";
}

std::string hex_colour(const Rgba& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
  return text;
}

struct FileClose {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The main thread's stack, taken by a signal while its loop is overdue.
constexpr int kMaxFrames = 48;
void* g_stall_frames[kMaxFrames];
std::atomic<int> g_stall_frame_count{0};

void take_stack(int) { g_stall_frame_count = backtrace(g_stall_frames, kMaxFrames); }

class E2eRecord : public Observer {
 public:
  E2eRecord() {
    if (const char* path = std::getenv("TOVAREN_E2E_RECORD"); path && *path) file_.reset(std::fopen(path, "a"));
    if (const char* answers = std::getenv("TOVAREN_E2E_DIALOG_ANSWERS")) {
      for (const char* p = answers; *p; ++p) {
        if (*p == '1') answers_.push_back(true);
        if (*p == '0') answers_.push_back(false);
      }
    }
    if (const char* ms = std::getenv("TOVAREN_E2E_DIALOG_TIMEOUT_MS"); ms && *ms) {
      timeout_ = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
    }
  }

  E2eRecord(const E2eRecord&) = delete;
  E2eRecord& operator=(const E2eRecord&) = delete;

  ~E2eRecord() override {
    if (stall_timer_ != 0) g_source_remove(stall_timer_);
    watchdog_stop_ = true;
    if (watchdog_.joinable()) watchdog_.join();
  }

  void menu_installed(const Menu& menu) override {
    nlohmann::json submenus = nlohmann::json::array();
    for (const Submenu& s : menu.submenus) {
      nlohmann::json items = nlohmann::json::array();
      for (const MenuItem& item : s.items) {
        nlohmann::json j;
        switch (item.type) {
          case MenuItem::Type::Separator: j["type"] = "separator"; break;
          case MenuItem::Type::Predefined:
            j = {{"type", "predefined"}, {"kind", kind_name(item.kind)}, {"label", item.label}, {"enabled", item.enabled}};
            break;
          case MenuItem::Type::Own:
            j = {{"type", "own"}, {"id", item.id}, {"label", item.label}, {"enabled", item.enabled},
                 {"shortcut", item.shortcut ? nlohmann::json(*item.shortcut) : nlohmann::json(nullptr)}};
            break;
        }
        items.push_back(j);
      }
      submenus.push_back({{"title", s.title}, {"enabled", s.enabled},
                          {"id", s.id ? nlohmann::json(*s.id) : nlohmann::json(nullptr)}, {"items", items}});
    }
    write({{"event", "menu"}, {"submenus", submenus}});
  }

  void dialog_answered(const DialogShown& d) override {
    write({{"event", "dialog"}, {"kind", dialog_kind_text(d.kind)}, {"title", d.title}, {"text", d.text}, {"buttons", d.buttons},
           {"answer", d.answer}, {"how", answer_source_text(d.how)}});
  }

  void link_opened(const std::string& url, bool ok) override { write({{"event", "link"}, {"url", url}, {"ok", ok}}); }

  std::string window_page(const WindowSettings& s) override {
    if (const char* url = std::getenv("TOVAREN_E2E_START_URL"); url && *url && s.label == "main") return url;
    return s.url;
  }

  void window_created(const WindowSettings& s) override {
    write({{"event", "window"}, {"label", s.label}, {"url", s.url}, {"title", s.title}, {"width", s.width},
           {"height", s.height}, {"min_width", s.min_width}, {"min_height", s.min_height},
           {"background", hex_colour(s.background)}, {"title_bar_transparent", s.title_bar_transparent},
           {"start_script", s.start_script}, {"navigation_hook", static_cast<bool>(s.navigation_hook)}});
  }

  void navigation_decided(const std::string& window, const std::string& url, bool allowed) override {
    write({{"event", "navigation"}, {"window", window}, {"url", url}, {"allowed", allowed}});
  }
  // The time is CLOCK_MONOTONIC, the clock a test's time.monotonic() reads.
  void page_loaded(const std::string& window, const std::string& url) override {
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    write({{"event", "loaded"}, {"window", window}, {"url", url}, {"monotonic_ms", static_cast<double>(now.count()) / 1000.0}});
    if (stall_timer_ == 0) start_stall_timer();
  }

  std::optional<bool> scripted_answer() override {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::optional<std::chrono::milliseconds> dialog_timeout() override { return timeout_; }
  bool console_to_stdout() override { return true; }

  void shell_call_began(const char* what) override {
    if (call_depth_++ > 0) return;
    start_watcher();
    call_what_ = what;
    call_cpu_start_ms_ = thread_cpu_ms();
    call_wall_start_us_ = g_get_monotonic_time();
    ++call_seq_;  // odd: a call runs
  }

  void shell_call_ended() override {
    if (call_depth_ == 0 || --call_depth_ > 0) return;
    ++call_seq_;
    const double cpu_ms = thread_cpu_ms() - call_cpu_start_ms_;
    const double wall_ms = static_cast<double>(g_get_monotonic_time() - call_wall_start_us_) / 1000.0;
    ++calls_;
    double& longest = call_max_ms_[call_what_.load()];
    if (cpu_ms > longest) {
      longest = cpu_ms;
      write({{"event", "call"}, {"what", call_what_.load()}, {"cpu_ms", cpu_ms}, {"wall_ms", wall_ms}, {"calls", calls_}});
    }
  }

 private:
  void write(nlohmann::json line) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    line["t_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), file_.get());
    std::fflush(file_.get());
  }

  std::mutex mutex_;
  std::unique_ptr<std::FILE, FileClose> file_;
  std::deque<bool> answers_;
  // The main thread's times so far, from /proc/thread-self/schedstat: on a
  // CPU, and runnable but kept waiting by the scheduler.
  struct ThreadTimes {
    double cpu_ms = 0;
    double queued_ms = 0;
  };
  static ThreadTimes thread_times() {
    ThreadTimes t;
    std::unique_ptr<std::FILE, FileClose> f(std::fopen("/proc/thread-self/schedstat", "r"));
    unsigned long long cpu_ns = 0, queued_ns = 0;
    if (f && std::fscanf(f.get(), "%llu %llu", &cpu_ns, &queued_ns) == 2) {
      t.cpu_ms = static_cast<double>(cpu_ns) / 1e6;
      t.queued_ms = static_cast<double>(queued_ns) / 1e6;
    }
    return t;
  }

  static double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

  // Main thread only: the watcher samples the thread that starts it.
  void start_watcher() {
    if (watchdog_.joinable()) return;
    watchdog_ = std::thread([this, main_tid = static_cast<long>(::syscall(SYS_gettid))] { watch(main_tid); });
  }

  // Main thread only, like the loop it measures.
  void start_stall_timer() {
    stall_last_us_ = g_get_monotonic_time();
    stall_last_times_ = thread_times();
    write({{"event", "stall"}, {"max_ms", 0.0}, {"own_max_ms", 0.0}, {"ticks", 0}});
    stall_timer_ = g_timeout_add(kStallTickMs, &E2eRecord::stall_tick, this);
    last_tick_us_ = stall_last_us_;
    start_watcher();
  }

  // The main thread's stack, by a signal that it answers: its return
  // addresses, innermost first; empty when it does not answer in time.
  static std::vector<void*> main_frames(long main_tid) {
    g_stall_frame_count = 0;
    ::syscall(SYS_tgkill, ::getpid(), main_tid, SIGPROF);
    for (int i = 0; i < 50 && g_stall_frame_count == 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::vector<void*>(g_stall_frames, g_stall_frames + g_stall_frame_count.load());
  }

  static std::vector<std::string> frame_names(const std::vector<void*>& frames) {
    std::vector<std::string> names;
    if (char** text = backtrace_symbols(frames.data(), static_cast<int>(frames.size()))) {
      names.assign(text, text + frames.size());
      std::free(text);
    }
    return names;
  }

  static std::vector<std::string> main_stack(long main_tid) { return frame_names(main_frames(main_tid)); }

  static bool is_socket(long fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 7 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("socket:");
  }

  // Whether any descriptor of a poll() array in this process is a socket;
  // read through process_vm_readv, which fails cleanly on a bad address.
  static bool polls_socket(unsigned long address, unsigned long count) {
    std::vector<pollfd> fds(std::min<unsigned long>(count, 256));
    if (fds.empty()) return false;
    iovec local{fds.data(), fds.size() * sizeof(pollfd)};
    iovec remote{reinterpret_cast<void*>(address), local.iov_len};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len)) return false;
    return std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd >= 0 && is_socket(p.fd); });
  }

  // What a blocking system call waits on, from the main thread's
  // /proc/.../syscall line ("number arg0 ... arg5 sp pc"): "child process",
  // "disk sync" or "socket"; empty for anything else.
  static std::string blocking_kind(const std::string& line, std::string& name) {
    std::istringstream in(line);
    std::string number_text;
    in >> number_text;
    if (number_text.empty() || !is_ascii_digit(number_text[0])) return {};
    const long number = std::strtol(number_text.c_str(), nullptr, 10);
    unsigned long args[6] = {};
    for (unsigned long& a : args) {
      std::string text;
      in >> text;
      a = std::strtoul(text.c_str(), nullptr, 16);
    }
    struct Known {
      long number;
      const char* name;
      int kind;  // 1 child, 2 sync, 3 socket by its first argument, 4 socket among polled descriptors
    };
    static const Known known[] = {
        {SYS_wait4, "wait4", 1}, {SYS_waitid, "waitid", 1},
        {SYS_fsync, "fsync", 2}, {SYS_fdatasync, "fdatasync", 2}, {SYS_sync, "sync", 2}, {SYS_syncfs, "syncfs", 2},
        {SYS_sync_file_range, "sync_file_range", 2},
        {SYS_connect, "connect", 3}, {SYS_accept, "accept", 3}, {SYS_accept4, "accept4", 3},
        {SYS_recvfrom, "recvfrom", 3}, {SYS_recvmsg, "recvmsg", 3}, {SYS_sendto, "sendto", 3},
        {SYS_sendmsg, "sendmsg", 3}, {SYS_read, "read", 3}, {SYS_readv, "readv", 3}, {SYS_write, "write", 3},
        {SYS_ppoll, "ppoll", 4},
#ifdef SYS_poll
        {SYS_poll, "poll", 4},
#endif
    };
    for (const Known& k : known) {
      if (k.number != number) continue;
      name = k.name;
      switch (k.kind) {
        case 1: return "child process";
        case 2: return "disk sync";
        case 3: return is_socket(static_cast<long>(args[0])) ? "socket" : "";
        case 4: return polls_socket(args[0], args[1]) ? "socket" : "";
      }
    }
    return {};
  }

  // Whether a wait is the toolkit's own (a round trip to the X server, a
  // D-Bus connection that GTK opens for itself, cairo's shared memory): past
  // the signal handler's frames, the first frame that is neither the
  // program's nor a library that the program drives itself (the C and C++
  // libraries, GLib, the HTTP and TLS libraries) belongs to the toolkit.
  static bool toolkit_wait(const std::vector<void*>& frames) {
    static const char* const driven[] = {"libc.so", "libstdc++", "libgcc_s", "libglib-2.0", "libgio-2.0",
                                         "libgobject-2.0", "libcurl", "libssl", "libcrypto", "libnghttp2", "ld-linux"};
    Dl_info own{};
    if (dladdr(reinterpret_cast<void*>(&take_stack), &own) == 0) return false;
    std::size_t i = 0;
    Dl_info info{};
    while (i < frames.size() && dladdr(frames[i], &info) != 0 && info.dli_fbase == own.dli_fbase) ++i;  // the handler
    ++i;  // the kernel's return into the interrupted code
    for (; i < frames.size(); ++i) {
      if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) return false;
      if (info.dli_fbase == own.dli_fbase) return false;
      const std::string_view file(info.dli_fname);
      const bool driven_here = std::any_of(std::begin(driven), std::end(driven),
                                           [&](const char* name) { return file.find(name) != std::string_view::npos; });
      if (!driven_here) return true;
    }
    return false;
  }

  // One sample of a running call: what the main thread waits in, if that is
  // a blocking wait the main thread must never make. The toolkit's own waits
  // are left to it; a sample whose stack may not be the wait's (the thread
  // moved on, or the call ended, meanwhile) is dropped: a real wait is still
  // there at a later sample.
  void sample_call(const std::string& path, long main_tid, std::uint64_t& reported_seq) {
    const std::uint64_t seq = call_seq_.load();
    if (seq % 2 == 0 || seq == reported_seq) return;
    auto read_line = [&path] {
      std::ifstream in(path);
      std::string line;
      std::getline(in, line);
      return line;
    };
    const std::string line = read_line();
    std::string name;
    const std::string kind = blocking_kind(line, name);
    if (kind.empty()) return;
    const std::vector<void*> frames = main_frames(main_tid);
    if (frames.empty() || read_line() != line || toolkit_wait(frames)) return;
    const char* what = call_what_.load();
    if (call_seq_.load() != seq) return;
    reported_seq = seq;
    write({{"event", "blocked"}, {"what", what}, {"kind", kind}, {"syscall", name}, {"stack", frame_names(frames)}});
  }

  // While a tick is overdue, samples the main thread every 5 ms: the system
  // call it waits in (its number, "running" when on a CPU) and its stack, so
  // that a long stall in the record says what the loop was doing. Samples
  // that wait for the X server's reply to a request of the toolkit count as
  // the display's time: Xvfb on a loaded machine answers round trips that a
  // desktop's X server answers in well under a millisecond.
  void watch(long main_tid) {
    const std::string path = "/proc/self/task/" + std::to_string(main_tid) + "/syscall";
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder outside the signal handler
    struct sigaction action {};
    action.sa_handler = take_stack;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    gint64 stack_taken_for = -1;
    std::uint64_t reported_seq = 0;
    while (!watchdog_stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
      sample_call(path, main_tid, reported_seq);
      const gint64 last = last_tick_us_.load();
      if (last == 0) continue;  // no page loaded yet: the stall timer is not running
      const gint64 overdue = g_get_monotonic_time() - last;
      if (overdue < 3 * kStallTickMs * 1000) continue;
      std::ifstream in(path);
      std::string what;
      in >> what;
      std::vector<std::string> stack = main_stack(main_tid);
      bool display_reply = false;
      for (const std::string& frame : stack) {
        if (frame.find("xcb_wait_for_reply") != std::string::npos) display_reply = true;
      }
      std::lock_guard lock(mutex_);
      ++stall_where_[display_reply ? "x-reply" : what.empty() ? "?" : what];
      if (display_reply) stall_display_ms_ += kSampleMs;
      if (stack_taken_for != last && !display_reply && overdue > 60000) {
        stack_taken_for = last;
        stall_stack_ = std::move(stack);
      }
    }
  }

  // A stall is how much later than its 10 ms the timer fired. Its own part
  // leaves out the time the scheduler kept the runnable thread off every
  // CPU and the display's time (a loaded machine's doing, not the
  // program's): what remains is work on the main thread and its own waits.
  static gboolean stall_tick(gpointer self_pointer) {
    auto* self = static_cast<E2eRecord*>(self_pointer);
    const gint64 now = g_get_monotonic_time();
    const ThreadTimes times = thread_times();
    const double late_ms = static_cast<double>(now - self->stall_last_us_) / 1000.0 - kStallTickMs;
    const double cpu_ms = times.cpu_ms - self->stall_last_times_.cpu_ms;
    const double queued_ms = times.queued_ms - self->stall_last_times_.queued_ms;
    double own_ms = std::max(0.0, late_ms - queued_ms);
    self->stall_last_us_ = now;
    self->stall_last_times_ = times;
    self->last_tick_us_ = now;
    std::map<std::string, int> where;
    std::vector<std::string> stack;
    double display_ms = 0;
    {
      std::lock_guard lock(self->mutex_);
      where.swap(self->stall_where_);
      stack.swap(self->stall_stack_);
      display_ms = std::exchange(self->stall_display_ms_, 0.0);
    }
    own_ms = std::max(0.0, own_ms - display_ms);
    ++self->stall_ticks_;
    if (late_ms > self->stall_max_ms_ || own_ms > self->stall_own_max_ms_) {
      self->stall_max_ms_ = std::max(self->stall_max_ms_, late_ms);
      self->stall_own_max_ms_ = std::max(self->stall_own_max_ms_, own_ms);
      self->write({{"event", "stall"}, {"max_ms", self->stall_max_ms_}, {"own_max_ms", self->stall_own_max_ms_},
                   {"late_ms", late_ms}, {"cpu_ms", cpu_ms}, {"queued_ms", queued_ms}, {"display_ms", display_ms}, {"ticks", self->stall_ticks_},
                   {"where", where}, {"stack", stack}});
    }
    return G_SOURCE_CONTINUE;
  }

  static constexpr guint kStallTickMs = 10;

  std::optional<std::chrono::milliseconds> timeout_;
  guint stall_timer_ = 0;
  gint64 stall_last_us_ = 0;
  ThreadTimes stall_last_times_;
  double stall_max_ms_ = 0;
  double stall_own_max_ms_ = 0;
  long stall_ticks_ = 0;
  std::atomic<gint64> last_tick_us_{0};
  std::map<std::string, int> stall_where_;  // under mutex_
  std::vector<std::string> stall_stack_;     // under mutex_
  double stall_display_ms_ = 0;              // under mutex_
  static constexpr int kSampleMs = 5;
  // The calls into the shell; main thread only but for the two atomics,
  // which the watcher reads.
  int call_depth_ = 0;
  double call_cpu_start_ms_ = 0;
  gint64 call_wall_start_us_ = 0;
  std::map<std::string, double> call_max_ms_;  // the longest call of each kind
  long calls_ = 0;
  std::atomic<const char*> call_what_{""};
  std::atomic<std::uint64_t> call_seq_{0};
  std::atomic<bool> watchdog_stop_{false};
  std::thread watchdog_;
};

}  // namespace

std::shared_ptr<Observer> make_observer() { return std::make_shared<E2eRecord>(); }

}  // namespace tovaren::platform::gtk
