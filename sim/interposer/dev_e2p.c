/* /dev/e2p: a serial EEPROM of E2P_SIZE bytes (32768), byte-range reads
 * and writes, chip size and an information record. A torn write puts only
 * the first bytes of a write request on the chip before the power goes. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "panelsim_core.h"

/* Transfer record in the caller's ABI: 12 bytes on armhf, 24 on x86_64. */
struct e2p_transfer {
  uint32_t offset;
  void* buffer;
  int32_t size;
};
#if defined(__arm__)
_Static_assert(sizeof(struct e2p_transfer) == 12, "armhf transfer record");
#elif defined(__x86_64__)
_Static_assert(sizeof(struct e2p_transfer) == 24, "x86_64 transfer record");
#endif

/* The information record of this driver. */
struct e2p_info {
  uint32_t size;
  uint32_t page_size;
  char name[24];
};
_Static_assert(sizeof(struct e2p_info) == 32, "information record");

enum { E2P_READ = 0x5701, E2P_WRITE = 0x5703, E2P_INFO = 0x5704, E2P_CHIP_SIZE = 0x5705 };

static uint32_t e2p_size(void) { return config_u32("E2P_SIZE", 32768); }

static int in_chip(uint32_t off, int32_t len) {
  uint32_t size = e2p_size();
  return len > 0 && off <= size && (uint32_t)len <= size - off;
}

/* Bytes beyond the backing file (size raised mid-run) read as erased. */
static int e2p_read(int d, int fd, void* buf, uint32_t len, uint32_t off) {
  ssize_t r = node_transfer(d, fd, 0, buf, len, off);
  if (r < 0) return -1;
  memset((char*)buf + r, 0xFF, len - (size_t)r);
  return 0;
}

static int e2p_write(int d, int fd, void* buf, uint32_t len, uint32_t off) {
  long torn = fault_torn_bytes(d);
  size_t n = torn >= 0 && (unsigned long)torn < len ? (size_t)torn : len;
  ssize_t r = n ? node_transfer(d, fd, 1, buf, n, off) : 0;
  if (r < 0) return -1;
  if (torn >= 0) fault_torn_cut(d, n);
  if ((size_t)r != len) return fail(EIO);
  fault_after_write(d);
  return 0;
}

static void fill_info(struct e2p_info* info) {
  memset(info, 0, sizeof *info);
  info->size = e2p_size();
  info->page_size = config_u32("E2P_PAGE", 64);
  if (!panelsim_config_get("E2P_NAME", info->name, sizeof info->name))
    snprintf(info->name, sizeof info->name, "panelsim-e2p");
}

static int e2p_ioctl(int d, int fd, unsigned long req, void* arg) {
  if (!arg) return fail(EFAULT);
  switch (req) {
    case E2P_READ:
    case E2P_WRITE: {
      struct e2p_transfer t;
      memcpy(&t, arg, sizeof t);
      panelsim_log("ioctl: e2p 0x%04lx off=%u len=%d", req, t.offset, t.size);
      if (fault_fail(d)) return fail(EIO);
      if (!in_chip(t.offset, t.size)) return fail(EINVAL);
      if (!t.buffer) return fail(EFAULT);
      if (req == E2P_READ) return e2p_read(d, fd, t.buffer, (uint32_t)t.size, t.offset);
      return e2p_write(d, fd, t.buffer, (uint32_t)t.size, t.offset);
    }
    case E2P_INFO: {
      panelsim_log("ioctl: e2p 0x%04lx", req);
      if (fault_fail(d)) return fail(EIO);
      struct e2p_info info;
      fill_info(&info);
      memcpy(arg, &info, sizeof info);
      return 0;
    }
    case E2P_CHIP_SIZE: {
      uint32_t size = e2p_size();
      panelsim_log("ioctl: e2p 0x%04lx size=%u", req, size);
      if (fault_fail(d)) return fail(EIO);
      memcpy(arg, &size, sizeof size);
      return 0;
    }
    default:
      panelsim_log("ioctl: e2p 0x%04lx unknown", req);
      return fail(ENOTTY);
  }
}

const struct device_model e2p_model = {"e2p", e2p_ioctl, 0};
