/* LD_PRELOAD interposer of the panel simulator.
 *
 * Emulated device nodes are plain files under $PANELSIM_STATE/dev, bound over
 * /dev/<name> inside the sandbox. open/read/write/mmap on them are native;
 * only ioctl needs emulating. A descriptor is recognised by its inode, so
 * dup'ed and inherited descriptors work and paths do not matter.
 * The NOR flash nodes (mtd11, mtd12) also wrap write/pwrite: NOR programming
 * can only clear bits, which a plain file does not do.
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
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <linux/fb.h>
#include <linux/ioctl.h>
#include <mtd/mtd-user.h>

#include "../panelsim_hooks.h"

#define EXPORT __attribute__((visibility("default")))
#define HIDDEN __attribute__((visibility("hidden")))

/* ---------------------------------------------------------------- helpers */

EXPORT const char* panelsim_state_dir(void) {
  const char* d = getenv("PANELSIM_STATE");
  return (d && *d) ? d : NULL;
}

static int state_path(char* buf, size_t size, const char* name) {
  const char* d = panelsim_state_dir();
  if (!d) return -1;
  int n = snprintf(buf, size, "%s/%s", d, name);
  return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

static ssize_t real_write(int fd, const void* buf, size_t len);

static void append_line(const char* name, const char* text, size_t len) {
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

static uint32_t config_u32(const char* key, uint32_t dflt) {
  char v[64];
  if (!panelsim_config_get(key, v, sizeof v) || !*v) return dflt;
  char* end;
  errno = 0;
  unsigned long long x = strtoull(v, &end, 0);
  if (errno || *end) return dflt;
  return (uint32_t)x;
}

static uint32_t sram_size(void) { return config_u32("SRAM_SIZE", 131072); }

static int reset_status(void) {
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

static void mark_board_down(void) { append_line("board-down", "x", 1); }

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

/* The write family is wrapped for the NOR nodes; the interposer's own I/O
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

static ssize_t real_write(int fd, const void* buf, size_t len) {
  return real_write_fn()(fd, buf, len);
}

static ssize_t real_pwrite(int fd, const void* buf, size_t len, off64_t off) {
  return real_pwrite64_fn()(fd, buf, len, off);
}

static ssize_t real_pread(int fd, void* buf, size_t len, off64_t off) {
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

/* ------------------------------------------------------- emulated nodes */

enum dev_id {
  DEV_SRAM,
  DEV_HWINFO,
  DEV_RESET,
  DEV_E2P,
  DEV_MTD11,
  DEV_MTD12,
  DEV_FB0,
  DEV_DSSTS,
  DEV_LCDCTRL,
  DEV_BUZZER,
  DEV_LED,
  DEV_RTC0,
  DEV_COUNT
};

static const char* const dev_names[DEV_COUNT] = {
    "sram", "hwinfo", "reset",   "e2p",    "mtd11", "mtd12",
    "fb0",  "dssts",  "lcdctrl", "buzzer", "led",   "rtc0",
};

struct node_id {
  dev_t dev;
  ino_t ino;
  int present;
};
static struct node_id nodes[DEV_COUNT];
static int nodes_known;

static void learn_nodes(void) {
  for (int i = 0; i < DEV_COUNT; i++) {
    char path[4096], name[32];
    struct stat st;
    snprintf(name, sizeof name, "dev/%s", dev_names[i]);
    nodes[i].present = !state_path(path, sizeof path, name) && !stat(path, &st);
    if (nodes[i].present) {
      nodes[i].dev = st.st_dev;
      nodes[i].ino = st.st_ino;
    }
  }
  nodes_known = 1;
}

static int match_node(const struct stat* st) {
  for (int i = 0; i < DEV_COUNT; i++)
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

/* ------------------------------------------------------------- faults */

struct fault_state {
  pid_t pid; /* counters are per process */
  unsigned requests[DEV_COUNT];
  unsigned writes[DEV_COUNT];
  unsigned fail_at[DEV_COUNT][8];
  unsigned cut_at[DEV_COUNT][8];
};
static struct fault_state faults;

static int dev_by_name(const char* name) {
  for (int i = 0; i < DEV_COUNT; i++)
    if (!strcmp(name, dev_names[i])) return i;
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

static void load_faults(void) {
  memset(&faults, 0, sizeof faults);
  faults.pid = getpid();
  char path[4096];
  if (state_path(path, sizeof path, "faults")) return;
  FILE* f = fopen(path, "re");
  if (!f) return;
  char line[256], kind[16], dev[32];
  unsigned n;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "%15s %31s %u", kind, dev, &n) != 3 || !n) continue;
    int d = dev_by_name(dev);
    if (d < 0) continue;
    if (!strcmp(kind, "fail"))
      add_trigger(faults.fail_at[d], n);
    else if (!strcmp(kind, "cut"))
      add_trigger(faults.cut_at[d], n);
  }
  fclose(f);
}

/* Counts a request; nonzero when it must fail with EIO. */
static int fault_fail(int d) {
  if (faults.pid != getpid()) load_faults();
  unsigned n = ++faults.requests[d];
  if (!in_list(faults.fail_at[d], n)) return 0;
  panelsim_log("fault: fail %s request %u", dev_names[d], n);
  return 1;
}

/* Called after a writing request completed. */
static void fault_after_write(int d) {
  unsigned n = ++faults.writes[d];
  if (!in_list(faults.cut_at[d], n)) return;
  panelsim_log("fault: cut %s after write %u", dev_names[d], n);
  kill(getpid(), SIGKILL);
  _exit(137); /* not reached */
}

/* ---------------------------------------------------------- /dev/sram */

/* Argument records as the driver defines them, in the caller's ABI. */
struct sram_word {
  uint32_t offset;
  uint32_t value;
};
struct sram_block {
  uint32_t offset;
  void* data;
  uint32_t length;
};
struct sram_fill {
  uint32_t offset;
  uint8_t value[4];
  uint32_t length;
};

#if defined(__arm__)
_Static_assert(sizeof(struct sram_block) == 12, "armhf block record");
#endif
_Static_assert(sizeof(struct sram_fill) == 12, "fill record");
_Static_assert(sizeof(struct sram_word) == 8, "word record");

enum {
  SRAM_INFO = 0x5301,
  SRAM_RD8 = 0x5302,
  SRAM_RDBLK = 0x5305,
  SRAM_WR8 = 0x5306,
  SRAM_WRBLK = 0x5309,
  SRAM_FILL = 0x530B
};

static int fail(int err) {
  errno = err;
  return -1;
}

static int in_range(uint32_t off, uint32_t len) {
  uint32_t size = sram_size();
  return off <= size && len <= size - off;
}

/* Transfers go through the caller's descriptor (so the kernel checks the
 * buffer pointer, EFAULT as from a driver); a descriptor opened without the
 * needed access falls back to the backing file. */
static ssize_t sram_xfer(int fd, int writing, void* buf, size_t len, off_t off) {
  ssize_t r = writing ? real_pwrite(fd, buf, len, off) : real_pread(fd, buf, len, off);
  if (r < 0 && errno == EBADF) {
    char path[4096];
    if (state_path(path, sizeof path, "dev/sram")) return -1;
    int own = open(path, (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (own < 0) return -1;
    r = writing ? real_pwrite(own, buf, len, off) : real_pread(own, buf, len, off);
    close(own);
  }
  if (r >= 0 && (size_t)r < len && !writing) {
    /* backing file shorter than the configured size reads as zero */
    memset((char*)buf + r, 0, len - (size_t)r);
    r = (ssize_t)len;
  }
  return r;
}

static int sram_rw(int fd, int writing, void* buf, uint32_t len, uint32_t off) {
  if (!in_range(off, len)) return fail(EINVAL);
  if (len == 0) return 0;
  ssize_t r = sram_xfer(fd, writing, buf, len, off);
  if (r < 0) return -1;
  return (size_t)r == len ? 0 : fail(EIO);
}

static int sram_fill_range(int fd, uint32_t off, uint8_t value, uint32_t len) {
  if (!in_range(off, len)) return fail(EINVAL);
  char chunk[4096];
  memset(chunk, value, sizeof chunk);
  while (len) {
    uint32_t n = len < sizeof chunk ? len : (uint32_t)sizeof chunk;
    if (sram_rw(fd, 1, chunk, n, off)) return -1;
    off += n;
    len -= n;
  }
  return 0;
}

static int sram_ioctl(int fd, unsigned long req, void* arg) {
  if (!arg) return fail(EFAULT);
  switch (req) {
    case SRAM_INFO: {
      uint32_t size = sram_size();
      panelsim_log("ioctl: sram 0x%04lx size=%u", req, size);
      if (fault_fail(DEV_SRAM)) return fail(EIO);
      *(uint32_t*)arg = size;
      return 0;
    }
    case SRAM_RD8: {
      struct sram_word* w = arg;
      panelsim_log("ioctl: sram 0x%04lx off=%u", req, w->offset);
      if (fault_fail(DEV_SRAM)) return fail(EIO);
      uint8_t b;
      if (sram_rw(fd, 0, &b, 1, w->offset)) return -1;
      w->value = b;
      return 0;
    }
    case SRAM_WR8: {
      struct sram_word* w = arg;
      panelsim_log("ioctl: sram 0x%04lx off=%u val=0x%02x", req, w->offset, w->value & 0xFF);
      if (fault_fail(DEV_SRAM)) return fail(EIO);
      uint8_t b = (uint8_t)w->value;
      if (sram_rw(fd, 1, &b, 1, w->offset)) return -1;
      fault_after_write(DEV_SRAM);
      return 0;
    }
    case SRAM_RDBLK:
    case SRAM_WRBLK: {
      struct sram_block* b = arg;
      int writing = req == SRAM_WRBLK;
      panelsim_log("ioctl: sram 0x%04lx off=%u len=%u", req, b->offset, b->length);
      if (fault_fail(DEV_SRAM)) return fail(EIO);
      if (!b->data && b->length) return fail(EFAULT);
      if (sram_rw(fd, writing, b->data, b->length, b->offset)) return -1;
      if (writing) fault_after_write(DEV_SRAM);
      return 0;
    }
    case SRAM_FILL: {
      struct sram_fill* f = arg;
      panelsim_log("ioctl: sram 0x%04lx off=%u val=0x%02x len=%u", req, f->offset, f->value[0],
                   f->length);
      if (fault_fail(DEV_SRAM)) return fail(EIO);
      if (sram_fill_range(fd, f->offset, f->value[0], f->length)) return -1;
      fault_after_write(DEV_SRAM);
      return 0;
    }
    default:
      panelsim_log("ioctl: sram 0x%04lx unknown", req);
      return fail(ENOTTY);
  }
}

/* -------------------------------------------------------- /dev/hwinfo */

enum { HW_INFO = 0x4800, HW_MACHINE_ID = 0x4801, HW_PORT_MACS = 0x4805 };
enum { HW_BLOCK_SIZE = 1336, HW_SRAM_DESC_SIZE = 24 };

struct hw_request {
  uint32_t selector;
  void* buffer;
};

static void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

static void put_u16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

static void fill_sram_description(unsigned char* buf) {
  unsigned char w[HW_SRAM_DESC_SIZE];
  static const char* const keys[6] = {"HWINFO_SRAM_W0", "HWINFO_SRAM_KIB", "HWINFO_SRAM_W2",
                                      "HWINFO_SRAM_W3", "HWINFO_SRAM_W4",  "HWINFO_FACTORY_KIB"};
  const uint32_t dflt[6] = {0, sram_size() / 1024, 0, 0, 0, 0xFFFFFFFFu};
  for (int i = 0; i < 6; i++) put_u32(w + 4 * i, config_u32(keys[i], dflt[i]));
  memcpy(buf, w, sizeof w);
}

static void fill_info_block(unsigned char* buf) {
  unsigned char b[HW_BLOCK_SIZE];
  memset(b, 0, sizeof b);
  put_u32(b + 1060, config_u32("HWINFO_TP_TYPE", 0));
  put_u16(b + 1216, config_u32("HWINFO_TP_PARAM1", 0));
  put_u16(b + 1218, config_u32("HWINFO_TP_PARAM2", 0));
  memcpy(buf, b, sizeof b);
}

static int parse_mac(const char* s, unsigned char mac[6]) {
  unsigned v[6];
  char tail;
  if (sscanf(s, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
    return -1;
  for (int i = 0; i < 6; i++) {
    if (v[i] > 0xFF) return -1;
    mac[i] = (unsigned char)v[i];
  }
  return 0;
}

/* Defaults equal the MACs the network setup gives eth0..eth2. */
static void fill_port_macs(unsigned char* buf) {
  unsigned char t[18];
  for (int i = 0; i < 3; i++) {
    char key[16], val[64];
    unsigned char mac[6] = {0x02, 0x50, 0x53, 0x00, 0x00, (unsigned char)(0x10 + i)};
    snprintf(key, sizeof key, "PORT_MAC%d", i);
    if (panelsim_config_get(key, val, sizeof val)) parse_mac(val, mac);
    memcpy(t + 6 * i, mac, 6);
  }
  memcpy(buf, t, sizeof t);
}

static int hwinfo_ioctl(unsigned long req, void* arg) {
  if (!arg) return fail(EFAULT);
  switch (req) {
    case HW_MACHINE_ID:
      panelsim_log("ioctl: hwinfo 0x%04lx", req);
      if (fault_fail(DEV_HWINFO)) return fail(EIO);
      *(uint32_t*)arg = config_u32("MACHINE_ID", 0x04010C80u);
      return 0;
    case HW_PORT_MACS:
      panelsim_log("ioctl: hwinfo 0x%04lx", req);
      if (fault_fail(DEV_HWINFO)) return fail(EIO);
      fill_port_macs(arg);
      return 0;
    case HW_INFO: {
      struct hw_request* r = arg;
      panelsim_log("ioctl: hwinfo 0x%04lx sel=%u", req, r->selector);
      if (fault_fail(DEV_HWINFO)) return fail(EIO);
      if (!r->buffer) return fail(EFAULT);
      if (r->selector == 7)
        fill_sram_description(r->buffer);
      else if (r->selector == 3)
        fill_info_block(r->buffer);
      else
        return fail(EINVAL);
      return 0;
    }
    default:
      panelsim_log("ioctl: hwinfo 0x%04lx unknown", req);
      return fail(ENOTTY);
  }
}

/* --------------------------------------------------------- /dev/reset */

static int reset_ioctl(unsigned long req, void* arg) {
  if (req != 0x5201 && req != 0x5202) {
    panelsim_log("ioctl: reset 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  panelsim_log("ioctl: reset 0x%04lx arg=%d", req, (int)(intptr_t)arg);
  if (fault_fail(DEV_RESET)) return fail(EIO);
  panelsim_log("reset: 0x%04lx", req);
  mark_board_down();
  _exit(reset_status());
}

/* ------------------------------------------------ /dev/mtd11, /dev/mtd12 */

/* Serial NOR behind a Linux MTD character device: 64 KiB erase blocks,
 * erased bytes read 0xFF, programming can only clear bits. */
enum { NOR_BLOCK = 65536, NOR_DEFAULT_SIZE = 0x40000 };

_Static_assert(sizeof(struct erase_info_user) == 8, "erase record");
_Static_assert(MEMERASE == 0x40084D02 && MEMGETINFO == 0x80204D01, "MTD request codes");
_Static_assert(sizeof(struct mtd_info_user) == 32, "mtd info record");

static int is_mtd(int d) { return d == DEV_MTD11 || d == DEV_MTD12; }

static uint32_t mtd_size(int d) {
  return config_u32(d == DEV_MTD11 ? "MTD11_SIZE" : "MTD12_SIZE", NOR_DEFAULT_SIZE);
}

/* The backing file, opened read-write whatever access the caller has. */
static int open_node(int d) {
  char path[4096], name[32];
  snprintf(name, sizeof name, "dev/%s", dev_names[d]);
  if (state_path(path, sizeof path, name)) return fail(ENOENT);
  return open(path, O_RDWR | O_CLOEXEC);
}

static int nor_erase_range(int d, uint32_t start, uint32_t len) {
  int fd = open_node(d);
  if (fd < 0) return -1;
  unsigned char ff[4096];
  memset(ff, 0xFF, sizeof ff);
  int rc = 0;
  for (uint64_t off = start, end = (uint64_t)start + len; off < end && !rc; off += sizeof ff)
    rc = real_pwrite(fd, ff, sizeof ff, (off64_t)off) == (ssize_t)sizeof ff ? 0 : fail(EIO);
  close(fd);
  return rc;
}

/* Programs len bytes at off: new = old AND data. Bytes beyond the backing
 * file (size raised in the config mid-run) count as erased. */
static int nor_program(int d, const unsigned char* data, size_t len, uint64_t off) {
  int fd = open_node(d);
  if (fd < 0) return -1;
  unsigned char cell[4096];
  int rc = 0;
  for (size_t done = 0; done < len && !rc;) {
    size_t n = len - done < sizeof cell ? len - done : sizeof cell;
    ssize_t got = real_pread(fd, cell, n, (off64_t)(off + done));
    if (got < 0) {
      rc = -1;
      break;
    }
    memset(cell + got, 0xFF, n - (size_t)got);
    for (size_t i = 0; i < n; i++) cell[i] &= data[done + i];
    rc = real_pwrite(fd, cell, n, (off64_t)(off + done)) == (ssize_t)n ? 0 : fail(EIO);
    done += n;
  }
  close(fd);
  return rc;
}

/* One write request at pos, as the MTD driver does it: at or past the end
 * ENOSPC, a request running past the end is cut to what fits. */
static ssize_t nor_write(int d, const void* buf, size_t len, uint64_t pos) {
  panelsim_log("write: %s off=%llu len=%zu", dev_names[d], (unsigned long long)pos, len);
  if (fault_fail(d)) return fail(EIO);
  uint64_t size = mtd_size(d);
  if (pos >= size) return fail(ENOSPC);
  if (len > size - pos) len = (size_t)(size - pos);
  if (len == 0) return 0;
  if (nor_program(d, buf, len, pos)) return -1;
  fault_after_write(d);
  return (ssize_t)len;
}

static int mtd_ioctl(int d, int fd, unsigned long req, void* arg) {
  const char* name = dev_names[d];
  if (req != MEMERASE && req != MEMGETINFO) {
    panelsim_log("ioctl: %s 0x%04lx unknown", name, req);
    return fail(ENOTTY);
  }
  if (!arg) return fail(EFAULT);
  uint32_t size = mtd_size(d);
  if (req == MEMGETINFO) {
    panelsim_log("ioctl: %s 0x%04lx size=%u", name, req, size);
    if (fault_fail(d)) return fail(EIO);
    struct mtd_info_user info;
    memset(&info, 0, sizeof info);
    info.type = MTD_NORFLASH;
    info.flags = MTD_CAP_NORFLASH;
    info.size = size;
    info.erasesize = NOR_BLOCK;
    info.writesize = 1;
    memcpy(arg, &info, sizeof info);
    return 0;
  }
  struct erase_info_user e;
  memcpy(&e, arg, sizeof e);
  panelsim_log("ioctl: %s 0x%04lx start=%u len=%u", name, req, e.start, e.length);
  if (fault_fail(d)) return fail(EIO);
  /* the driver refuses erasing through a descriptor opened read-only */
  int mode = fcntl(fd, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_RDONLY) return fail(EPERM);
  if (e.length == 0 || e.start % NOR_BLOCK || e.length % NOR_BLOCK ||
      (uint64_t)e.start + e.length > size)
    return fail(EINVAL);
  if (nor_erase_range(d, e.start, e.length)) return -1;
  fault_after_write(d);
  return 0;
}

/* ----------------------------------------------------------- /dev/fb0 */

/* Fixed mode from the config. The records come from <linux/fb.h> in the
 * caller's ABI: fb_fix_screeninfo holds unsigned longs, so it is 68 bytes
 * on armhf and 80 on x86_64. */
_Static_assert(sizeof(struct fb_var_screeninfo) == 160, "var screen record");
#if defined(__arm__)
_Static_assert(sizeof(struct fb_fix_screeninfo) == 68, "armhf fix screen record");
#elif defined(__x86_64__)
_Static_assert(sizeof(struct fb_fix_screeninfo) == 80, "x86_64 fix screen record");
#endif

static struct fb_bitfield config_bitfield(const char* key, uint32_t offset, uint32_t length) {
  struct fb_bitfield f = {offset, length, 0};
  char v[64];
  unsigned o, l;
  char tail;
  if (panelsim_config_get(key, v, sizeof v) && sscanf(v, "%u/%u%c", &o, &l, &tail) == 2) {
    f.offset = o;
    f.length = l;
  }
  return f;
}

static void fb_mode(struct fb_var_screeninfo* v) {
  memset(v, 0, sizeof *v);
  v->xres = v->xres_virtual = config_u32("FB_XRES", 800);
  v->yres = v->yres_virtual = config_u32("FB_YRES", 480);
  v->bits_per_pixel = config_u32("FB_BPP", 32);
  int rgb565 = v->bits_per_pixel == 16;
  v->red = config_bitfield("FB_RED", rgb565 ? 11 : 16, rgb565 ? 5 : 8);
  v->green = config_bitfield("FB_GREEN", rgb565 ? 5 : 8, rgb565 ? 6 : 8);
  v->blue = config_bitfield("FB_BLUE", 0, rgb565 ? 5 : 8);
  v->transp = config_bitfield("FB_TRANSP", 0, 0);
}

static int fb_ioctl(int fd, unsigned long req, void* arg) {
  if (req != FBIOGET_VSCREENINFO && req != FBIOPUT_VSCREENINFO && req != FBIOGET_FSCREENINFO) {
    panelsim_log("ioctl: fb0 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  if (!arg) return fail(EFAULT);
  struct fb_var_screeninfo mode;
  fb_mode(&mode);
  if (req == FBIOPUT_VSCREENINFO) {
    struct fb_var_screeninfo want;
    memcpy(&want, arg, sizeof want);
    panelsim_log("ioctl: fb0 0x%04lx xres=%u yres=%u bpp=%u", req, want.xres, want.yres,
                 want.bits_per_pixel);
  } else {
    panelsim_log("ioctl: fb0 0x%04lx", req);
  }
  if (fault_fail(DEV_FB0)) return fail(EIO);
  switch (req) {
    case FBIOGET_VSCREENINFO:
      memcpy(arg, &mode, sizeof mode);
      return 0;
    case FBIOPUT_VSCREENINFO: {
      /* one fixed mode: applying it again is all a caller can do */
      const struct fb_var_screeninfo* want = arg;
      if (want->xres != mode.xres || want->yres != mode.yres ||
          want->bits_per_pixel != mode.bits_per_pixel)
        return fail(EINVAL);
      memcpy(arg, &mode, sizeof mode);
      return 0;
    }
    default: {
      struct stat st;
      if (fstat(fd, &st)) return -1;
      struct fb_fix_screeninfo fix;
      memset(&fix, 0, sizeof fix);
      snprintf(fix.id, sizeof fix.id, "panelsim-fb");
      fix.smem_len = (uint32_t)st.st_size;
      fix.type = FB_TYPE_PACKED_PIXELS;
      fix.visual = FB_VISUAL_TRUECOLOR;
      fix.line_length = mode.xres * (mode.bits_per_pixel / 8);
      memcpy(arg, &fix, sizeof fix);
      return 0;
    }
  }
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
  switch (d) {
    case DEV_SRAM:
      *result = sram_ioctl(fd, req, arg);
      break;
    case DEV_HWINFO:
      *result = hwinfo_ioctl(req, arg);
      break;
    case DEV_RESET:
      *result = reset_ioctl(req, arg);
      break;
    case DEV_MTD11:
    case DEV_MTD12:
      *result = mtd_ioctl(d, fd, req, arg);
      break;
    case DEV_FB0:
      *result = fb_ioctl(fd, req, arg);
      break;
    default:
      panelsim_log("ioctl: %s 0x%04lx unknown", dev_names[d], req);
      *result = fail(ENOTTY);
      break;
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

/* The NOR node fd refers to, -1 for any other descriptor. This runs on
 * every write of every process: no table refresh on a miss (the nodes exist
 * from the sandbox's start) and errno stays as it was. */
static int nor_node(int fd) {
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
  return is_mtd(d) ? d : -1;
}

/* A descriptor opened read-only gets the kernel's EBADF. */
static int writable(int fd) {
  int mode = fcntl(fd, F_GETFL);
  return mode >= 0 && (mode & O_ACCMODE) != O_RDONLY;
}

static ssize_t write_at_position(int fd, const void* buf, size_t len) {
  int d = nor_node(fd);
  if (d < 0 || !writable(fd)) return real_write(fd, buf, len);
  off64_t pos = lseek64(fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  ssize_t r = nor_write(d, buf, len, (uint64_t)pos);
  if (r > 0) lseek64(fd, pos + r, SEEK_SET);
  return r;
}

static ssize_t write_at(int fd, const void* buf, size_t len, off64_t off) {
  int d = nor_node(fd);
  if (d < 0 || !writable(fd)) return real_pwrite(fd, buf, len, off);
  if (off < 0) return fail(EINVAL);
  return nor_write(d, buf, len, (uint64_t)off);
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
