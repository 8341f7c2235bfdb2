// Drives the GTK backend through the platform interface only, one scenario
// per run (argv[1]); tests/platform/test_platform.py reads what it prints.
//   startup   load a page, print the start-up time and memory, quit
//   bodies    every request body kind and method, statuses, delayed answers
//   interact  menu, focus, navigation hook, confirm, a second window closed mid-request
//   worker    dialogs, run_on_main, window calls and links from a worker
//   quitdialog  quit while a worker waits on a question
//   storage   local storage across runs
//   restart   restart() from a worker runs the program again
//   setupfail a setup hook that fails
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "demo_pages.h"
#include "platform/platform.h"

using namespace tovaren::platform;
using tovaren::fail_status;
using tovaren::ok_status;

namespace {

// Initialized when the program's globals are set up, before main runs, so main_ms in the LOADED
// line counts from about program start.
const auto kMainStart = std::chrono::steady_clock::now();
// The run_on_main task in worker_scenario compares its own thread against this to print main=1 or
// main=0.
std::thread::id g_main_thread;  // written once before the loop starts
// Raised on whatever thread serves /seen and read by the worker in worker_scenario, hence atomic.
std::atomic<int> g_pages_loaded{0};

// Flushes after every line so the reading script gets each line at once, even if the process ends
// soon after.
void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

double ms_since_exec() {
  std::ifstream stat("/proc/self/stat");
  std::string text;
  std::getline(stat, text);
  // Starts after the last ')' and its following space, because the command name inside the
  // parentheses may itself hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // The body is empty because each test of the condition reads one more field, starting at field
  // 3; after the loop, field holds field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start_s) * 1000.0;
}

// Peak resident memory in kB. stol skips the spaces after "VmHWM:" and stops before " kB". Returns
// 0 if the line is absent.
long vm_hwm_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Two lowercase digits per byte, high nibble first: 0xFF gives "ff" and 0x07 gives "07". This
// matches the hex() in bodies.html, so check() can compare the strings directly.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Returns the raw value of the first "key=" part of an &-separated query, or an empty string if
// there is none. Nothing is percent-decoded. The prefix includes '=', so key "i" does not match
// "id=3".
std::string query_value(const std::string& query, const std::string& key) {
  std::istringstream parts(query);
  std::string part;
  while (std::getline(parts, part, '&')) {
    if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
  }
  return {};
}

// One Content-Type header, UTF-8 plain text unless a type is given.
Answer text(std::uint16_t status, std::string body, std::string type = "text/plain; charset=utf-8") {
  return Answer{status, {{"Content-Type", std::move(type)}}, std::move(body)};
}

void serve(const std::string& mode, const AppHandle& app, SchemeRequest request, Responder responder) {
  std::string rest = request.uri.substr(request.uri.find("://app") + 6);
  std::string path = rest.substr(0, rest.find('?'));
  std::string query = rest.find('?') == std::string::npos ? "" : rest.substr(rest.find('?') + 1);
  // /loaded is left out so the startup output has only its LOADED line.
  if (path != "/loaded") say("REQ " + request.method + " " + path + " " + std::to_string(request.body.size()));

  if (auto page = demo::pages().find(path); page != demo::pages().end()) {
    responder.respond(text(200, page->second, "text/html; charset=utf-8"));
  } else if (path == "/loaded") {
    char line[160];
    // Output past the 160-byte buffer is cut off by snprintf.
    std::snprintf(line, sizeof line, "LOADED exec_ms=%.0f main_ms=%.0f ui_hwm_kb=%ld pid=%d", ms_since_exec(),
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kMainStart).count(),
                  vm_hwm_kb(), static_cast<int>(getpid()));
    say(line);
    responder.respond(text(204, ""));
    // TOVAREN_STAY keeps the app open after measuring.
    if (!std::getenv("TOVAREN_STAY")) app->quit(0);
  } else if (path == "/echo") {
    // Echoes the method, Content-Type and hex body as JSON, the shape check() in bodies.html
    // expects. HEAD gets an empty body, but X-Echo-Method still names the method.
    auto type = tovaren::find_header(request.headers, "Content-Type");
    std::string body = "{\"method\":\"" + request.method + "\",\"type\":\"" + std::string(type.value_or("")) +
                       "\",\"body\":\"" + hex(request.body) + "\"}";
    Answer answer = text(200, request.method == "HEAD" ? "" : body, "application/json");
    answer.headers.push_back({"X-Echo-Method", request.method});
    responder.respond(std::move(answer));
  } else if (path == "/beacon") {
    say("BEACON " + std::string(tovaren::find_header(request.headers, "Content-Type").value_or("")) + " " + request.body);
    responder.respond(text(204, ""));
  } else if (path == "/status/418") {
    Answer answer = text(418, "茶壶");
    answer.headers.push_back({"X-Demo", "yes"});
    responder.respond(std::move(answer));
  } else if (path == "/drop") {
    // The Responder is moved into a shared_ptr so a copyable lambda can hold it. The spawned task
    // drops it without answering.
    auto held = std::make_shared<Responder>(std::move(responder));
    app->spawn([held]() mutable { held.reset(); });  // unanswered: the responder answers 500 itself
  } else if (path == "/delay") {
    // atoi gives 0 when ms is missing. Sleeping on a spawned task leaves this handler free, so the
    // 20 delayed requests run side by side.
    const int ms = std::atoi(query_value(query, "ms").c_str());
    std::string i = query_value(query, "i");
    auto held = std::make_shared<Responder>(std::move(responder));
    app->spawn([ms, i, held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      // i=99 is slow.html's request. The line shows whether the answer came after its window was
      // closed.
      if (i == "99") say("DELAY answering i=99");
      held->respond(text(200, i));
    });
  } else if (path == "/seen") {
    say("SEEN " + query);
    if (query_value(query, "what") == "loaded") ++g_pages_loaded;
    responder.respond(text(204, ""));
  } else if (path == "/report") {
    say("REPORT " + request.body);
    responder.respond(text(204, ""));
    // Quits only after the 204 has been handed to the responder.
    if (query_value(query, "quit") == "1") app->quit(0);
  } else if (const char* dir = std::getenv("TOVAREN_DEMO_DIR"); dir && mode == "page") {
    std::ifstream file(std::string(dir) + path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    responder.respond(file ? text(200, content.str(), "text/html; charset=utf-8") : text(404, "没有"));
  } else {
    responder.respond(text(404, "没有"));
  }
  (void)mode;
}

// Five submenus. Only "窗口" carries kWindowSubmenuId; the others pass nullopt. The own item's id,
// demo-check, is what on_menu_event prints as "MENU demo-check".
Menu demo_menu() {
  auto predefined = [](PredefinedKind kind, std::string label) {
    MenuItem item;
    item.type = MenuItem::Type::Predefined;
    item.kind = kind;
    item.label = std::move(label);
    return item;
  };
  MenuItem separator;
  MenuItem own;
  own.type = MenuItem::Type::Own;
  own.id = "demo-check";
  own.label = "检查更新…";
  own.shortcut = "CmdOrCtrl+U";
  Menu menu;
  menu.submenus.push_back({"衡枢", true, std::nullopt,
                           {predefined(PredefinedKind::About, "关于衡枢"), separator,
                            predefined(PredefinedKind::Services, "服务"), separator,
                            predefined(PredefinedKind::Hide, "隐藏衡枢"), predefined(PredefinedKind::HideOthers, "隐藏其他"),
                            predefined(PredefinedKind::ShowAll, "全部显示"), separator,
                            predefined(PredefinedKind::Quit, "退出衡枢")}});
  menu.submenus.push_back({"编辑", true, std::nullopt,
                           {predefined(PredefinedKind::Undo, "撤销"), predefined(PredefinedKind::Redo, "重做"), separator,
                            predefined(PredefinedKind::Cut, "剪切"), predefined(PredefinedKind::Copy, "拷贝"),
                            predefined(PredefinedKind::Paste, "粘贴"), predefined(PredefinedKind::SelectAll, "全选")}});
  menu.submenus.push_back({"显示", true, std::nullopt, {predefined(PredefinedKind::Fullscreen, "进入全屏幕")}});
  menu.submenus.push_back({"窗口", true, std::string(kWindowSubmenuId),
                           {predefined(PredefinedKind::Minimize, "最小化"), predefined(PredefinedKind::Maximize, "缩放"),
                            separator, predefined(PredefinedKind::CloseWindow, "关闭窗口")}});
  menu.submenus.push_back({"更新", true, std::nullopt, {own}});
  return menu;
}

WindowSettings main_window(const std::string& page) {
  WindowSettings w;
  w.label = "main";
  w.url = "tovaren://app/" + page;
  w.title = "platform demo";
  w.width = 900;
  w.height = 640;
  w.min_width = 380;
  w.min_height = 560;
  w.background = {0xF8, 0xEE, 0xDE, 0xFF};
  w.title_bar_transparent = true;
  w.start_script = "window.__startScriptRan = true;\n";
  w.navigation_hook = [](const std::string& url) { return url.find("/blocked") == std::string::npos; };
  return w;
}

// Runs on a spawned thread. on_main is a plain bool, but it is read only after the worker sees ran
// set to true, and the atomic store orders the write before that read.
void worker_scenario(AppHandle app) {
  bool on_main = false;
  std::atomic<bool> ran{false};
  app->run_on_main([&] {
    on_main = std::this_thread::get_id() == g_main_thread;
    ran = true;
  });
  while (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  say(std::string("RUN_ON_MAIN main=") + (on_main ? "1" : "0"));

  auto window = app->window("main");
  // Waits at most 400 × 50 ms = 20 s for worker.html to report loaded.
  for (int i = 0; i < 400 && g_pages_loaded == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  say("URL " + window->current_url().value_or(""));
  window->evaluate_script("fetch('/seen?what=eval', { method: 'POST' })");

  say(std::string("ASK1 ") + (app->ask("衡枢更新", "发现新版本 0.1.14", "下载更新", "稍后") ? "true" : "false"));
  say(std::string("ASK2 ") + (app->ask("衡枢更新", "新版已下载并通过验签。", "安装并重启", "稍后") ? "true" : "false"));
  app->message("衡枢更新", "已经是最新版本。");
  say("MESSAGE returned");

  // The three links try spaces and shell characters, a leading dash, and a scheme with no handler.
  say(std::string("LINK1 ") + (app->open_link("https://example.com/a b?x=1&y=$(id)") ? "true" : "false"));
  say(std::string("LINK2 ") + (app->open_link("-x") ? "true" : "false"));
  say(std::string("LINK3 ") + (app->open_link("tel:+861012345678") ? "true" : "false"));  // no handler

  say(std::string("NAVIGATE ") + (window->navigate("tovaren://app/worker2.html") ? "true" : "false"));
  std::string url;
  // Polls up to 200 × 50 ms = 10 s for the navigation to land.
  for (int i = 0; i < 200; ++i) {
    url = window->current_url().value_or("");
    if (url == "tovaren://app/worker2.html") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  say("URL " + url);
  say(std::string("MISSING_WINDOW ") + (app->window("nope") ? "found" : "none"));
  app->quit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "startup";
  g_main_thread = std::this_thread::get_id();
  bool restarted = false;
  // A run that restart() starts inherits the variable set here, so it reports restarted=1, and its
  // setup quits at once.
  if (mode == "restart") {
    restarted = std::getenv("TOVAREN_DEMO_RESTARTED") != nullptr;
    setenv("TOVAREN_DEMO_RESTARTED", "1", 1);
    say(std::string("RUN pid=") + std::to_string(getpid()) + " restarted=" + (restarted ? "1" : "0"));
  }

  auto builder = make_app_builder();
  builder->plugin(Plugin::LinkOpener);
  builder->plugin(Plugin::MessageDialog);
  builder->plugin(Plugin::Updater);
  builder->on_window_event([](App& app, const std::string& label, WindowEvent event) {
    // The name is picked by the event's integer value. Resized and Moved are not printed.
    const char* names[] = {"Focused", "Unfocused", "Resized", "Moved", "CloseRequested", "Destroyed"};
    if (event != WindowEvent::Resized && event != WindowEvent::Moved) {
      say("EVENT " + label + " " + names[static_cast<int>(event)]);
    }
    if (event != WindowEvent::Focused) return;
    // Focus is sent on to the page as a DOM focus event, which interact.html counts and reports.
    if (auto window = app.window(label)) window->evaluate_script("dispatchEvent(new Event('focus'))");
  });
  builder->register_scheme("tovaren", [mode](const AppHandle& app, SchemeRequest request, Responder responder) {
    serve(mode, app, std::move(request), std::move(responder));
  });
  // Any failed Status returned here, from setupfail, set_menu or create_window, becomes setup's
  // result.
  builder->setup([mode, restarted](const AppHandle& app) -> tovaren::Status {
    if (mode == "setupfail") return fail_status("demo failure");
    if (mode == "restart") {
      if (restarted) {
        app->quit(0);
      } else {
        // restart() is called from a spawned task, not from inside setup.
        app->spawn([app] { app->restart(nullptr); });
      }
      return ok_status();
    }
    if (mode == "interact") {
      if (auto menu = app->set_menu(demo_menu()); !menu) return menu;
      app->on_menu_event([](const std::string& id) { say("MENU " + id); });
      // The lambda is called on the spot. It adapts main_window's settings for a smaller window
      // labelled "second" that loads slow.html.
      if (auto second = app->create_window([] {
            WindowSettings w = main_window("slow.html");
            w.label = "second";
            w.title = "second window";
            w.title_bar_transparent = false;
            w.width = 400;
            w.height = 300;
            w.min_width = w.min_height = 0;
            return w;
          }());
          !second) {
        return second;
      }
    }
    if (mode == "worker") {
      say(std::string("MAIN_ASK ") + (app->ask("t", "on the main thread", "yes", "no") ? "true" : "false"));
      app->spawn([app] { worker_scenario(app); });
    }
    if (mode == "quitdialog") {
      app->spawn([app] {
        say(std::string("ASK_AFTER_QUIT ") + (app->ask("衡枢更新", "等待中", "好", "不") ? "true" : "false"));
      });
      app->spawn([app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        app->quit(0);
      });
    }
    // quitdialog loads worker.html, page loads index.html, and any other mode loads "<mode>.html".
    const std::string page = mode == "quitdialog" ? "worker.html" : mode == "page" ? "index.html" : mode + ".html";
    auto status = app->create_window(main_window(page));
    // A second window with the same label must be refused; if it is created, setup fails.
    if (status && app->create_window(main_window(page))) return fail_status("a second window with the same label");
    return status;
  });

  std::vector<std::string> args(argv, argv + argc);
  static const std::uint8_t kIcon[32 * 32 * 4] = {};
  auto app = builder->build(AppIdentity{"app.tovaren.platformdemo", "衡枢", "0.1.13", kIcon, args, {}});
  // A build failure prints the error to stderr and exits with 101.
  if (!app) {
    std::fprintf(stderr, "衡枢桌面端起不来: %s\n", app.error().c_str());
    return 101;
  }
  // The status run() returns is printed as EXIT and also becomes the process exit code.
  const int status = builder->run();
  say("EXIT " + std::to_string(status));
  return status;
}
