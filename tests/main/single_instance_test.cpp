#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "main/single_instance.h"

namespace tovaren {
namespace {

namespace fs = std::filesystem;
using State = InstanceLock::State;
using platform::Uniqueness;

struct LaunchCase {
  State lock;
  Uniqueness bus;
  Launch expected;
};

TEST(DecideLaunch, TheLockDecidesWhoRunsTheBusWhoIsRaised) {
  const LaunchCase cases[] = {
      // The lock is ours: run, also when another launch owns the name on its way out.
      {State::Taken, Uniqueness::Primary, Launch::Run},
      {State::Taken, Uniqueness::NoBus, Launch::Run},
      {State::Taken, Uniqueness::Failed, Launch::Run},
      {State::Taken, Uniqueness::Remote, Launch::Run},
      // Restarted after an update: the lock came along.
      {State::Inherited, Uniqueness::Primary, Launch::Run},
      {State::Inherited, Uniqueness::NoBus, Launch::Run},
      {State::Inherited, Uniqueness::Failed, Launch::Run},
      {State::Inherited, Uniqueness::Remote, Launch::Run},
      // The program runs: bring it forward where the bus reaches it, else say so.
      {State::HeldElsewhere, Uniqueness::Remote, Launch::HandOver},
      {State::HeldElsewhere, Uniqueness::Primary, Launch::AlreadyRunning},
      {State::HeldElsewhere, Uniqueness::NoBus, Launch::AlreadyRunning},
      {State::HeldElsewhere, Uniqueness::Failed, Launch::AlreadyRunning},
      // No lock to be had: the bus alone keeps a second process away.
      {State::Unavailable, Uniqueness::Remote, Launch::HandOver},
      {State::Unavailable, Uniqueness::Primary, Launch::Run},
      {State::Unavailable, Uniqueness::NoBus, Launch::Run},
      {State::Unavailable, Uniqueness::Failed, Launch::Run},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_launch(c.lock, c.bus), c.expected)
        << "lock " << static_cast<int>(c.lock) << ", bus " << static_cast<int>(c.bus);
  }
}

TEST(AlreadyRunningMessage, IsOneLine) {
  EXPECT_FALSE(kAlreadyRunning.empty());
  EXPECT_EQ(kAlreadyRunning.find('\n'), std::string_view::npos);
}

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tovaren-lock-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    data_dir = root / "data" / "app.tovaren.desktop";
  }
  void TearDown() override { fs::remove_all(root); }

  static bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

  fs::path root;
  fs::path data_dir;
};

TEST_F(InstanceLockTest, FirstTakesItWhileItLivesNoOtherDoes) {
  {
    InstanceLock first = InstanceLock::acquire(data_dir);
    ASSERT_EQ(first.state(), State::Taken);
    ASSERT_GE(first.fd(), 0);
    EXPECT_TRUE(close_on_exec(first.fd())) << "children (a browser, WebKit's helpers) must not keep it";
    struct stat file {};
    ASSERT_EQ(::stat((data_dir / kInstanceLockFile).c_str(), &file), 0) << "the directory is made";
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    // A lock of the open file, not of the process: another open of it fails
    // even here, as it does in another process.
    InstanceLock second = InstanceLock::acquire(data_dir);
    EXPECT_EQ(second.state(), State::HeldElsewhere);
    EXPECT_LT(second.fd(), 0);
  }
  EXPECT_EQ(InstanceLock::acquire(data_dir).state(), State::Taken) << "released with its holder";
}

TEST_F(InstanceLockTest, ALockHandedOnThroughExecIsTakenOver) {
  InstanceLock before = InstanceLock::acquire(data_dir);
  ASSERT_EQ(before.state(), State::Taken);
  // What a restart leaves the new image: the same open file, without close-on-exec.
  const int handed_on = ::dup(before.fd());
  ASSERT_GE(handed_on, 0);
  ASSERT_FALSE(close_on_exec(handed_on));

  InstanceLock after = InstanceLock::acquire(data_dir);
  EXPECT_EQ(after.state(), State::Inherited);
  EXPECT_EQ(after.fd(), handed_on);
  EXPECT_TRUE(close_on_exec(handed_on)) << "not passed on to the new image's own children";
}

TEST_F(InstanceLockTest, AnotherFileWithoutCloseOnExecIsNotTheLock) {
  fs::create_directories(data_dir);
  std::ofstream(data_dir / "other") << "x";
  const int stray = ::open((data_dir / "other").c_str(), O_RDONLY);
  ASSERT_GE(stray, 0);
  InstanceLock lock = InstanceLock::acquire(data_dir);
  EXPECT_EQ(lock.state(), State::Taken);
  EXPECT_NE(lock.fd(), stray);
  ::close(stray);
}

TEST_F(InstanceLockTest, NoDirectoryNoLock) {
  fs::create_directories(root);
  std::ofstream(root / "data") << "a file where the directories should go";
  InstanceLock lock = InstanceLock::acquire(data_dir);
  EXPECT_EQ(lock.state(), State::Unavailable);
  EXPECT_LT(lock.fd(), 0);
}

}  // namespace
}  // namespace tovaren
