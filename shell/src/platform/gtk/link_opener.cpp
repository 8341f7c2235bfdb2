// Hands a link to the desktop's opener and waits for it. The URL travels as
// one argument vector element, never through a shell.
#include <string>
#include <vector>

#include "platform/gtk/gtk_app.h"

#ifndef TOVAREN_LINK_OPENER
#ifdef __APPLE__
#define TOVAREN_LINK_OPENER "/usr/bin/open"
#else
#define TOVAREN_LINK_OPENER "/usr/bin/xdg-open"
#endif
#endif

namespace tovaren::platform::gtk {
namespace {

bool run_opener(const std::string& opener, const std::string& url) {
  std::vector<std::string> args{opener};
#ifdef __APPLE__
  args.emplace_back("--");  // open(1) reads what follows as files or URLs only
#endif
  args.push_back(url);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  gint wait_status = 0;
  GError* raw_error = nullptr;
  // No G_SPAWN_CHILD_INHERITS_STDIN: the child reads /dev/null.
  const gboolean spawned =
      g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, nullptr,
                   &wait_status, &raw_error);
  GErrorPtr error(raw_error);
  if (!spawned) return false;
  return g_spawn_check_wait_status(wait_status, nullptr);
}

}  // namespace

bool GtkApp::open_link(const std::string& url) {
  // xdg-open takes no "--": a text that begins with "-" would be read as an option.
  bool ok = false;
  if (!url.empty() && url.front() != '-') {
    ok = run_opener(observer_->link_opener().value_or(TOVAREN_LINK_OPENER), url);
  }
  observer_->link_opened(url, ok);
  return ok;
}

}  // namespace tovaren::platform::gtk
