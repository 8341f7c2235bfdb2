// The desktop web-view platform as the shell sees it. The core speaks only to
// these interfaces; platform/gtk/ translates them to GTK 3 + WebKitGTK 4.1.
// Nothing here lets page script call native code: the private scheme and
// navigation are the only ways in.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/http.h"
#include "common/result.h"

namespace tovaren::platform {

using tovaren::Header;
using tovaren::Headers;
using tovaren::Result;
using tovaren::Status;

// A request that the web view made on the private scheme.
struct SchemeRequest {
  std::string method;
  std::string uri;  // full URI as WebKit gave it, e.g. "tovaren://app/api/x?y=1"
  Headers headers;
  std::string body;
};

// An answer to a scheme request. The backend takes the MIME type of the
// answer from its Content-Type header.
struct Answer {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
};

// One-shot: the first respond() delivers, the handle is then spent. Movable
// to any thread. A responder destroyed unanswered delivers a 500 answer, so no
// request is ever left hanging whatever road its task took.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void respond(Answer answer);
  bool spent() const { return !deliver_; }

 private:
  Deliver deliver_;
};

// ---- menus ---------------------------------------------------------------

enum class PredefinedKind {
  About, Services, Hide, HideOthers, ShowAll, Quit,
  Undo, Redo, Cut, Copy, Paste, SelectAll,
  Fullscreen, Minimize, Maximize, CloseWindow,
};

struct MenuItem {
  enum class Type { Predefined, Separator, Own } type = Type::Separator;
  PredefinedKind kind = PredefinedKind::About;  // Predefined only
  std::string id;                               // Own only
  std::string label;                            // not for Separator
  bool enabled = true;
  std::optional<std::string> shortcut;          // Own only; the shell sets none
};

struct Submenu {
  std::string title;
  bool enabled = true;
  std::optional<std::string> id;
  std::vector<MenuItem> items;
};

// Reserved submenu identifier: the submenu that carries it is the system
// window menu.
inline constexpr std::string_view kWindowSubmenuId = "__tovaren_window_menu__";

struct Menu {
  std::vector<Submenu> submenus;
};

// ---- windows -------------------------------------------------------------

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xFF;
};

struct WindowSettings {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  Rgba background;
  bool title_bar_transparent = false;  // draw the title bar in the background colour, hide the title
  std::string start_script;            // main frame, document start
  // Asked before every navigation of the web view, in any frame, new-window
  // requests included: true lets it proceed.
  std::function<bool(const std::string& url)> navigation_hook;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Each of these may be called from any thread; the backend does the work
  // on the main thread. Failures come back as false / nullopt.
  virtual bool navigate(const std::string& url) = 0;
  virtual std::optional<std::string> current_url() = 0;
  virtual void evaluate_script(const std::string& script) = 0;  // fire and forget
};

enum class WindowEvent { Focused, Unfocused, Resized, Moved, CloseRequested, Destroyed };

// ---- the application -------------------------------------------------------


class App {
 public:
  virtual ~App() = default;

  // Runs f at once on the main thread, else posts it to the event loop.
  virtual bool run_on_main(std::function<void()> f) = 0;
  // Runs f as a detached task on the runtime's worker threads. When the
  // system has no thread to give, f is released unrun and std::system_error
  // is thrown.
  virtual void spawn(std::function<void()> f) = 0;

  virtual Result<std::filesystem::path> app_data_dir() = 0;

  virtual Status create_window(WindowSettings settings) = 0;
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;

  // Installs `menu` as the application menu; the one installed before is dropped.
  virtual Status set_menu(const Menu& menu) = 0;
  virtual void on_menu_event(std::function<void(const std::string& id)> handler) = 0;

  // Blocking dialogs: call from a worker thread, never the main thread.
  virtual void message(const std::string& title, const std::string& text) = 0;
  virtual bool ask(const std::string& title, const std::string& text,
                   const std::string& accept, const std::string& decline) = 0;

  // Opens a link in the system's browser or mail program and waits for the
  // opener to end; false when it could not start or failed.
  virtual bool open_link(const std::string& url) = 0;

  virtual void quit(int status) = 0;
  // Runs when the program could not be started again, after the windows have
  // closed, on the thread that execs, with exec's errno. True: start the same
  // program path once more (the handler has put another program there);
  // false: end the process.
  using RestartFailed = std::function<bool(int exec_error)>;
  // Closes the windows and starts the program file captured at start in this
  // process, with the same arguments.
  [[noreturn]] virtual void restart(RestartFailed if_it_fails) = 0;

