// The status lock across processes: never two holders, a live holder never
// broken, a dead holder's lock taken over, anything else at the lock path
// refused after a bound. Runs inside the panel simulator (its own /var/lock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "libnetconfig.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr char kLock[] = "/var/lock/test-status.lock";

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A child process that runs fn and exits with its result.
pid_t spawn(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn() & 0xFF);
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A holder in a child: takes the lock, says so through a pipe, then waits
// for a byte before it releases, or is killed or stopped meanwhile.
class Holder {
 public:
  Holder() {
    if (pipe(held_) != 0 || pipe(go_) != 0) std::abort();
    pid_ = spawn([this] {
      if (exclusive_lock(kLock) != 1) return 1;
      const char b = 'h';
      if (write(held_[1], &b, 1) != 1) return 2;
      char c;
      if (read(go_[0], &c, 1) != 1) return 3;
      return exclusive_unlock(kLock) == 0 ? 0 : 4;
    });
    char b;
    taken_ = read(held_[0], &b, 1) == 1;
  }
  ~Holder() {
    close(held_[0]), close(held_[1]), close(go_[0]), close(go_[1]);
    if (!reaped_) kill(pid_, SIGKILL), reap(pid_);
  }
  bool taken() const { return taken_; }
  pid_t pid() const { return pid_; }
  void release() {
    const char b = 'r';
    ASSERT_EQ(1, write(go_[1], &b, 1));
  }
  int finish() {
    reaped_ = true;
    return reap(pid_);
  }

 private:
  int held_[2]{}, go_[2]{};
  pid_t pid_ = -1;
  bool taken_ = false, reaped_ = false;
};

class StatusLock : public ::testing::Test {
 protected:
  void SetUp() override { std::system("rm -rf /var/lock/*"); }
};

// Each worker enters the lock repeatedly and claims a marker that no one else
// may hold at the same time. Some workers follow the plain directory
// protocol of other programs; some die inside the lock on their last round.
TEST_F(StatusLock, ManyProcessesNeverHoldItAtOnce) {
  constexpr int kWorkers = 8, kRounds = 4;
  const std::string marker = "/var/lock/test-inside";
  enum Kind { Library, LibraryDiesInside, PlainDirectory };
  const Kind kinds[kWorkers] = {Library,           Library, Library,        LibraryDiesInside,
                                LibraryDiesInside, Library, PlainDirectory, PlainDirectory};
  auto inside = [&] {
    const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) return false;  // someone else is inside
    close(fd);
    usleep(20000);
    unlink(marker.c_str());
    return true;
  };
  const auto t0 = Clock::now();
  std::vector<pid_t> workers;
  for (Kind kind : kinds) {
    workers.push_back(spawn([&, kind] {
      for (int round = 0; round < kRounds; ++round) {
        if (kind == PlainDirectory) {
          for (int tries = 0; mkdir(kLock, 0777) != 0; ++tries) {
            if (tries == 1200) return 15;  // a minute: the lock was left behind
            usleep(50000);
          }
          if (!inside()) return 10;
          rmdir(kLock);
          continue;
        }
        if (exclusive_lock(kLock) != 1) return 11;
        if (kind == LibraryDiesInside && round == kRounds - 1) {
          const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
          if (fd < 0) return 12;
          close(fd);
          unlink(marker.c_str());
          kill(getpid(), SIGKILL);  // dies holding the lock
        }
        if (!inside()) return 13;
        if (exclusive_unlock(kLock) != 0) return 14;
      }
      return 0;
    }));
  }
  for (int i = 0; i < kWorkers; ++i) {
    const int expected = kinds[i] == LibraryDiesInside ? 128 + SIGKILL : 0;
    EXPECT_EQ(expected, reap(workers[i])) << "worker " << i;
  }
  // No worker waited for ever behind a dead holder (how soon one is taken
  // over is timed below, apart from the load of many workers).
  EXPECT_LT(seconds_since(t0), 60.0);
  // The last holder may have died inside; either way the lock is free to take.
  EXPECT_EQ(1, exclusive_lock(kLock));
  EXPECT_EQ(0, exclusive_unlock(kLock));
  EXPECT_FALSE(exists(kLock));
}

struct Death {
  const char* name;
  bool reaped;  // a killed holder stays a zombie until its parent waits
};

