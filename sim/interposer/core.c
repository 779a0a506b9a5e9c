/* LD_PRELOAD interposer of the panel simulator: the core.
 *
 * Emulated device nodes are plain files under $PANELSIM_STATE/dev, bound over
 * /dev/<name> inside the sandbox. open/read/write/mmap on them are native;
 * only ioctl needs emulating. A descriptor is recognised by its inode, so
 * dup'ed and inherited descriptors work and paths do not matter. The core
 * finds the node and hands the request to its device model (dev_*.c, listed
 * in devices.c). Nodes whose model emulates writes (NOR flash, boot card)
 * also get write/pwrite: NOR programming can only clear bits and a card
 * ends where a plain file would grow; both count writes for power cuts.
 *
 * Also logs every system()/popen() command line and turns "board down"
 * (reset request, reboot stub) into exit status 99.
 *
 * Plain C with libc only: it is loaded into every process of the sandbox,
 * including ASan-instrumented ones and qemu-arm itself, and must not drag a
 * C++ runtime along. No constructor: nothing runs until the first call.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "panelsim_core.h"

/* ---------------------------------------------------------------- helpers */

EXPORT const char* panelsim_state_dir(void) {
  const char* d = getenv("PANELSIM_STATE");
  return (d && *d) ? d : NULL;
}

int state_path(char* buf, size_t size, const char* name) {
  const char* d = panelsim_state_dir();
  if (!d) return -1;
  int n = snprintf(buf, size, "%s/%s", d, name);
  return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

void append_line(const char* name, const char* text, size_t len) {
  char path[4096];
  if (state_path(path, sizeof path, name)) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  /* one write per line keeps lines of concurrent processes whole */
  ssize_t r = real_write(fd, text, len);
  (void)r;
  close(fd);
}

EXPORT void panelsim_log(const char* fmt, ...) {
  int saved = errno;
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small - 1, fmt, ap);
  va_end(ap);
  if (n < 0) goto out;
  if ((size_t)n < sizeof small - 1) {
    small[n] = '\n';
    append_line("log", small, (size_t)n + 1);
    goto out;
  }
  /* long command lines are logged whole, byte-exact */
  char* big = malloc((size_t)n + 2);
  if (!big) goto out;
  va_start(ap, fmt);
  vsnprintf(big, (size_t)n + 1, fmt, ap);
  va_end(ap);
  big[n] = '\n';
  append_line("log", big, (size_t)n + 1);
  free(big);
out:
  errno = saved;
}

/* Reads KEY from $PANELSIM_STATE/config (KEY=VALUE lines, '#' comments).
 * Re-read on every call so tests may edit it at any time. */
EXPORT int panelsim_config_get(const char* key, char* buf, unsigned long size) {
  char path[4096];
  if (state_path(path, sizeof path, "config")) return 0;
  FILE* f = fopen(path, "re");
  if (!f) return 0;
  char line[1024];
  size_t klen = strlen(key);
  int found = 0;
  while (fgets(line, sizeof line, f)) {
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (strncmp(p, key, klen) != 0 || p[klen] != '=') continue;
    p += klen + 1;
    size_t len = strcspn(p, "\r\n");
    while (len && (p[len - 1] == ' ' || p[len - 1] == '\t')) len--;
    if (len >= size) len = size ? size - 1 : 0;
    if (size) {
      memcpy(buf, p, len);
      buf[len] = 0;
    }
    found = 1; /* last assignment wins */
  }
  fclose(f);
  return found;
}

uint32_t config_u32(const char* key, uint32_t dflt) {
  char v[64];
  if (!panelsim_config_get(key, v, sizeof v) || !*v) return dflt;
  char* end;
  errno = 0;
  unsigned long long x = strtoull(v, &end, 0);
  if (errno || *end) return dflt;
  return (uint32_t)x;
}

uint32_t sram_size(void) { return config_u32("SRAM_SIZE", 131072); }

int reset_status(void) {
  const char* s = getenv("PANELSIM_RESET_STATUS");
  return (s && *s) ? atoi(s) : 99;
}

/* The reboot stub appends a byte to DIR/board-down; a size change across a
 * system() call means that call took the board down. */
static off_t board_down_mark(void) {
  char path[4096];
  struct stat st;
  if (state_path(path, sizeof path, "board-down") || stat(path, &st)) return 0;
  return st.st_size;
}

void mark_board_down(void) { append_line("board-down", "x", 1); }

int fail(int err) {
  errno = err;
  return -1;
}

/* ------------------------------------------------------- real functions */

typedef int (*ioctl_fn)(int, unsigned long, ...);