  // Shared state, one value per type, registered in setup and read by every
  // request after. A read takes no lock and moves no shared counter: with
  // many requests in flight, a lock or a shared_ptr copy per read had every
  // worker queue on the same cache line. So a value lives as long as the App,
  // even after another value of its type replaced it, and a pointer read here
  // stays good for as long as the caller holds the App.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    T* const raw = value.get();
    state_owned_.push_back(std::move(value));
    for (StateSlot* slot = state_slots_.load(std::memory_order_relaxed); slot; slot = slot->next) {
      if (slot->type == std::type_index(typeid(T))) {
        slot->value.store(raw, std::memory_order_release);
        return;
      }
    }
    auto slot = std::make_unique<StateSlot>(std::type_index(typeid(T)), raw, state_slots_.load(std::memory_order_relaxed));
    state_slots_.store(slot.get(), std::memory_order_release);
    state_slot_owner_.push_back(std::move(slot));
  }
  template <class T>
  T* state() const {
    for (const StateSlot* slot = state_slots_.load(std::memory_order_acquire); slot; slot = slot->next)
      if (slot->type == std::type_index(typeid(T))) return static_cast<T*>(slot->value.load(std::memory_order_acquire));
    return nullptr;
  }

 private:
  // A list that only grows at its head: a reader walks links that never
  // change once published.
  struct StateSlot {
    StateSlot(std::type_index t, void* v, StateSlot* n) : type(t), value(v), next(n) {}
    const std::type_index type;
    std::atomic<void*> value;
    StateSlot* const next;
  };
  std::mutex state_mutex_;  // writers only
  std::atomic<StateSlot*> state_slots_{nullptr};
  std::vector<std::unique_ptr<StateSlot>> state_slot_owner_;
  std::vector<std::shared_ptr<void>> state_owned_;
};

using AppHandle = std::shared_ptr<App>;

// ---- building and running ---------------------------------------------------

enum class Plugin { LinkOpener, MessageDialog, Updater };

struct AppIdentity {
  std::string identifier;      // names the application data directory
  std::string product_name;    // program name, about dialog
  std::string version;
  const std::uint8_t* icon_rgba = nullptr;  // 32 x 32, RGBA, rows from the top
  std::vector<std::string> args;            // argv, kept for restart
  std::vector<int> restart_fds;             // open descriptors that the restarted program inherits
};

// What registering under the application identifier on the user's session
// bus found. Only a Primary application presents its windows when the
// program is launched again.
enum class Uniqueness {
  Primary,  // this process owns the name
  Remote,   // another process owns it: hand_over() reaches that one
  NoBus,    // there is no session bus to register on
  Failed,   // the bus is there but the registration did not go through
};

using WindowEventHandler = std::function<void(App& app, const std::string& window_label, WindowEvent event)>;
using SchemeHandler = std::function<void(const AppHandle& app, SchemeRequest request, Responder responder)>;
using SetupHook = std::function<Status(const AppHandle& app)>;

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;
  virtual void plugin(Plugin plugin) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
  virtual void setup(SetupHook hook) = 0;
  // Before build(), without a display: registers the program under
  // `identifier` on the user's session bus, as desktop applications do. A
  // Primary application is asked to present its windows whenever another
  // launch hands over to it.
  virtual Uniqueness register_unique(const std::string& identifier) = 0;
  // Remote only: asks the primary instance to present its windows; returns
  // once the request has left this process.
  virtual void hand_over() = 0;
  // Initialises the toolkit and makes the application; the failure text
  // follows "衡枢桌面端起不来: ".
  virtual Result<AppHandle> build(AppIdentity identity) = 0;
  // Runs the event loop until the application quits and returns the exit
  // status. The setup hook runs once when the loop is ready; when it fails,
  // "Failed to setup app: " and its text go to standard error and the loop
  // ends with status 101.
  virtual int run() = 0;
};

// The backend's builder (platform/gtk on Linux).
std::unique_ptr<AppBuilder> make_app_builder();

// The per-user data directory named after `identifier`, the one that
// App::app_data_dir() gives; known before the application is built.
Result<std::filesystem::path> app_data_dir(const std::string& identifier);

}  // namespace tovaren::platform
