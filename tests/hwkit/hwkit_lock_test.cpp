// The managers' cross-process lock and the touch-data copies under stress on
// the simulated panel: power cuts at every byte of a copy, many processes at
// once, fresh blocks found by many processes at once, a dying initialiser
// and a dying lock holder. Figures go to standard output.
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace hwkit_test;

namespace {

constexpr char kE2pKeyFile[] = "/tmp/_e2pManager_keyfile";
constexpr char kSramKeyFile[] = "/tmp/_SramManager_keyfile";

// A power cut takes the whole panel down: the shared blocks go with it.
void reboot_panel() {
  remove_block(kE2pKeyFile);
  remove_block(kSramKeyFile);
}

// Starts fn in a child whose standard output is discarded; its result
// (0..255) is the exit status.
pid_t spawn(const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    _exit(fn() & 0xFF);
  }
  return pid;
}

// Exit status of a child, or 128 + the signal that ended it.
int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Children wait on a pipe until the parent closes it: all start at once.
class StartLine {
 public:
  StartLine() { EXPECT_EQ(pipe(fds_), 0); }
  ~StartLine() {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void wait() const {  // in a child
    close(fds_[1]);
    char c;
    (void)!read(fds_[0], &c, 1);
  }
  void go() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class Lock : public Storage {
 protected:
  void SetUp() override {
    Storage::SetUp();
    reboot_panel();
  }
};

// ------------------------------------------------------------ power cuts

struct CutCase {
  const char* name;
  std::uint16_t counter_a;
  std::uint16_t counter_b;
  std::uint32_t cut_copy;  // the copy the write goes to
};

TEST_F(Lock, PowerCutAtEveryByteOfEitherCopy) {
  const std::vector<CutCase> cases{{"copy A", 1, 2, kCopyA}, {"copy B", 3, 2, kCopyB}};
  int run = 0;
  int survived = 0;
  for (const CutCase& c : cases) {
    const Payload pa = payload_of(50, c.counter_a);
    const Payload pb = payload_of(51, c.counter_b);
    const Payload& old_p = c.cut_copy == kCopyA ? pb : pa;
    for (unsigned bytes = 0; bytes <= 128; bytes++) {
      const std::string where = std::string(c.name) + " cut after " + std::to_string(bytes);
      node_write("e2p", kCopyA, touch_record(pa, c.counter_a));
      node_write("e2p", kCopyB, touch_record(pb, c.counter_b));
      const Payload new_p = payload_of(52, bytes);
      set_faults("torn e2p " + std::to_string(bytes) + "\n");
      const int cut = wait_for(spawn([&new_p] { return e2pmgr_Write_Touch_data(new_p.data()); }));
      set_faults("");
      reboot_panel();
      run++;
      ASSERT_EQ(cut, 128 + SIGKILL) << where;
      bool ok = true;
      const ChildRun after = in_child([&] {
        Payload p{};
        const int rc = e2pmgr_Read_Touch_data(p.data());
        if (rc != 0) return rc;
        return p == old_p ? 1 : p == new_p ? 2 : 3;
      });
      ok = ok && (after.result == 1 || after.result == 2);
      EXPECT_TRUE(after.result == 1 || after.result == 2)
          << where << ": read gave " << after.result << " (1 old, 2 new, 3 neither)";
      // The next write repairs whatever the cut left.
      const Payload repair = payload_of(53, bytes);
      EXPECT_EQ(in_child([&repair] { return e2pmgr_Write_Touch_data(repair.data()); }).result, 0)
          << where;
      const StoredCopy a = stored_copy(kCopyA);
      const StoredCopy b = stored_copy(kCopyB);
      ok = ok && a.valid && b.valid && (a.payload == repair || b.payload == repair);
      EXPECT_TRUE(a.valid && b.valid) << where << ": both copies whole after the repair";
      EXPECT_TRUE(a.payload == repair || b.payload == repair) << where;
      survived += ok ? 1 : 0;
    }
  }
  std::cout << "power cuts: " << run << " run (bytes 0..128 of copy A and of copy B), " << survived
            << " survived\n";
  EXPECT_EQ(survived, run);
}

// -------------------------------------------------------- serialisation

// True when p is a payload that writer w wrote in round r, for some w < writers, r < rounds.
bool written_by_someone(const Payload& p, std::uint32_t writers, std::uint32_t rounds) {
  std::uint32_t w = 0;
  std::uint32_t r = 0;
  std::memcpy(&w, p.data(), 4);
  std::memcpy(&r, p.data() + 4, 4);
  return w < writers && r < rounds && p == payload_of(w, r);
}

std::uint16_t current_counter() {
  const StoredCopy a = stored_copy(kCopyA);
  const StoredCopy b = stored_copy(kCopyB);
  // No usable copy: the next write starts from counter 0.
  if (!a.valid) return b.valid ? b.counter : 0;
  if (!b.valid) return a.counter;
  const bool b_newer = a.counter == 0xFFFF ? b.counter == 0
                       : a.counter == 0    ? b.counter != 0 && b.counter != 0xFFFF
                                           : b.counter > a.counter;
  return b_newer ? b.counter : a.counter;
}

constexpr std::uint32_t kProcesses = 8;
constexpr std::uint32_t kRounds = 500;

TEST_F(Lock, EightProcessesWriteTouchDataWithoutLosingOne) {
  // Start near the wrap of the counter, so the run crosses 0xFFFF.
  node_write("e2p", kCopyA, touch_record(payload_of(0, 0), 0xFE00));
  const std::uint16_t start = current_counter();
  StartLine line;
  std::vector<pid_t> pids;
  for (std::uint32_t w = 0; w < kProcesses; w++)
    pids.push_back(spawn([w, &line] {
      line.wait();
      int bad = 0;
      for (std::uint32_t r = 0; r < kRounds; r++) {
        const Payload p = payload_of(w, r);
        if (e2pmgr_Write_Touch_data(p.data()) != 0) bad++;
        Payload seen{};
        if (e2pmgr_Read_Touch_data(seen.data()) != 0 ||
            !written_by_someone(seen, kProcesses, kRounds))
          bad++;
      }
      return bad > 0 ? 1 : 0;
    }));
  const std::int64_t t0 = now_ns();
  line.go();
  for (const pid_t pid : pids)
    EXPECT_EQ(wait_for(pid), 0) << "a write failed or a read was foreign";
  const double seconds = static_cast<double>(now_ns() - t0) / 1e9;
  const std::uint16_t end = current_counter();
  const std::uint16_t advanced = static_cast<std::uint16_t>(end - start);
  std::cout << "serialisation (EEPROM): " << kProcesses << " processes x " << kRounds
            << " touch-data writes, counter 0x" << std::hex << start << " -> 0x" << end << std::dec
            << " (+" << advanced << "), " << seconds << " s\n";
  EXPECT_EQ(advanced, kProcesses * kRounds);
  const StoredCopy a = stored_copy(kCopyA);
  const StoredCopy b = stored_copy(kCopyB);
  EXPECT_TRUE(a.valid && written_by_someone(a.payload, kProcesses, kRounds));
  EXPECT_TRUE(b.valid && written_by_someone(b.payload, kProcesses, kRounds));
}

// A block of SRAM that every process rewrites whole with its own pattern and
// reads back: a read that sees two writers' bytes was not serialised.
TEST_F(Lock, EightProcessesRewriteAnSramBlockWhole) {
  constexpr std::uint32_t kOffset = 0x8000;
  constexpr std::int32_t kLength = 0x4000;
  StartLine line;
  std::vector<pid_t> pids;
  for (std::uint32_t w = 0; w < kProcesses; w++)
    pids.push_back(spawn([w, &line] {
      line.wait();
      std::vector<std::uint8_t> mine(kLength);
      std::vector<std::uint8_t> seen(kLength);
      int mixed = 0;
      for (std::uint32_t r = 0; r < kRounds; r++) {
        std::fill(mine.begin(), mine.end(), static_cast<std::uint8_t>(w * 31 + r));
        if (srammgr_WriteSRAMData(kOffset, mine.data(), kLength) != 0) return 2;
        if (srammgr_ReadSRAMData(kOffset, seen.data(), kLength) != 0) return 2;
        if (std::count(seen.begin(), seen.end(), seen[0]) != kLength) mixed++;
      }
      return mixed > 0 ? 1 : 0;
    }));
  const std::int64_t t0 = now_ns();
  line.go();
  int failures = 0;
  for (const pid_t pid : pids) failures += wait_for(pid) != 0 ? 1 : 0;
  const double seconds = static_cast<double>(now_ns() - t0) / 1e9;
  std::cout << "serialisation (SRAM): " << kProcesses << " processes x " << kRounds
            << " whole 16 KiB rewrites and reads, " << failures << " processes saw a mixed block, "
            << seconds << " s\n";
  EXPECT_EQ(failures, 0);
  const Bytes block = panel::sram_read(kOffset, kLength);
  EXPECT_EQ(std::count(block.begin(), block.end(), block[0]), kLength);
}

// ------------------------------------------------------ fresh block storms

struct StormCase {
  const char* name;
  int rounds;
  const char* key_file;
  const char* module_command;
  std::function<int(std::uint32_t, std::uint32_t)> first_call;
};

TEST_F(Lock, FreshBlockStorms) {
  const std::vector<StormCase> cases{
      {"EEPROM", 200, kE2pKeyFile, "modprobe tessel_eeprom",
       [](std::uint32_t w, std::uint32_t r) {
         const Payload p = payload_of(w, r);
         return e2pmgr_Write_Touch_data(p.data());
       }},
      // the same procedure with the SRAM manager's constants: fewer rounds
      {"SRAM", 50, kSramKeyFile, "modprobe spi_sram",
       [](std::uint32_t w, std::uint32_t) {
         std::uint8_t b = static_cast<std::uint8_t>(w);
         return srammgr_WriteSRAMData(0x100 + w, &b, 1);
       }},
  };
  for (const StormCase& c : cases) {
    const int rounds = c.rounds;
    const std::uint16_t start = current_counter();
    int clean_rounds = 0;
    for (int round = 0; round < rounds; round++) {
      remove_block(c.key_file);
      panel::log_clear();
      StartLine line;
      std::vector<pid_t> pids;
      for (std::uint32_t w = 0; w < kProcesses; w++)
        pids.push_back(spawn([&c, w, round, &line] {
          line.wait();
          return c.first_call(w, static_cast<std::uint32_t>(round)) == 0 ? 0 : 1;
        }));
      line.go();
      bool ok = true;
      for (const pid_t pid : pids) ok = wait_for(pid) == 0 && ok;
      const std::size_t loads = count(panel::log_lines("system"), c.module_command);
      EXPECT_TRUE(ok) << c.name << " round " << round;
      EXPECT_EQ(loads, 1u) << c.name << " round " << round << ": initialisations";
      clean_rounds += ok && loads == 1 ? 1 : 0;
    }
    std::string updates;
    if (c.key_file == kE2pKeyFile) {
      const std::uint16_t advanced = static_cast<std::uint16_t>(current_counter() - start);
      EXPECT_EQ(advanced, kProcesses * static_cast<std::uint32_t>(rounds)) << "lost updates";
      updates = ", touch-data counter +" + std::to_string(advanced);
    }
    std::cout << "fresh block storms (" << c.name << "): " << rounds << " rounds of " << kProcesses
              << " processes, " << clean_rounds << " with exactly one initialisation" << updates
              << "\n";
  }
}

// ------------------------------------------------------- dying processes

// An initialiser that dies half-way (its module load hangs, then it is
// killed) leaves no half-made block: a process that comes meanwhile waits,
// and goes on as soon as the initialiser is gone, initialising afresh.
TEST_F(Lock, DyingInitialiserNeitherBlocksNorLeavesAHalfMadeMutex) {
  const std::string dir = panel::state_dir() + "/hang-bin";
  mkdir(dir.c_str(), 0755);
  const std::string mark = dir + "/started";
  unlink(mark.c_str());
  std::ofstream(dir + "/modprobe") << "#!/bin/sh\ntouch '" << mark << "'\nexec sleep 30\n";
  chmod((dir + "/modprobe").c_str(), 0755);

  const pid_t initialiser = spawn([&dir] {
    setenv("PATH", (dir + ":" + std::getenv("PATH")).c_str(), 1);
    return e2pmgr_WriteE2PData(0x40, "ab", 2) == 0 ? 0 : 1;
  });
  for (int i = 0; i < 3000 && access(mark.c_str(), F_OK) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(access(mark.c_str(), F_OK), 0) << "the initialiser never reached its module load";

  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t next = spawn([&done] {
    char b[2];
    const int rc = e2pmgr_ReadE2PData(0x40, b, 2);
    (void)!write(done[1], "x", 1);
    return rc == 0 ? 0 : 1;
  });
  close(done[1]);
  pollfd waiting{done[0], POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 500), 0) << "a process went on while the block was half made";
  kill(initialiser, SIGKILL);
  EXPECT_EQ(wait_for(initialiser), 128 + SIGKILL);
  EXPECT_EQ(poll(&waiting, 1, 10000), 1) << "the next process still waits after the death";
  EXPECT_EQ(wait_for(next), 0);
  close(done[0]);
  EXPECT_EQ(count(panel::log_lines("system"), "modprobe tessel_eeprom"), 2u)
      << "the dead initialiser's and the one that started afresh";
  // From now on the block is whole: nobody initialises it again.
  EXPECT_EQ(in_child([] { return e2pmgr_WriteE2PData(0x40, "cd", 2); }).result, 0);
  EXPECT_EQ(count(panel::log_lines("system"), "modprobe tessel_eeprom"), 2u);
}

struct HolderCase {
  const char* name;
  const char* stop_fault;
  std::function<int()> held;
  std::function<int()> next;
};

// A process killed while it holds a manager's lock (stopped inside its
// device request) does not freeze the others: the next locker takes over.
TEST_F(Lock, DeadHolderIsTakenOver) {
#if defined(__arm__)
  GTEST_SKIP() << "qemu-user does not emulate robust futexes (set_robust_list); host builds only";
#endif
  const std::vector<HolderCase> cases{
      {"EEPROM", "stop e2p 1\n", [] { return e2pmgr_WriteE2PData(0x80, "abcd", 4); },
       [] {
         char b[4];
         return e2pmgr_ReadE2PData(0x80, b, 4);
       }},
      {"SRAM", "stop sram 1\n", [] { return srammgr_WriteSRAMData(0x80, "abcd", 4); },
       [] {
         char b[4];
         return srammgr_ReadSRAMData(0x80, b, 4);
       }},
  };
  for (const HolderCase& c : cases) {
    set_faults(c.stop_fault);
    const pid_t holder = spawn(c.held);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status)) << c.name << ": the holder did not stop in its request";
    set_faults("");

    int done[2];
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> waiters;
    for (int i = 0; i < 3; i++)
      waiters.push_back(spawn([&c, &done] {
        const int rc = c.next();
        const std::int64_t t = now_ns();
        (void)!write(done[1], &t, sizeof t);
        return rc == 0 ? 0 : 1;
      }));
    close(done[1]);
    pollfd waiting{done[0], POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 300), 0) << c.name << ": the lock did not hold the others";
    const std::int64_t killed = now_ns();
    kill(holder, SIGKILL);
    wait_for(holder);
    std::int64_t first = 0;
    ASSERT_EQ(poll(&waiting, 1, 10000), 1) << c.name << ": nobody took the lock over";
    ASSERT_EQ(read(done[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    for (const pid_t pid : waiters) EXPECT_EQ(wait_for(pid), 0) << c.name;
    close(done[0]);
    std::cout << "dead holder (" << c.name << "): next lock taken "
              << static_cast<double>(first - killed) / 1e6 << " ms after the kill; "
              << waiters.size() << " waiting processes finished\n";
  }
}

}  // namespace
