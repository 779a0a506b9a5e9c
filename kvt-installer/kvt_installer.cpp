// kvt-installer: validates an update package before it is installed.
//   -c FILE  the sw-description FILE suits this panel
//   -t DIR   the unpacked package in DIR is complete and correct
// The verdict is the exit status; reasons go to standard error and syslog.
#include "compatibility.h"
#include "image_directory.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Only zero versus non-zero is ever read, so any number of -v options turns on the informational
// and debug syslog lines.
int verbosity = 0;

// Statuses of the tool itself; a check's own result is returned unchanged, so a failed check's 1
// is the same status as a usage error.
constexpr int kExitPassed = 0;
constexpr int kExitUsage = 1;
constexpr int kExitBadPath = 5;

void print_help(std::FILE* stream) {
  std::fputs(
      "usage: kvt-installer [-c FILE] [-t DIR] [-h] [-v]\n"
      "    -t Test unpacked CPIO validity and exit.\n"
      "    -c Test image sw_description compatibility and exit.\n"
      "    -h Print this help message.\n"
      "    -v Increase verbosity.\n",
      stream);
  std::fputs("version 0.0 (ARM)\n", stream);
}

[[noreturn]] void usage_error(const char* message) {
  std::fputs(message, stderr);
  print_help(stderr);
  std::exit(kExitUsage);
}

// getopt leaves the offending character in optopt both for an unknown option and for a missing
// argument; a non-printable option gets only the help text.
[[noreturn]] void option_error(int option) {
  if (option == 't')
    std::fputs("missing parameter: '-t' requires a path.\n", stderr);
  else if (option == 'c')
    std::fputs("missing parameter: '-c' requires a file.\n", stderr);
  else if (std::isprint(option))
    std::fprintf(stderr, "unknown option: '-%c'.\n", option);
  print_help(stderr);
  std::exit(kExitUsage);
}

bool is_regular_file(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// errno is set to EIO so that perror has a reason to print after what; every bad path exits with
// status 5 before any check runs.
[[noreturn]] void bad_path(const char* what, const char* log_message) {
  errno = EIO;
  std::perror(what);
  syslog(LOG_ERR, "%s", log_message);
  std::exit(kExitBadPath);
}

void log_verbose(int priority, const char* message) {
  if (verbosity) syslog(priority, "%s", message);
}

}  // namespace

int main(int argc, char** argv) {
  // A mask of 255 sets the bits of all eight syslog priorities, so nothing from LOG_EMERG to
  // LOG_DEBUG is filtered out.
  setlogmask(255);
  openlog("kvtinstaller", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);

  const char* file = nullptr;
  const char* dir = nullptr;
  bool want_compatibility = false;
  bool want_directory = false;
  int opt;
  // The colons make -c and -t take an argument; with no leading colon getopt reports a missing
  // argument as '?' too, which lands in option_error.
  while ((opt = getopt(argc, argv, "vhc:t:")) != -1) {
    switch (opt) {
      case 'c':
        file = optarg;
        want_compatibility = true;
        break;
      case 't':
        dir = optarg;
        want_directory = true;
        break;
      case 'v':
        ++verbosity;
        break;
      case 'h':
        print_help(stdout);
        return kExitPassed;
      default:
        option_error(optopt);
    }
  }
  log_verbose(LOG_INFO, "KVT installer started");

  // A wrong call is a failure, never a passed check.
  if (want_compatibility && want_directory)
    usage_error("invalid options: -c and -t cannot be combined.\n");
  if (!want_compatibility && !want_directory) usage_error("missing option: Use -c or -t\n");

  int result;
  if (want_compatibility) {
    // stat follows symbolic links, so a link to a regular file passes this test.
    if (!is_regular_file(file)) bad_path("sw-description file", "sw-description file not found");
    log_verbose(LOG_DEBUG, "Testing image and sw_description file compatibility...");
    result = check_package_compatibility(file);
  } else {
    if (!is_directory(dir)) bad_path("image directory", "Input directory");
    log_verbose(LOG_DEBUG, "Testing image and sw_description file validity...");
    result = check_image_directory(dir);
  }
  // perror reports the errno that the failing check left set.
  if (result != 0) std::perror("Validation error of sw-description");
  return result;
}
