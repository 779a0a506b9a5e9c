// libhwkit storage figures on the simulated panel:
//  - lock cost: e2pmgr_ReadE2PData against e2pif_Read_data of the same 128
//    bytes in one process, after a warm-up (target ratio <= 1.10);
//  - contention: the same total number of manager operations by 8 processes
//    and by 1 (target time ratio <= 1.25 on 2 cores: no convoy collapse);
//  - peak memory of a NOR write (one 64 KiB sector buffer, freed again).
//   hwkit_bench [ROUNDS]     (run inside the panel simulator)
#include <libhwkit.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

FILE* report = stdout;

double now_us() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Microseconds per call of a batch of calls.
template <typename F>
double per_call_us(int calls, F&& call) {
  const double t0 = now_us();
  for (int i = 0; i < calls; i++) call();
  return (now_us() - t0) / calls;
}

void lock_cost(int rounds) {
  unsigned char buf[128];
  for (int i = 0; i < 50; i++) e2pmgr_ReadE2PData(0x800, buf, 128);  // attach, initialise, warm
  std::vector<double> managed, raw;
  for (int r = 0; r < rounds; r++) {  // interleaved, so drifts of a loaded machine hit both
    raw.push_back(per_call_us(20, [&] { e2pif_Read_data(0x800, buf, 128); }));
    managed.push_back(per_call_us(20, [&] { e2pmgr_ReadE2PData(0x800, buf, 128); }));
  }
  const double m = median(managed), d = median(raw);
  std::fprintf(report,
               "lock cost: e2pmgr_ReadE2PData %.1f us, e2pif_Read_data %.1f us, ratio %.3f\n", m, d,
               m / d);
}

// Wall time of total manager operations shared by n processes started at
// once, each attached and warm before the start.
double contention_run(int processes, int total) {
  int ready[2], start[2];
  if (pipe(ready) != 0 || pipe(start) != 0) std::exit(1);
  std::vector<pid_t> pids;
  for (int p = 0; p < processes; p++) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      unsigned char buf[128];
      e2pmgr_ReadE2PData(0x800, buf, 128);
      (void)!write(ready[1], "r", 1);
      char c;
      (void)!read(start[0], &c, 1);
      for (int i = 0; i < total / processes; i++) e2pmgr_ReadE2PData(0x800, buf, 128);
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  close(start[0]);
  char c;
  for (int p = 0; p < processes; p++) (void)!read(ready[0], &c, 1);
  const double t0 = now_us();
  close(start[1]);
  for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
  close(ready[0]);
  return (now_us() - t0) / 1e6;
}

void contention(int rounds) {
  const int total = 4000;
  std::vector<double> one, eight;
  for (int r = 0; r < rounds; r++) {
    one.push_back(contention_run(1, total));
    eight.push_back(contention_run(8, total));
  }
  const double t1 = median(one), t8 = median(eight);
  std::fprintf(report,
               "contention: %d manager operations, 1 process %.3f s (%.1f us/op), 8 processes "
               "%.3f s (%.1f us/op), ratio %.3f\n",
               total, t1, t1 * 1e6 / total, t8, t8 * 1e6 / total, t8 / t1);
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// In a child: the peak resident set is reset just before the write, so its
// rise is what the write itself needed at most.
void nor_write_memory() {
  const pid_t pid = fork();
  if (pid == 0) {
    unsigned char data[4] = {1, 2, 3, 4};
    ft_SerialNOR_Read(1, 8, data, 4, nullptr);  // warm: stdio, identity path, the node
    const std::size_t heap_before = mallinfo2().uordblks;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long rss = status_kib("VmRSS:");
    const int rc = ft_SerialNOR_Write(1, 8, data, 4, nullptr);
    const long hwm = status_kib("VmHWM:");
    const std::size_t heap_after = mallinfo2().uordblks;
    std::fprintf(report,
                 "NOR write (4 bytes at sector 1): result %d, peak resident +%ld KiB over %ld "
                 "KiB, heap in use after %+ld bytes\n",
                 rc, hwm - rss, rss,
                 static_cast<long>(heap_after) - static_cast<long>(heap_before));
    std::fflush(report);
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 101;
  // The library prints a line per raw transfer: keep them off the report.
  report = fdopen(dup(STDOUT_FILENO), "w");
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  std::fprintf(report, "libhwkit storage, %d rounds, medians\n", rounds);
  lock_cost(rounds);
  std::fflush(report);
  contention(std::max(3, rounds / 20));
  std::fflush(report);
  nor_write_memory();
  return 0;
}
