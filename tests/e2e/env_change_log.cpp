// Preloaded into the program under test (LD_PRELOAD): every change of the
// environment (setenv, unsetenv, putenv, clearenv; a call that leaves it as
// it was does not count) is appended to the file
// named by TOVAREN_ENV_CHANGE_LOG as "<pid> <call> <name> <threads> <new>":
// the threads the process had at that moment, and how many of them were
// started after main() was entered. Another thread may call getenv at any
// time, so a change made while such a thread exists is a data race. (Threads
// that libraries start while they are loaded, before main, are there before
// the program can do anything.)
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char g_log[4096];  // read once at load, before main: the hooks must not call getenv

__attribute__((constructor)) void find_log() {
  if (const char* path = std::getenv("TOVAREN_ENV_CHANGE_LOG")) std::snprintf(g_log, sizeof g_log, "%s", path);
}

constexpr int kMaxThreads = 64;
int g_before_main[kMaxThreads];  // the thread ids there when main() was entered
int g_before_main_count = 0;

// Calls f with each thread id of the process.
template <class F>
void each_thread(F f) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') f(std::atoi(entry->d_name));
  }
  ::closedir(tasks);
}

void note(const char* call, const char* name) {
  if (g_log[0] == '\0') return;
  int threads = 0;
  int started = 0;
  each_thread([&](int id) {
    ++threads;
    bool before = false;
    for (int i = 0; i < g_before_main_count; ++i) before = before || g_before_main[i] == id;
    if (!before) ++started;
  });
  char line[512];
  int n = std::snprintf(line, sizeof line, "%d %s %.*s %d %d\n", static_cast<int>(::getpid()), call,
                        static_cast<int>(std::strcspn(name ? name : "-", "=")), name ? name : "-", threads, started);
  int fd = ::open(g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));
  ::close(fd);
}

template <class F>
F real(const char* symbol) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

// Entered once the libraries' initializers have run, just before main().
int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(), void (*fini)(),
                      void (*rtld_fini)(), void* stack_end) {
  each_thread([](int id) {
    if (g_before_main_count < kMaxThreads) g_before_main[g_before_main_count++] = id;
  });
  using Start = int (*)(int (*)(int, char**, char**), int, char**, void (*)(), void (*)(), void (*)(), void*);
  return real<Start>("__libc_start_main")(main, argc, argv, init, fini, rtld_fini, stack_end);
}

int setenv(const char* name, const char* value, int overwrite) noexcept {
  if (overwrite != 0 || std::getenv(name) == nullptr) note("setenv", name);
  return real<int (*)(const char*, const char*, int)>("setenv")(name, value, overwrite);
}

int unsetenv(const char* name) noexcept {
  if (std::getenv(name) != nullptr) note("unsetenv", name);  // taking out what is not there changes nothing
  return real<int (*)(const char*)>("unsetenv")(name);
}

int putenv(char* text) noexcept {
  note("putenv", text);
  return real<int (*)(char*)>("putenv")(text);
}

int clearenv() noexcept {
  note("clearenv", nullptr);
  return real<int (*)()>("clearenv")();
}

}  // extern "C"
