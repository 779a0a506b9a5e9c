/* What the interposer's core offers its device models (sim/interposer/).
 *
 * A device model is one file dev_<name>.c defining a `struct device_model`
 * (or several, one per node, as mtd does); devices.c lists them. The core
 * finds the node behind a descriptor and hands the request to its model;
 * the model checks its argument, logs one line, counts the request for the
 * fault triggers (fault_fail) and answers. All of it hidden, libc only.
 */
#ifndef PANELSIM_CORE_H
#define PANELSIM_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "../panelsim_hooks.h"

#define EXPORT __attribute__((visibility("default")))
#define HIDDEN __attribute__((visibility("hidden")))

struct device_model {
  const char* name; /* the node: DIR/dev/<name>, bound to /dev/<name> */
  /* One ioctl on the node (request masked to 32 bits). Returns the ioctl
   * result; -1 with errno set on failure. NULL: every request is ENOTTY. */
  int (*ioctl)(int dev, int fd, unsigned long req, void* arg);
  /* Nodes whose write/pwrite are emulated too (NOR flash, boot card): one
   * write request of len bytes at pos through the caller's descriptor fd,
   * returning the count. NULL: native. */
  ssize_t (*write)(int dev, int fd, const void* buf, size_t len, uint64_t pos);
};

/* devices.c: one line per node; `dev` arguments index this table. */
enum { DEV_MAX = 32 };
HIDDEN extern const struct device_model* const device_table[];
HIDDEN extern const int device_count;
HIDDEN const char* dev_name(int dev);

/* helpers */
HIDDEN int state_path(char* buf, size_t size, const char* name);
HIDDEN void append_line(const char* name, const char* text, size_t len);
HIDDEN uint32_t config_u32(const char* key, uint32_t dflt);
HIDDEN uint32_t sram_size(void);
HIDDEN int reset_status(void);
HIDDEN void mark_board_down(void);
HIDDEN int fail(int err); /* errno = err, returns -1 */

/* libc behind the interposer */
HIDDEN ssize_t real_write(int fd, const void* buf, size_t len);
HIDDEN ssize_t real_pwrite(int fd, const void* buf, size_t len, int64_t off);
HIDDEN ssize_t real_pread(int fd, void* buf, size_t len, int64_t off);

/* The node's backing file DIR/dev/<name>, opened with flags (O_CLOEXEC
 * added); -1 with errno on failure. */
HIDDEN int open_node(int dev, int flags);

/* Faults (DIR/faults). fault_fail counts a request on dev and is nonzero
 * when it must fail with EIO (a `stop` trigger stops the process in it
 * first); fault_after_write counts a completed writing request and SIGKILLs
 * the process when a cut is due. A writing request that may be torn asks
 * fault_torn_bytes first: -1, or how many of its bytes reach the device
 * before fault_torn_cut kills the process. */
HIDDEN int fault_fail(int dev);
HIDDEN void fault_after_write(int dev);
HIDDEN long fault_torn_bytes(int dev);
HIDDEN void fault_torn_cut(int dev, size_t bytes) __attribute__((noreturn));

/* Nodes whose `cut` counts units (the card's sectors) instead of writing
 * requests: fault_units_allowed says how many of a request's units may be
 * written before a cut is due (units itself when none is), and
 * fault_after_units counts the units written and SIGKILLs the process when
 * a cut falls among them, logging `fault: cut <dev> after <unit> N`. */
HIDDEN uint64_t fault_units_allowed(int dev, uint64_t units);
HIDDEN void fault_after_units(int dev, uint64_t units, const char* unit);

/* Moves len bytes between buf and the node at off through the caller's
 * descriptor, so the kernel checks the buffer (EFAULT as from a driver);
 * a descriptor without the needed access falls back to the backing file.
 * Returns what pread/pwrite return. */
HIDDEN ssize_t node_transfer(int dev, int fd, int writing, void* buf, size_t len, int64_t off);

#endif
