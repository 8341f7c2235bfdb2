// Restart: the program file captured at start runs again in this process,
// with the original arguments, once the windows are closed. The bus name is
// given up first and the instance lock is handed on, so the new image is
// again the one instance.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_app.h"

namespace tovaren::platform::gtk {
namespace {

// Descriptors that the new image must not inherit (sockets of the HTTP
// client and of WebKit's helpers, files) are closed by exec.
void close_on_exec_from(int first) {
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long max_fd = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max_fd > 0 ? max_fd : 1024); ++fd) {
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

// What the new image inherits on purpose (the instance lock, so that no other
// launch can slip in while the program changes).
void keep_across_exec(const std::vector<int>& fds) {
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
}

}  // namespace

void GtkApp::restart(RestartFailed if_it_fails) {
  restart_failed_ = std::move(if_it_fails);
  restart_requested_ = true;
  if (main_thread_->is_main()) {
    main_thread_->close();
    shutdown();
    exec_again();
  }
  // A worker: the main thread ends the loop, closes the windows and execs;
  // this thread only has to stay out of the way until then.
  quit(0);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void GtkApp::exec_again() {
  std::vector<std::string> args = identity_.args;
  if (args.empty()) args.push_back(program_path_.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  if (unique_) unique_->release_name();
  close_on_exec_from(3);
  keep_across_exec(identity_.restart_fds);
  ::execv(program_path_.c_str(), argv.data());
  int error = errno;
  std::fprintf(stderr, "tovaren: could not start %s again: %s\n", program_path_.c_str(), std::strerror(error));
  // The caller decides whether another program now stands at the same path.
  bool again = false;
  try {
    again = restart_failed_ && restart_failed_(error);
  } catch (...) {
    again = false;
  }
  if (again) {
    ::execv(program_path_.c_str(), argv.data());
    std::fprintf(stderr, "tovaren: could not start %s again: %s\n", program_path_.c_str(), std::strerror(errno));
  }
  // A worker may be parked in restart(); leaving through exit() does not wait for it.
  std::exit(1);
}

}  // namespace tovaren::platform::gtk
