/* Hooks between the panel simulator's LD_PRELOAD interposer and the
 * network emulation (sim/ethtool.c / sim/ethtool.cpp).
 *
 * The interposer calls panelsim_net_ioctl() for every ioctl on a socket
 * descriptor before passing it to the kernel. The network part defines it
 * (strong symbol); the interposer carries a weak default that handles nothing.
 *
 * Return nonzero when the request was handled; then *result is what ioctl()
 * returns (set errno yourself when *result is -1). Return 0 to let the real
 * ioctl run.
 *
 * Helpers the interposer exports for the network part (C linkage):
 *   panelsim_log(fmt, ...)   append one line to $PANELSIM_STATE/log (O_APPEND,
 *                            single write; no trailing newline needed)
 *   panelsim_state_dir()     $PANELSIM_STATE or NULL
 *   panelsim_config_get(key, buf, size)  value of KEY in $PANELSIM_STATE/config,
 *                            re-read on each call; returns 1 if found, else 0
 *   panelsim_real_ioctl(fd, req, arg)  the libc ioctl behind the interposer
 *
 * Build: every sim/ethtool.c or sim/ethtool.cpp is compiled into the
 * interposer for both architectures with -fvisibility=hidden (C++ with
 * -fno-exceptions -fno-rtti, linked without libstdc++).
 */
#ifndef PANELSIM_HOOKS_H
#define PANELSIM_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

int panelsim_net_ioctl(int fd, unsigned long req, void* arg, int* result);

void panelsim_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* panelsim_state_dir(void);
int panelsim_config_get(const char* key, char* buf, unsigned long size);
int panelsim_real_ioctl(int fd, unsigned long req, void* arg);

#ifdef __cplusplus
}
#endif

#endif
