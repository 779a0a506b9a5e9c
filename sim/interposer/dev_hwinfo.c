/* /dev/hwinfo: machine ID, SRAM description and information block, port
 * MAC table, all from the config. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "panelsim_core.h"

/* HW_INFO takes a struct hw_request. The other two write straight into the buffer arg points to. */
enum { HW_INFO = 0x4800, HW_MACHINE_ID = 0x4801, HW_PORT_MACS = 0x4805 };
/* Byte counts copied into the caller's buffer for selectors 3 and 7 of HW_INFO. */
enum { HW_BLOCK_SIZE = 1336, HW_SRAM_DESC_SIZE = 24 };

/* The HW_INFO argument. buffer is caller memory whose needed size depends on selector. */
struct hw_request {
  uint32_t selector;
  void* buffer;
};

/* Little-endian whatever the host, so 0x12345678 is stored as 78 56 34 12. */
static void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

/* Keeps only the low 16 bits of the config value. */
static void put_u16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

/* Six little-endian words, each overridable by its key. Word 1 defaults to the SRAM size in KiB
   (131072/1024 = 128 with the default SRAM_SIZE), and word 5 defaults to all ones. */
static void fill_sram_description(unsigned char* buf) {
  unsigned char w[HW_SRAM_DESC_SIZE];
  static const char* const keys[6] = {"HWINFO_SRAM_W0", "HWINFO_SRAM_KIB", "HWINFO_SRAM_W2",
                                      "HWINFO_SRAM_W3", "HWINFO_SRAM_W4",  "HWINFO_FACTORY_KIB"};
  const uint32_t dflt[6] = {0, sram_size() / 1024, 0, 0, 0, 0xFFFFFFFFu};
  for (int i = 0; i < 6; i++) put_u32(w + 4 * i, config_u32(keys[i], dflt[i]));
  memcpy(buf, w, sizeof w);
}

/* 1336 bytes, all zero except three config-driven fields. */
static void fill_info_block(unsigned char* buf) {
  unsigned char b[HW_BLOCK_SIZE];
  memset(b, 0, sizeof b);
  put_u32(b + 1060, config_u32("HWINFO_TP_TYPE", 0));
  put_u16(b + 1216, config_u32("HWINFO_TP_PARAM1", 0));
  put_u16(b + 1218, config_u32("HWINFO_TP_PARAM2", 0));
  memcpy(buf, b, sizeof b);
}

/* The trailing %c rejects text after the sixth part, and each part must fit a byte. Parts before
   one that is too large are already stored in mac when -1 is returned. */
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
  /* Three 6-byte entries for ports 0 to 2. parse_mac's result is ignored, so a malformed PORT_MACn
     keeps the default, whose last byte is 0x10+i. */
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

static int hwinfo_ioctl(int d, int fd, unsigned long req, void* arg) {
  (void)fd;
  if (!arg) return fail(EFAULT);
  switch (req) {
    case HW_MACHINE_ID:
      panelsim_log("ioctl: hwinfo 0x%04lx", req);
      if (fault_fail(d)) return fail(EIO);
      *(uint32_t*)arg = config_u32("MACHINE_ID", 0x04010C80u);
      return 0;
    case HW_PORT_MACS:
      panelsim_log("ioctl: hwinfo 0x%04lx", req);
      if (fault_fail(d)) return fail(EIO);
      fill_port_macs(arg);
      return 0;
    case HW_INFO: {
      struct hw_request* r = arg;
      panelsim_log("ioctl: hwinfo 0x%04lx sel=%u", req, r->selector);
      if (fault_fail(d)) return fail(EIO);
      /* Checked only after the request has been counted by fault_fail. */
      if (!r->buffer) return fail(EFAULT);
      /* Selector 7 writes 24 bytes and selector 3 writes 1336 bytes. Any other selector fails with
         EINVAL, after being counted. */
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

const struct device_model hwinfo_model = {"hwinfo", hwinfo_ioctl, 0};
