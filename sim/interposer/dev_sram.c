/* /dev/sram: battery-backed SRAM of SRAM_SIZE bytes, byte and block
 * transfers, fill. */
#define _GNU_SOURCE
#include <errno.h>
#include <string.h>

#include "panelsim_core.h"

/* Argument records as the driver defines them, in the caller's ABI. */
struct sram_word {
  uint32_t offset;
  uint32_t value;
};
/* data points into the caller's memory, so the record's size follows the ABI. Only armhf is
   asserted to be 12 bytes. */
struct sram_block {
  uint32_t offset;
  void* data;
  uint32_t length;
};
struct sram_fill {
  uint32_t offset;
  /* Only value[0] is used as the fill byte. */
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

/* Written as len <= size - off so that off+len cannot overflow. With size 131072, off 131072 with
   len 0 passes, but off 131000 with len 100 fails. */
static int in_range(uint32_t off, uint32_t len) {
  uint32_t size = sram_size();
  return off <= size && len <= size - off;
}

/* A short read is zero-padded and reported as complete. Writes return whatever node_transfer
   returned. */
static ssize_t sram_xfer(int d, int fd, int writing, void* buf, size_t len, off_t off) {
  ssize_t r = node_transfer(d, fd, writing, buf, len, off);
  if (r >= 0 && (size_t)r < len && !writing) {
    /* backing file shorter than the configured size reads as zero */
    memset((char*)buf + r, 0, len - (size_t)r);
    r = (ssize_t)len;
  }
  return r;
}

/* The range test comes before the zero-length shortcut, so a zero-length request past the end
   still gets EINVAL. A short transfer becomes EIO. */
static int sram_rw(int d, int fd, int writing, void* buf, uint32_t len, uint32_t off) {
  if (!in_range(off, len)) return fail(EINVAL);
  if (len == 0) return 0;
  ssize_t r = sram_xfer(d, fd, writing, buf, len, off);
  if (r < 0) return -1;
  return (size_t)r == len ? 0 : fail(EIO);
}

/* The whole range is validated before anything is written. Writing is then done in 4096-byte
   chunks, e.g. 10000 bytes as 4096, 4096 and 1808. An error mid-way leaves the earlier chunks
   written. */
static int sram_fill_range(int d, int fd, uint32_t off, uint8_t value, uint32_t len) {
  if (!in_range(off, len)) return fail(EINVAL);
  char chunk[4096];
  memset(chunk, value, sizeof chunk);
  while (len) {
    uint32_t n = len < sizeof chunk ? len : (uint32_t)sizeof chunk;
    if (sram_rw(d, fd, 1, chunk, n, off)) return -1;
    off += n;
    len -= n;
  }
  return 0;
}

/* Each request is logged, then counted by fault_fail, then carried out. Writing requests call
   fault_after_write only after the data is stored. */
static int sram_ioctl(int d, int fd, unsigned long req, void* arg) {
  if (!arg) return fail(EFAULT);
  switch (req) {
    case SRAM_INFO: {
      uint32_t size = sram_size();
      panelsim_log("ioctl: sram 0x%04lx size=%u", req, size);
      if (fault_fail(d)) return fail(EIO);
      *(uint32_t*)arg = size;
      return 0;
    }
    case SRAM_RD8: {
      struct sram_word* w = arg;
      panelsim_log("ioctl: sram 0x%04lx off=%u", req, w->offset);
      if (fault_fail(d)) return fail(EIO);
      uint8_t b;
      if (sram_rw(d, fd, 0, &b, 1, w->offset)) return -1;
      /* The byte is zero-extended into the 32-bit value. */
      w->value = b;
      return 0;
    }
    case SRAM_WR8: {
      struct sram_word* w = arg;
      panelsim_log("ioctl: sram 0x%04lx off=%u val=0x%02x", req, w->offset, w->value & 0xFF);
      if (fault_fail(d)) return fail(EIO);
      /* Only the low byte of value is stored. */
      uint8_t b = (uint8_t)w->value;
      if (sram_rw(d, fd, 1, &b, 1, w->offset)) return -1;
      fault_after_write(d);
      return 0;
    }
    case SRAM_RDBLK:
    case SRAM_WRBLK: {
      struct sram_block* b = arg;
      int writing = req == SRAM_WRBLK;
      panelsim_log("ioctl: sram 0x%04lx off=%u len=%u", req, b->offset, b->length);
      if (fault_fail(d)) return fail(EIO);
      /* A null data pointer is accepted only with a zero length. */
      if (!b->data && b->length) return fail(EFAULT);
      if (sram_rw(d, fd, writing, b->data, b->length, b->offset)) return -1;
      if (writing) fault_after_write(d);
      return 0;
    }
    case SRAM_FILL: {
      struct sram_fill* f = arg;
      panelsim_log("ioctl: sram 0x%04lx off=%u val=0x%02x len=%u", req, f->offset, f->value[0],
                   f->length);
      if (fault_fail(d)) return fail(EIO);
      if (sram_fill_range(d, fd, f->offset, f->value[0], f->length)) return -1;
      fault_after_write(d);
      return 0;
    }
    default:
      panelsim_log("ioctl: sram 0x%04lx unknown", req);
      return fail(ENOTTY);
  }
}

const struct device_model sram_model = {"sram", sram_ioctl, 0};
