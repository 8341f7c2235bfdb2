// One program per user. The cookie jar is written whole by each save and the
// bundle is replaced whole by an update, so two processes of the program must
// never run side by side: a later launch would drop the cookies that the
// other one received, or install over it. The running program owns the
// identifier's name on the session bus, where a later launch hands over to
// it (it brings its window forward), and holds a lock on a file in the
// application data directory for the whole run, which also keeps away a
// launch that no bus connects to it.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/unique_fd.h"
#include "platform/platform.h"

namespace tovaren {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";
// What a launch that finds the program running, and cannot hand over to it,
// says before it ends with status 0.
inline constexpr std::string_view kAlreadyRunning = "衡枢已在运行。";

class InstanceLock {
 public:
  enum class State {
    Taken,          // this process took it
    Inherited,      // the program that restarted into this one held it and handed it on
    HeldElsewhere,  // another process of the program holds it
    Unavailable,    // no lock to take: the directory cannot be made, or the file system has no locks
  };

  // Makes the directory as the jar's setup would and tries the lock without
  // waiting. The lock lives as long as the object, and through a restart.
  static InstanceLock acquire(const std::filesystem::path& data_dir);
  static InstanceLock unavailable() { return InstanceLock(State::Unavailable, UniqueFd()); }

  State state() const { return state_; }
  // The descriptor that holds the lock; -1 unless Taken or Inherited.
  int fd() const { return fd_.get(); }

 private:
  InstanceLock(State state, UniqueFd fd) : state_(state), fd_(std::move(fd)) {}

  State state_;
  UniqueFd fd_;
};

enum class Launch {
  Run,             // this process is the program
  HandOver,        // ask the running one to present its window, then end with 0
  AlreadyRunning,  // say kAlreadyRunning on standard error, then end with 0
};

// The lock decides who runs; the bus lets a launch that is not to run bring
// the running program forward. Where there is no lock to take, the bus alone
// decides.
Launch decide_launch(InstanceLock::State lock, platform::Uniqueness bus);

}  // namespace tovaren
