#include "main/run_shell.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "config/generated_context.h"
#include "main/check_mode.h"
#include "main/setup_app.h"
#include "main/single_instance.h"
#include "proxy/scheme_handler.h"
#include "updates/start_recovery.h"
#include "updates/updater.h"

namespace tovaren {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::string_view kFocusScript = "dispatchEvent(new Event('focus'))";

struct ContextJob {
  std::optional<Result<config::AppContext>> result;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result.emplace(config::generated_context());
  } catch (...) {
    job->result.reset();  // an abort of the worker
  }
  return nullptr;
}

// The context carries the whole site table: it is made on a thread of its own
// with a large stack, and the main thread waits for it.
std::optional<config::AppContext> make_context_on_worker() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(err) << std::endl;
    std::exit(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::cerr << "the generated application context failed during its creation" << std::endl;
    std::exit(101);
  }
  return std::move(*job.result).value();
}

}  // namespace

void on_window_focus(platform::App& app, const std::string& window_label, platform::WindowEvent event) {
  if (event != platform::WindowEvent::Focused) return;
  auto window = app.window(window_label);
  if (!window) return;
  window->evaluate_script(std::string(kFocusScript));
}

void run_shell(std::vector<std::string> args) {
  if (is_check_mode(args)) run_check_mode(*make_context_on_worker());

  // Before anything else: a version on trial is handed over to here, or
  // given up, so that the program this start runs is decided first.
  auto start = updates::start_version_at_start(args);

  auto updater = std::make_shared<const updates::UpdaterEnvironment>(updates::default_updater_environment());
  auto builder = platform::make_app_builder();
  builder->plugin(platform::Plugin::LinkOpener);
  builder->plugin(platform::Plugin::MessageDialog);
  builder->plugin(platform::Plugin::Updater);
  builder->on_window_event(on_window_focus);
  builder->register_scheme("tovaren", [](const platform::AppHandle& app, platform::SchemeRequest request,
                                         platform::Responder responder) {
    serve_site_request(app, std::move(request), std::move(responder));
  });
  auto shared_start = std::make_shared<updates::StartRecovery>(start);
  builder->setup([updater, shared_start](const platform::AppHandle& app) {
    return setup_app(app, updater, std::move(*shared_start));
  });

  auto context = std::make_shared<config::AppContext>(*make_context_on_worker());
  const std::string& identifier = context->settings.identifier;

  // One program per user, settled before the toolkit starts: a launch that
  // finds the program running ends at once, without a display or a window.
  // Where the data directory cannot be named, setup reports it as before.
  auto data_dir = platform::app_data_dir(identifier);
  InstanceLock lock = data_dir ? InstanceLock::acquire(data_dir.value()) : InstanceLock::unavailable();
  switch (decide_launch(lock.state(), builder->register_unique(identifier))) {
    case Launch::HandOver:
      updates::attempt_does_not_count(start);
      builder->hand_over();
      std::fflush(nullptr);
      std::_Exit(0);
    case Launch::AlreadyRunning:
      updates::attempt_does_not_count(start);
      std::cerr << kAlreadyRunning << std::endl;
      std::_Exit(0);
    case Launch::Run:
      break;
  }

  platform::AppIdentity identity;
  identity.identifier = context->settings.identifier;
  identity.product_name = context->settings.product_name;
  identity.version = context->settings.version;
  identity.icon_rgba = context->default_icon_rgba;
  identity.args = std::move(args);
  if (lock.fd() >= 0) identity.restart_fds.push_back(lock.fd());
  auto app = builder->build(std::move(identity));
  if (!app) {
    // The toolkit found no display to start on: not the program's fault.
    updates::attempt_does_not_count(start);
    std::cerr << "衡枢桌面端起不来: " << app.error() << std::endl;
    std::exit(101);
  }
  app.value()->manage(context);
  const int status = builder->run();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tovaren