static void* next_symbol(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  if (!p) {
    static const char msg[] = "libpanelsim: missing libc symbol\n";
    ssize_t r = write(2, msg, sizeof msg - 1);
    (void)r;
    abort();
  }
  return p;
}

static ioctl_fn real_ioctl_fn(void) {
  static ioctl_fn fn;
  if (!fn) fn = (ioctl_fn)next_symbol("ioctl");
  return fn;
}

#if defined(__arm__)
static ioctl_fn real_ioctl64_fn(void) {
  static ioctl_fn fn;
  if (!fn) fn = (ioctl_fn)next_symbol("__ioctl_time64");
  return fn;
}
#endif

EXPORT int panelsim_real_ioctl(int fd, unsigned long req, void* arg) {
#if defined(__arm__)
  return real_ioctl64_fn()(fd, req, arg);
#else
  return real_ioctl_fn()(fd, req, arg);
#endif
}

/* The write family is wrapped for the NOR and card nodes; the interposer's own I/O
 * goes straight to libc. */
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite64_fn)(int, const void*, size_t, off64_t);

static write_fn real_write_fn(void) {
  static write_fn fn;
  if (!fn) fn = (write_fn)next_symbol("write");
  return fn;
}

static pwrite64_fn real_pwrite64_fn(void) {
  static pwrite64_fn fn;
  if (!fn) fn = (pwrite64_fn)next_symbol("pwrite64");
  return fn;
}

ssize_t real_write(int fd, const void* buf, size_t len) { return real_write_fn()(fd, buf, len); }

ssize_t real_pwrite(int fd, const void* buf, size_t len, int64_t off) {
  return real_pwrite64_fn()(fd, buf, len, off);
}

ssize_t real_pread(int fd, void* buf, size_t len, int64_t off) {
  return pread64(fd, buf, len, off);
}

/* Network emulation hook; the network part links a strong definition. */
__attribute__((weak)) int panelsim_net_ioctl(int fd, unsigned long req, void* arg, int* result) {
  (void)fd;
  (void)req;
  (void)arg;
  (void)result;
  return 0;
}

/* ----------------------------------------------------------- node table */

const char* dev_name(int dev) { return device_table[dev]->name; }

struct node_id {
  dev_t dev;
  ino_t ino;
  int present;
};
static struct node_id nodes[DEV_MAX];
static int nodes_known;

static void learn_nodes(void) {
  for (int i = 0; i < device_count; i++) {
    char path[4096], name[64];
    struct stat st;
    snprintf(name, sizeof name, "dev/%s", dev_name(i));
    nodes[i].present = !state_path(path, sizeof path, name) && !stat(path, &st);
    if (nodes[i].present) {
      nodes[i].dev = st.st_dev;
      nodes[i].ino = st.st_ino;
    }
  }
  nodes_known = 1;
}

static int match_node(const struct stat* st) {
  for (int i = 0; i < device_count; i++)
    if (nodes[i].present && nodes[i].dev == st->st_dev && nodes[i].ino == st->st_ino) return i;
  return -1;
}

/* Which emulated node fd refers to, -1 for none. Regular files only; the
 * table is refreshed on a miss because tests may create nodes mid-run. */
static int emulated_node(const struct stat* st) {
  if (!S_ISREG(st->st_mode) || !panelsim_state_dir()) return -1;
  if (!nodes_known) learn_nodes();
  int d = match_node(st);
  if (d < 0) {
    learn_nodes();
    d = match_node(st);
  }
  return d;
}

int open_node(int dev, int flags) {
  char path[4096], name[64];
  snprintf(name, sizeof name, "dev/%s", dev_name(dev));
  if (state_path(path, sizeof path, name)) return fail(ENOENT);
  return open(path, flags | O_CLOEXEC);
}

/* ------------------------------------------------------------- faults */

struct fault_state {
  pid_t pid; /* counters are per process */
  unsigned requests[DEV_MAX];
  unsigned writes[DEV_MAX];
  unsigned fail_at[DEV_MAX][8];
  unsigned cut_at[DEV_MAX][8];
  unsigned stop_at[DEV_MAX][8];
  unsigned torn_write[DEV_MAX][8]; /* which write, with torn_bytes[i] reaching the chip */
  unsigned torn_bytes[DEV_MAX][8];
};
static struct fault_state faults;

static int dev_by_name(const char* name) {
  for (int i = 0; i < device_count; i++)
    if (!strcmp(name, dev_name(i))) return i;
  return -1;
}

static void add_trigger(unsigned list[8], unsigned n) {
  for (int i = 0; i < 8; i++)
    if (!list[i]) {
      list[i] = n;
      return;
    }
}

static int in_list(const unsigned list[8], unsigned n) {
  for (int i = 0; i < 8; i++)
    if (list[i] == n) return 1;
  return 0;
}

