// Runs a libhwkit call in a child process and reads what it printed, for
// the tests that use the library against the simulated devices: fault
// counters, a dying call and a board reset stay with the child.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace hwkit_test {

struct ChildRun {
  int exit_status = -1;  // -1 when not a normal exit
  int signal = 0;        // the signal that ended it, if one did
  int result = 0;
  bool returned = false;
  std::string out;  // what the library printed on standard output
};

// Runs call in a child process. Without devices, the child gets an empty
// /dev of its own (private mount namespace), so every node is missing there.
inline ChildRun in_child(const std::function<int()>& call, bool without_devices = false) {
  int out_pipe[2];
  int res_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(res_pipe), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[0]);
    close(res_pipe[0]);
    if (without_devices && (unshare(CLONE_NEWNS) != 0 ||
                            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                            mount("none", "/dev", "tmpfs", 0, nullptr) != 0))
      _exit(3);
    const int r = call();
    std::fflush(stdout);
    (void)!write(res_pipe[1], &r, sizeof r);
    _exit(0);
  }
  close(out_pipe[1]);
  close(res_pipe[1]);
  ChildRun run;
  char buf[4096];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<std::size_t>(n));
  run.returned = read(res_pipe[0], &run.result, sizeof run.result) == sizeof run.result;
  close(out_pipe[0]);
  close(res_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Number of open descriptors of the calling process. (readdir64: a 32-bit
// readdir fails on the host file systems' 64-bit inode numbers under qemu.)
inline int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir64(d) != nullptr) n++;
    closedir(d);
  }
  return n;
}

// call's result, or kLeaked when it left a descriptor open.
inline constexpr int kLeaked = 0x7EAC;
inline std::function<int()> closing(std::function<int()> call) {
  return [call] {
    const int before = open_descriptors();
    const int r = call();
    return open_descriptors() == before ? r : kLeaked;
  };
}

// The library's sources, line by line (lines[n] is line n), by file name.
inline const std::map<std::string, std::vector<std::string>>& library_sources() {
  static const std::map<std::string, std::vector<std::string>> sources = [] {
    std::map<std::string, std::vector<std::string>> all;
    DIR* d = opendir(HWKIT_SOURCE_DIR);
    for (dirent64* e; d != nullptr && (e = readdir64(d)) != nullptr;) {
      const std::string name = e->d_name;
      if (name.size() < 5 || name.substr(name.size() - 4) != ".cpp") continue;
      std::ifstream in(std::string(HWKIT_SOURCE_DIR) + "/" + name);
      std::vector<std::string> lines{""};
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      all[name] = lines;
    }
    if (d != nullptr) closedir(d);
    return all;
  }();
  return sources;
}

// True when line n of a library source is the printf of text: its format
// matches text up to the first conversion or escape (at most 16 characters).
inline bool printed_at(std::size_t n, const std::string& text) {
  static const std::string head = "printf(\"xl.%d %s() :";
  for (const auto& [name, lines] : library_sources()) {
    if (n >= lines.size()) continue;
    const std::size_t at = lines[n].find(head);
    if (at == std::string::npos) continue;
    const std::string format = lines[n].substr(at + head.size());
    std::size_t k = 0;
    while (k < 16 && k < format.size() && k < text.size() && format[k] == text[k] &&
           format[k] != '%' && format[k] != '\\')
      k++;
    if (k == 16 ||
        (k < format.size() && (format[k] == '%' || format[k] == '\\' || format[k] == '"')))
      return true;
  }
  return false;
}

// Splits printed output into diagnostic lines "xl.N FUNC() :TEXT", checks
// that N is the line of the printf that prints TEXT, and returns
// "FUNC() :TEXT" for each; plain trace lines are returned as printed. A line
// ends after its line ending, or where the next one starts (a few messages
// have no ending).
inline std::vector<std::string> diag_lines(const std::string& out) {
  static const std::regex line_re(
      "xl\\.([1-9][0-9]*) ([A-Za-z_0-9]+\\(\\) :((?:(?!xl\\.[1-9])[^\n])*\n?))");
  // The touch manager's calibration loaders also print plain trace lines.
  static const std::regex plain_re(
      "(0x[0-9a-f]+,0x[0-9a-f]+,0x[0-9a-f]+,0x[0-9a-f]+ \r\n|buffer\\[[0-9]+\\] = 0x[0-9a-f]+ "
      "\r\n|## 2 ## \r\n|## 3\\([0-9]+\\) ## \r\n)");
  std::vector<std::string> lines;
  std::smatch m;
  std::string rest = out;
  while (!rest.empty()) {
    if (std::regex_search(rest, m, plain_re, std::regex_constants::match_continuous)) {
      lines.push_back(m[0]);
      rest = m.suffix();
      continue;
    }
    if (!std::regex_search(rest, m, line_re, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "not a diagnostic line: " << rest;
      break;
    }
    EXPECT_TRUE(printed_at(std::stoul(m[1]), m[3])) << "line number " << m[1] << " for " << m[2];
    lines.push_back(m[2]);
    rest = m.suffix();
  }
  return lines;
}

}  // namespace hwkit_test
