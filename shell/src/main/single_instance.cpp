#include "main/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tovaren {
namespace {

namespace fs = std::filesystem;

bool try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    char* rest = nullptr;
    const long fd = std::strtol(name.c_str(), &rest, 10);
    if (rest != name.c_str() && *rest == '\0' && fd >= 3 && fd < 1 << 20) fds.push_back(static_cast<int>(fd));
  }
  if (!error) return fds;
  fds.clear();  // no /proc: look at the usual range
  for (int fd = 3; fd < 1024; ++fd) fds.push_back(fd);
  return fds;
}

// A restart hands the lock on as an open descriptor without close-on-exec
// (every descriptor this process opens has it): the same open file, so the
// lock is already ours. Opening the file again would meet our own lock.
std::optional<UniqueFd> inherited_lock(const fs::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  for (int fd : open_descriptors()) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (held.st_dev != file.st_dev || held.st_ino != file.st_ino) continue;
    if (!try_lock(fd)) continue;
    // From here on the program's own children must not inherit it.
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return UniqueFd(fd);
  }
  return std::nullopt;
}

}  // namespace

InstanceLock InstanceLock::acquire(const fs::path& data_dir) {
  std::error_code error;
  fs::create_directories(data_dir, error);
  const fs::path path = data_dir / kInstanceLockFile;
  if (auto inherited = inherited_lock(path)) return InstanceLock(State::Inherited, std::move(*inherited));
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return unavailable();
  if (try_lock(fd.get())) return InstanceLock(State::Taken, std::move(fd));
  if (errno == EWOULDBLOCK) return InstanceLock(State::HeldElsewhere, UniqueFd());
  return unavailable();
}

Launch decide_launch(InstanceLock::State lock, platform::Uniqueness bus) {
  switch (lock) {
    case InstanceLock::State::Taken:
    case InstanceLock::State::Inherited:
      // Ours whatever the bus says: a launch that lost the lock to us may own
      // the name for a moment on its way out, and must not make us leave too.
      return Launch::Run;
    case InstanceLock::State::HeldElsewhere:
      return bus == platform::Uniqueness::Remote ? Launch::HandOver : Launch::AlreadyRunning;
    case InstanceLock::State::Unavailable:
      break;
  }
  return bus == platform::Uniqueness::Remote ? Launch::HandOver : Launch::Run;
}

}  // namespace tovaren