static void add_torn(int d, unsigned bytes, unsigned write) {
  for (int i = 0; i < 8; i++)
    if (!faults.torn_write[d][i]) {
      faults.torn_write[d][i] = write;
      faults.torn_bytes[d][i] = bytes;
      return;
    }
}

static void load_faults(void) {
  memset(&faults, 0, sizeof faults);
  faults.pid = getpid();
  char path[4096];
  if (state_path(path, sizeof path, "faults")) return;
  FILE* f = fopen(path, "re");
  if (!f) return;
  char line[256], kind[16], dev[32];
  unsigned n, k;
  while (fgets(line, sizeof line, f)) {
    k = 0;
    int fields = sscanf(line, "%15s %31s %u %u", kind, dev, &n, &k);
    if (fields < 3) continue;
    int d = dev_by_name(dev);
    if (d < 0) continue;
    if (!strcmp(kind, "torn"))
      add_torn(d, n, fields == 4 && k ? k : 1); /* 0 bytes is a cut before the first */
    else if (!n)
      continue;
    else if (!strcmp(kind, "fail"))
      add_trigger(faults.fail_at[d], n);
    else if (!strcmp(kind, "cut"))
      add_trigger(faults.cut_at[d], n);
    else if (!strcmp(kind, "stop"))
      add_trigger(faults.stop_at[d], n);
  }
  fclose(f);
}

int fault_fail(int d) {
  if (faults.pid != getpid()) load_faults();
  unsigned n = ++faults.requests[d];
  if (in_list(faults.stop_at[d], n)) {
    /* held inside the request until a SIGCONT or a SIGKILL comes */
    panelsim_log("fault: stop %s request %u", dev_name(d), n);
    raise(SIGSTOP);
  }
  if (!in_list(faults.fail_at[d], n)) return 0;
  panelsim_log("fault: fail %s request %u", dev_name(d), n);
  return 1;
}

__attribute__((noreturn)) static void power_cut(void) {
  kill(getpid(), SIGKILL);
  _exit(137); /* not reached */
}

void fault_after_write(int d) {
  unsigned n = ++faults.writes[d];
  if (!in_list(faults.cut_at[d], n)) return;
  panelsim_log("fault: cut %s after write %u", dev_name(d), n);
  power_cut();
}

long fault_torn_bytes(int d) {
  if (faults.pid != getpid()) load_faults();
  unsigned n = faults.writes[d] + 1;
  for (int i = 0; i < 8; i++)
    if (faults.torn_write[d][i] == n) return (long)faults.torn_bytes[d][i];
  return -1;
}

void fault_torn_cut(int d, size_t bytes) {
  panelsim_log("fault: torn %s write %u after %zu bytes", dev_name(d), faults.writes[d] + 1, bytes);
  power_cut();
}

/* The first trigger in (done, done + units], 0 for none. */
static unsigned cut_among(int d, uint64_t done, uint64_t units) {
  unsigned first = 0;
  for (int i = 0; i < 8; i++) {
    unsigned t = faults.cut_at[d][i];
    if (t > done && t <= done + units && (!first || t < first)) first = t;
  }
  return first;
}

uint64_t fault_units_allowed(int d, uint64_t units) {
  if (faults.pid != getpid()) load_faults();
  unsigned t = cut_among(d, faults.writes[d], units);
  return t ? t - faults.writes[d] : units;
}

void fault_after_units(int d, uint64_t units, const char* unit) {
  unsigned t = cut_among(d, faults.writes[d], units);
  faults.writes[d] += (unsigned)units;
  if (!t) return;
  panelsim_log("fault: cut %s after %s %u", dev_name(d), unit, t);
  power_cut();
}

ssize_t node_transfer(int d, int fd, int writing, void* buf, size_t len, int64_t off) {
  ssize_t r = writing ? real_pwrite(fd, buf, len, off) : real_pread(fd, buf, len, off);
  if (r < 0 && errno == EBADF) {
    int own = open_node(d, writing ? O_WRONLY : O_RDONLY);
    if (own < 0) return -1;
    r = writing ? real_pwrite(own, buf, len, off) : real_pread(own, buf, len, off);
    close(own);
  }
  return r;
}

/* ------------------------------------------------------------ dispatch */

static int emulate(int fd, unsigned long req, void* arg, int* result) {
  struct stat st;
  if (fstat(fd, &st)) return 0;
  if (S_ISSOCK(st.st_mode)) return panelsim_net_ioctl(fd, req, arg, result);
  int d = emulated_node(&st);
  if (d < 0) return 0;
  /* request numbers are 32 bits on the wire; the upper half on LP64 is noise */
  req &= 0xFFFFFFFFul;
  const struct device_model* model = device_table[d];
  if (model->ioctl) {
    *result = model->ioctl(d, fd, req, arg);
  } else {
    panelsim_log("ioctl: %s 0x%04lx unknown", model->name, req);
    *result = fail(ENOTTY);
  }
  return 1;
}

