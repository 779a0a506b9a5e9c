/*
 * Works on the simulator's state: the directory named by PANELSIM_STATE holds the config, event
 * log and fault lines, and the emulated SRAM is the plain file /dev/sram, opened afresh and closed
 * for every access. The SRAM, state-directory and device helpers abort the process on a missing
 * variable, failed open, short transfer or failed command rather than return an error. Config and
 * log helpers read whole files line by line and match keys as line prefixes. in_child forks so the
 * given function runs with fresh per-process fault counters.
 */
#include "panel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace panel {

namespace {

constexpr char kSram[] = "/dev/sram";

int open_sram() {
  const int fd = open(kSram, O_RDWR);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

std::string state_dir() {
  const char* dir = std::getenv("PANELSIM_STATE");
  if (!dir) std::abort();  // these tests only make sense inside the simulator
  return dir;
}

std::vector<std::uint8_t> sram_read(std::uint32_t offset, std::uint32_t length) {
  std::vector<std::uint8_t> bytes(length);
  const int fd = open_sram();
  // Anything but the full length read aborts, so callers never get a partial buffer.
  if (pread(fd, bytes.data(), length, offset) != static_cast<ssize_t>(length)) std::abort();
  close(fd);
  return bytes;
}

void sram_write(std::uint32_t offset, const void* data, std::uint32_t length) {
  const int fd = open_sram();
  if (pwrite(fd, data, length, offset) != static_cast<ssize_t>(length)) std::abort();
  close(fd);
}

void sram_fill(std::uint32_t offset, std::uint8_t value, std::uint32_t length) {
  sram_write(offset, std::vector<std::uint8_t>(length, value).data(), length);
}

std::uint32_t sram_size() {
  struct stat st {};
  if (stat(kSram, &st) != 0) std::abort();
  return static_cast<std::uint32_t>(st.st_size);
}

void sram_zero() { sram_fill(0, 0, sram_size()); }

void device_unplug(const std::string& name) {
  // The && stops before rm when umount fails, and any nonzero status aborts.
  const std::string cmd = "umount /dev/" + name + " && rm /dev/" + name;
  if (std::system(cmd.c_str()) != 0) std::abort();
}

void device_plug(const std::string& name) {
  // touch recreates the node as a mount point for the bind mount of the state directory's copy.
  const std::string cmd =
      "touch /dev/" + name + " && mount --bind " + state_dir() + "/dev/" + name + " /dev/" + name;
  if (std::system(cmd.c_str()) != 0) std::abort();
}

void set_config(const std::string& key, const std::string& value) {
  const std::string path = state_dir() + "/config";
  std::ifstream in(path);
  std::ostringstream kept;
  // Keeps every line not starting with key=, so a key that merely begins another, like IP and IPX,
  // removes only its own lines. The new line goes last.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) != 0) kept << line << '\n';
  }
  in.close();
  std::ofstream(path) << kept.str() << key << '=' << value << '\n';
}

std::string config_value(const std::string& key) {
  std::ifstream in(state_dir() + "/config");
  std::string value;
  // Each match overwrites value, so the last line wins.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
  return value;
}

void log_clear() { std::ofstream(state_dir() + "/log", std::ios::trunc); }

std::vector<std::string> log_lines(const std::string& prefix) {
  std::ifstream in(state_dir() + "/log");
  std::vector<std::string> lines;
  const std::string head = prefix + ": ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) == 0) lines.push_back(line.substr(head.size()));
  }
  return lines;
}

std::vector<std::string> requests_on(const std::string& node) {
  std::vector<std::string> on_node;
  for (const std::string& l : log_lines("ioctl"))
    if (l.rfind(node + " ", 0) == 0) on_node.push_back(l.substr(node.size() + 1));
  return on_node;
}

void set_faults(const std::string& lines) { std::ofstream(state_dir() + "/faults") << lines; }

}  // namespace panel

namespace panel {

int in_child(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn() & 0xFF);
  int status = 0;
  waitpid(pid, &status, 0);
  // The child's result is cut to its low byte, and casting to int8_t turns -1's 255 back into -1.
  // A child killed by signal 9 gives 137.
  return WIFEXITED(status) ? static_cast<std::int8_t>(WEXITSTATUS(status)) : 128 + WTERMSIG(status);
}

}  // namespace panel
