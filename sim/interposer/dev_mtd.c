/* /dev/mtd11, /dev/mtd12: serial NOR behind a Linux MTD character device.
 * 64 KiB erase blocks, erased bytes read 0xFF, programming can only clear
 * bits. read and lseek are native; write/pwrite and two ioctls emulated. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <linux/ioctl.h>
#include <mtd/mtd-user.h>

#include "panelsim_core.h"

enum { NOR_BLOCK = 65536, NOR_DEFAULT_SIZE = 0x40000 };

_Static_assert(sizeof(struct erase_info_user) == 8, "erase record");
_Static_assert(MEMERASE == 0x40084D02 && MEMGETINFO == 0x80204D01, "MTD request codes");
_Static_assert(sizeof(struct mtd_info_user) == 32, "mtd info record");

static uint32_t mtd_size(int d) {
  return config_u32(!strcmp(dev_name(d), "mtd11") ? "MTD11_SIZE" : "MTD12_SIZE", NOR_DEFAULT_SIZE);
}

static int nor_erase_range(int d, uint32_t start, uint32_t len) {
  int fd = open_node(d, O_RDWR);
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
  int fd = open_node(d, O_RDWR);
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
static ssize_t nor_write(int d, int fd, const void* buf, size_t len, uint64_t pos) {
  (void)fd; /* programming reads the old content back: its own descriptor */
  panelsim_log("write: %s off=%llu len=%zu", dev_name(d), (unsigned long long)pos, len);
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
  const char* name = dev_name(d);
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

const struct device_model mtd11_model = {"mtd11", mtd_ioctl, nor_write};
const struct device_model mtd12_model = {"mtd12", mtd_ioctl, nor_write};