/* Both entry points take the request's single pointer argument. */
static int dispatch(int fd, unsigned long req, void* arg, ioctl_fn real) {
  int result;
  if (emulate(fd, req, arg, &result)) return result;
  return real(fd, req, arg);
}

EXPORT int ioctl(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return dispatch(fd, req, arg, real_ioctl_fn());
}

#if defined(__arm__)
EXPORT int __ioctl_time64(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return dispatch(fd, req, arg, real_ioctl64_fn());
}
#endif

/* ------------------------------------------------------- write family */

/* qemu-arm carries out an armhf program's pwrite64 system calls with the
 * host libc's pwrite64; the program's own (armhf) interposer has already
 * emulated them, so in the emulator itself every write is passed through.
 * Decided once per program image. */
static int in_emulator(void) {
  static int answer = -1;
  if (answer < 0) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    const char* base = strrchr(exe, '/');
    answer = !strncmp(base ? base + 1 : exe, "qemu-", 5);
  }
  return answer;
}

/* The write-emulating node fd refers to, -1 for any other descriptor. This
 * runs on every write of every process: no table refresh on a miss (the
 * nodes exist from the sandbox's start) and errno stays as it was. */
static int write_node(int fd) {
  if (!panelsim_state_dir()) return -1;
  int saved = errno;
  if (in_emulator()) {
    errno = saved;
    return -1;
  }
  struct stat st;
  int d = -1;
  if (!fstat(fd, &st) && S_ISREG(st.st_mode)) {
    if (!nodes_known) learn_nodes();
    d = match_node(&st);
  }
  errno = saved;
  return d >= 0 && device_table[d]->write ? d : -1;
}

/* A descriptor opened read-only gets the kernel's EBADF. */
static int writable(int fd) {
  int mode = fcntl(fd, F_GETFL);
  return mode >= 0 && (mode & O_ACCMODE) != O_RDONLY;
}

static ssize_t write_at_position(int fd, const void* buf, size_t len) {
  int d = write_node(fd);
  if (d < 0 || !writable(fd)) return real_write(fd, buf, len);
  off64_t pos = lseek64(fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  ssize_t r = device_table[d]->write(d, fd, buf, len, (uint64_t)pos);
  if (r > 0) lseek64(fd, pos + r, SEEK_SET);
  return r;
}

static ssize_t write_at(int fd, const void* buf, size_t len, off64_t off) {
  int d = write_node(fd);
  if (d < 0 || !writable(fd)) return real_pwrite(fd, buf, len, off);
  if (off < 0) return fail(EINVAL);
  return device_table[d]->write(d, fd, buf, len, (uint64_t)off);
}

/* Every name glibc exports for them (pwrite64 is what pwrite becomes with
 * a 64-bit off_t on armhf). */
EXPORT ssize_t __write(int fd, const void* buf, size_t len);
EXPORT ssize_t __pwrite64(int fd, const void* buf, size_t len, off64_t off);

EXPORT ssize_t write(int fd, const void* buf, size_t len) {
  return write_at_position(fd, buf, len);
}
EXPORT ssize_t __write(int fd, const void* buf, size_t len) {
  return write_at_position(fd, buf, len);
}

EXPORT ssize_t pwrite(int fd, const void* buf, size_t len, off_t off) {
  return write_at(fd, buf, len, off);
}

EXPORT ssize_t pwrite64(int fd, const void* buf, size_t len, off64_t off) {
  return write_at(fd, buf, len, off);
}

EXPORT ssize_t __pwrite64(int fd, const void* buf, size_t len, off64_t off) {
  return write_at(fd, buf, len, off);
}

/* ---------------------------------------------------- system and popen */

EXPORT int system(const char* command) {
  static int (*real_system)(const char*);
  if (!real_system) real_system = (int (*)(const char*))next_symbol("system");
  if (!command) return real_system(command);
  panelsim_log("system: %s", command);
  off_t before = board_down_mark();
  int r = real_system(command);
  if (board_down_mark() != before) _exit(reset_status());
  return r;
}

EXPORT FILE* popen(const char* command, const char* mode) {
  static FILE* (*real_popen)(const char*, const char*);
  if (!real_popen) real_popen = (FILE * (*)(const char*, const char*)) next_symbol("popen");
  if (command) panelsim_log("popen: %s", command);
  return real_popen(command, mode);
}