TEST_F(StatusLock, LockOfAHolderKilledInsideIsTakenOverAtOnce) {
  for (const Death& death : {Death{"zombie", false}, Death{"reaped", true}}) {
    Holder holder;
    ASSERT_TRUE(holder.taken()) << death.name;
    kill(holder.pid(), SIGKILL);
    if (death.reaped) {
      EXPECT_EQ(128 + SIGKILL, holder.finish());
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(1, exclusive_lock(kLock)) << death.name;
    EXPECT_LT(seconds_since(t0), 3.0) << death.name;
    EXPECT_EQ(0, exclusive_unlock(kLock)) << death.name;
  }
}

TEST_F(StatusLock, StoppedHolderIsNeverBroken) {
  Holder holder;
  ASSERT_TRUE(holder.taken());
  kill(holder.pid(), SIGSTOP);
  int took[2];
  ASSERT_EQ(0, pipe(took));
  const pid_t waiter = spawn([&] {
    const int rc = exclusive_lock(kLock);
    const char b = 't';
    if (write(took[1], &b, 1) != 1) return 2;
    return rc == 1 && exclusive_unlock(kLock) == 0 ? 0 : 1;
  });
  // Longer than the bound after which an unknown lock counts as stale.
  sleep(13);
  fcntl(took[0], F_SETFL, O_NONBLOCK);
  char b;
  EXPECT_EQ(-1, read(took[0], &b, 1)) << "the waiter broke a live holder's lock";
  EXPECT_TRUE(exists(kLock));

  holder.release();
  kill(holder.pid(), SIGCONT);
  EXPECT_EQ(0, holder.finish());
  fcntl(took[0], F_SETFL, 0);
  const auto t0 = Clock::now();
  EXPECT_EQ(1, read(took[0], &b, 1));
  EXPECT_LT(seconds_since(t0), 3.0);
  EXPECT_EQ(0, reap(waiter));
  close(took[0]), close(took[1]);
}

TEST_F(StatusLock, ReleaseRemovesOnlyTheHoldersOwnLock) {
  // Not held: another process's lock stays.
  Holder other;
  ASSERT_TRUE(other.taken());
  EXPECT_EQ(-1, exclusive_unlock(kLock));
  EXPECT_TRUE(exists(std::string(kLock) + "/owner"));
  other.release();
  EXPECT_EQ(0, other.finish());
  EXPECT_FALSE(exists(kLock));

  // A plain directory lock of another program is not ours either.
  ASSERT_EQ(0, mkdir(kLock, 0777));
  EXPECT_EQ(-1, exclusive_unlock(kLock));
  EXPECT_TRUE(exists(kLock));
}

struct Foreign {
  const char* name;
  const char* make;  // shell command that puts the object at $L
};

// Anything at the lock path that is neither a lock directory nor empty makes
// the operation fail after the bound instead of waiting for ever; the object
// is left as it is. The cases run at the same time, each on its own path.
TEST_F(StatusLock, ForeignObjectAtTheLockPathFailsAfterABound) {
  const Foreign cases[] = {
      {"regular file", "echo x >$L"},
      {"directory with other content", "mkdir $L && touch $L/x"},
      {"directory with a bad record", "mkdir $L && touch $L/owner $L/x"},
      {"symbolic link to a directory", "mkdir $L.d && ln -s $L.d $L"},
      {"dangling symbolic link", "ln -s /nowhere $L"},
      {"FIFO", "mkfifo $L"},
  };
  std::vector<pid_t> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string lock = "/var/lock/foreign" + std::to_string(i) + ".lock";
    const std::string make = "L=" + lock + "; " + cases[i].make;
    ASSERT_EQ(0, std::system(make.c_str())) << cases[i].name;
    runs.push_back(spawn([lock] {
      const auto t0 = Clock::now();
      const int rc = exclusive_lock(lock.c_str());
      const double waited = seconds_since(t0);
      if (rc != -1) return 1;
      if (waited < 9.5) return 2;
      if (waited > 20) return 3;
      return 0;
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(0, reap(runs[i])) << cases[i].name << " (1 taken, 2 too early, 3 too late)";
    const std::string lock = "/var/lock/foreign" + std::to_string(i) + ".lock";
    EXPECT_TRUE(exists(lock)) << cases[i].name;
  }
}

TEST_F(StatusLock, StatusOperationsFailOnAForeignObject) {
  ASSERT_EQ(0, std::system("echo x >/var/lock/eth0-status.lock"));
  const auto t0 = Clock::now();
  EXPECT_EQ(-1, duplicate_set_status(1, 0));
  EXPECT_GE(seconds_since(t0), 9.5);
  EXPECT_FALSE(exists("/var/lock/eth0-status"));
}

// The status file is never opened through a symbolic link: the link's target
// stays as it was and the write fails.
TEST_F(StatusLock, StatusFileIsNotFollowedThroughALink) {
  ASSERT_EQ(0, std::system("echo keep >/var/lock/target; ln -s target /var/lock/eth1-status"));
  EXPECT_EQ(-1, duplicate_set_status(0, 1));
  char buf[8] = {};
  EXPECT_EQ(kStatusMissing,
            status_read("/var/lock/eth1-status.lock", "/var/lock/eth1-status", buf, sizeof buf));
  const int fd = open("/var/lock/target", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(5, read(fd, buf, sizeof buf));
  close(fd);
  EXPECT_EQ(std::string("keep\n"), std::string(buf, 5));
  EXPECT_FALSE(exists("/var/lock/eth1-status.lock"));
}

TEST_F(StatusLock, StatusIsWrittenInPlaceAndReadBack) {
  ASSERT_EQ(0, status_write("/var/lock/x.lock", "/var/lock/x", "NGNG", 4));
  ASSERT_EQ(0, status_write("/var/lock/x.lock", "/var/lock/x", "OK", 2));
  char buf[8] = {};
  EXPECT_EQ(4, status_read("/var/lock/x.lock", "/var/lock/x", buf, sizeof buf));
  EXPECT_EQ(std::string("OKNG"), std::string(buf, 4)) << "written from the start, not truncated";
  EXPECT_EQ(kStatusMissing, status_read("/var/lock/y.lock", "/var/lock/y", buf, sizeof buf));
  EXPECT_FALSE(exists("/var/lock/y")) << "reading creates nothing";
}

}  // namespace
