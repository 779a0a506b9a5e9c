/* /dev/mmcblk0: the boot card, a block device of CARD_SECTORS sectors of
 * 512 bytes. Reads and lseek are native; writes are emulated so that the
 * card ends where a file would grow and a power cut can fall inside a
 * request, after any sector. */
#define _GNU_SOURCE
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <linux/fs.h>

#include "panelsim_core.h"

enum { SECTOR = 512 };

/* BLKGETSIZE64 encodes sizeof(size_t): each interposer build answers its
 * own ABI's code (the caller's, since it runs in the caller's process). */
#if defined(__arm__)
_Static_assert(BLKGETSIZE64 == 0x80041272u, "armhf BLKGETSIZE64");
#elif defined(__x86_64__)
_Static_assert(BLKGETSIZE64 == 0x80081272u, "x86_64 BLKGETSIZE64");
#endif
_Static_assert(BLKGETSIZE == 0x1260 && BLKSSZGET == 0x1268, "block request codes");

/* CARD_SECTORS, read again only when the config file changed: a write
 * request must cost little more than the plain file's (an image is written
 * in many 64 KiB requests), and parsing the config is most of the cost. */
static uint64_t card_bytes(void) {
  static __thread struct {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    uint64_t bytes;
  } seen;
  char path[4096];
  struct stat st;
  if (state_path(path, sizeof path, "config") || stat(path, &st))
    return (uint64_t)config_u32("CARD_SECTORS", 2097152) * SECTOR;
  if (seen.bytes && st.st_dev == seen.dev && st.st_ino == seen.ino && st.st_size == seen.size &&
      st.st_mtim.tv_sec == seen.mtime.tv_sec && st.st_mtim.tv_nsec == seen.mtime.tv_nsec)
    return seen.bytes;
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  seen.size = st.st_size;
  seen.mtime = st.st_mtim;
  seen.bytes = (uint64_t)config_u32("CARD_SECTORS", 2097152) * SECTOR;
  return seen.bytes;
}

/* One write request at pos: at or past the end ENOSPC, a request running
 * past the end is cut to what fits, as the block layer does. */
static ssize_t card_write(int d, int fd, const void* buf, size_t len, uint64_t pos) {
  panelsim_log("write: mmcblk0 off=%llu len=%zu", (unsigned long long)pos, len);
  if (fault_fail(d)) return fail(EIO);
  uint64_t size = card_bytes();
  if (pos >= size) return fail(ENOSPC);
  if (len > size - pos) len = (size_t)(size - pos);
  if (len == 0) return 0;
  /* an unaligned request counts each sector it touches */
  uint64_t first = pos / SECTOR, touched = (pos + len - 1) / SECTOR - first + 1;
  uint64_t allowed = fault_units_allowed(d, touched);
  size_t n = allowed < touched ? (size_t)((first + allowed) * SECTOR - pos) : len;
  ssize_t r = node_transfer(d, fd, 1, (void*)buf, n, (int64_t)pos);
  if (r <= 0) return r;
  fault_after_units(d, ((uint64_t)pos + (uint64_t)r - 1) / SECTOR - first + 1, "sector");
  return r;
}

static int card_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  if (req != BLKGETSIZE64 && req != BLKGETSIZE && req != BLKSSZGET) {
    panelsim_log("ioctl: mmcblk0 0x%04lx unknown", req);
    return fail(ENOTTY);
  }
  if (!arg) return fail(EFAULT);
  uint64_t bytes = card_bytes();
  if (req == BLKGETSIZE64) {
    panelsim_log("ioctl: mmcblk0 0x%04lx size=%llu", req, (unsigned long long)bytes);
    if (fault_fail(d)) return fail(EIO);
    memcpy(arg, &bytes, sizeof bytes);
  } else if (req == BLKGETSIZE) {
    unsigned long sectors = (unsigned long)(bytes / SECTOR);
    panelsim_log("ioctl: mmcblk0 0x%04lx sectors=%lu", req, sectors);
    if (fault_fail(d)) return fail(EIO);
    memcpy(arg, &sectors, sizeof sectors);
  } else {
    int sector = SECTOR;
    panelsim_log("ioctl: mmcblk0 0x%04lx sector=%d", req, sector);
    if (fault_fail(d)) return fail(EIO);
    memcpy(arg, &sector, sizeof sector);
  }
  return 0;
}

const struct device_model mmcblk0_model = {"mmcblk0", card_ioctl, card_write};
