/* LD_PRELOAD interposer of the panel simulator.
 *
 * Emulated device nodes are plain files under $PANELSIM_STATE/dev, bound over
 * /dev/<name> inside the sandbox. open/read/write/mmap on them are native;
 * only ioctl needs emulating. A descriptor is recognised by its inode, so
 * dup'ed and inherited descriptors work and paths do not matter.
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

#include "../panelsim_hooks.h"

#define EXPORT __attribute__((visibility("default")))
#define HIDDEN __attribute__((visibility("hidden")))

/* ---------------------------------------------------------------- helpers */

EXPORT const char *panelsim_state_dir(void)
{
    const char *d = getenv("PANELSIM_STATE");
    return (d && *d) ? d : NULL;
}

static int state_path(char *buf, size_t size, const char *name)
{
    const char *d = panelsim_state_dir();
    if (!d)
        return -1;
    int n = snprintf(buf, size, "%s/%s", d, name);
    return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

static void append_line(const char *name, const char *text, size_t len)
{
    char path[4096];
    if (state_path(path, sizeof path, name))
        return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    /* one write per line keeps lines of concurrent processes whole */
    ssize_t r = write(fd, text, len);
    (void)r;
    close(fd);
}

EXPORT void panelsim_log(const char *fmt, ...)
{
    int saved = errno;
    char small[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        goto out;
    if ((size_t)n < sizeof small - 1) {
        small[n] = '\n';
        append_line("log", small, (size_t)n + 1);
        goto out;
    }
    /* long command lines are logged whole, byte-exact */
    char *big = malloc((size_t)n + 2);
    if (!big)
        goto out;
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
EXPORT int panelsim_config_get(const char *key, char *buf, unsigned long size)
{
    char path[4096];
    if (state_path(path, sizeof path, "config"))
        return 0;
    FILE *f = fopen(path, "re");
    if (!f)
        return 0;
    char line[1024];
    size_t klen = strlen(key);
    int found = 0;
    while (fgets(line, sizeof line, f)) {
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (strncmp(p, key, klen) != 0 || p[klen] != '=')
            continue;
        p += klen + 1;
        size_t len = strcspn(p, "\r\n");
        while (len && (p[len - 1] == ' ' || p[len - 1] == '\t'))
            len--;
        if (len >= size)
            len = size ? size - 1 : 0;
        if (size) {
            memcpy(buf, p, len);
            buf[len] = 0;
        }
        found = 1; /* last assignment wins */
    }
    fclose(f);
    return found;
}

static uint32_t config_u32(const char *key, uint32_t dflt)
{
    char v[64];
    if (!panelsim_config_get(key, v, sizeof v) || !*v)
        return dflt;
    char *end;
    errno = 0;
    unsigned long long x = strtoull(v, &end, 0);
    if (errno || *end)
        return dflt;
    return (uint32_t)x;
}

static uint32_t sram_size(void) { return config_u32("SRAM_SIZE", 131072); }

static int reset_status(void)
{
    const char *s = getenv("PANELSIM_RESET_STATUS");
    return (s && *s) ? atoi(s) : 99;
}

/* The reboot stub appends a byte to DIR/board-down; a size change across a
 * system() call means that call took the board down. */
static off_t board_down_mark(void)
{
    char path[4096];
    struct stat st;
    if (state_path(path, sizeof path, "board-down") || stat(path, &st))
        return 0;
    return st.st_size;
}

static void mark_board_down(void) { append_line("board-down", "x", 1); }

/* ------------------------------------------------------- real functions */

typedef int (*ioctl_fn)(int, unsigned long, ...);

static void *next_symbol(const char *name)
{
    void *p = dlsym(RTLD_NEXT, name);
    if (!p) {
        static const char msg[] = "libpanelsim: missing libc symbol\n";
        ssize_t r = write(2, msg, sizeof msg - 1);
        (void)r;
        abort();
    }
    return p;
}

static ioctl_fn real_ioctl_fn(void)
{
    static ioctl_fn fn;
    if (!fn)
        fn = (ioctl_fn)next_symbol("ioctl");
    return fn;
}

#if defined(__arm__)
static ioctl_fn real_ioctl64_fn(void)
{
    static ioctl_fn fn;
    if (!fn)
        fn = (ioctl_fn)next_symbol("__ioctl_time64");
    return fn;
}
#endif

EXPORT int panelsim_real_ioctl(int fd, unsigned long req, void *arg)
{
#if defined(__arm__)
    return real_ioctl64_fn()(fd, req, arg);
#else
    return real_ioctl_fn()(fd, req, arg);
#endif
}

/* Network emulation hook; the network part links a strong definition. */
__attribute__((weak)) int panelsim_net_ioctl(int fd, unsigned long req, void *arg, int *result)
{
    (void)fd; (void)req; (void)arg; (void)result;
    return 0;
}

/* ------------------------------------------------------- emulated nodes */

enum dev_id { DEV_SRAM, DEV_HWINFO, DEV_RESET, DEV_E2P, DEV_MTD11, DEV_MTD12, DEV_FB0,
              DEV_DSSTS, DEV_LCDCTRL, DEV_BUZZER, DEV_LED, DEV_RTC0, DEV_COUNT };

static const char *const dev_names[DEV_COUNT] = {
    "sram", "hwinfo", "reset", "e2p", "mtd11", "mtd12", "fb0",
    "dssts", "lcdctrl", "buzzer", "led", "rtc0",
};

struct node_id { dev_t dev; ino_t ino; int present; };
static struct node_id nodes[DEV_COUNT];
static int nodes_known;

static void learn_nodes(void)
{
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

static int match_node(const struct stat *st)
{
    for (int i = 0; i < DEV_COUNT; i++)
        if (nodes[i].present && nodes[i].dev == st->st_dev && nodes[i].ino == st->st_ino)
            return i;
    return -1;
}

/* Which emulated node fd refers to, -1 for none. Regular files only; the
 * table is refreshed on a miss because tests may create nodes mid-run. */
static int emulated_node(const struct stat *st)
{
    if (!S_ISREG(st->st_mode) || !panelsim_state_dir())
        return -1;
    if (!nodes_known)
        learn_nodes();
    int d = match_node(st);
    if (d < 0) {
        learn_nodes();
        d = match_node(st);
    }
    return d;
}

/* ------------------------------------------------------------- faults */

struct fault_state {
    pid_t pid;                 /* counters are per process */
    unsigned requests[DEV_COUNT];
    unsigned writes[DEV_COUNT];
    unsigned fail_at[DEV_COUNT][8];
    unsigned cut_at[DEV_COUNT][8];
};
static struct fault_state faults;

static int dev_by_name(const char *name)
{
    for (int i = 0; i < DEV_COUNT; i++)
        if (!strcmp(name, dev_names[i]))
            return i;
    return -1;
}

static void add_trigger(unsigned list[8], unsigned n)
{
    for (int i = 0; i < 8; i++)
        if (!list[i]) {
            list[i] = n;
            return;
        }
}

static int in_list(const unsigned list[8], unsigned n)
{
    for (int i = 0; i < 8; i++)
        if (list[i] == n)
            return 1;
    return 0;
}

static void load_faults(void)
{
    memset(&faults, 0, sizeof faults);
    faults.pid = getpid();
    char path[4096];
    if (state_path(path, sizeof path, "faults"))
        return;
    FILE *f = fopen(path, "re");
    if (!f)
        return;
    char line[256], kind[16], dev[32];
    unsigned n;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "%15s %31s %u", kind, dev, &n) != 3 || !n)
            continue;
        int d = dev_by_name(dev);
        if (d < 0)
            continue;
        if (!strcmp(kind, "fail"))
            add_trigger(faults.fail_at[d], n);
        else if (!strcmp(kind, "cut"))
            add_trigger(faults.cut_at[d], n);
    }
    fclose(f);
}

/* Counts a request; nonzero when it must fail with EIO. */
static int fault_fail(int d)
{
    if (faults.pid != getpid())
        load_faults();
    unsigned n = ++faults.requests[d];
    if (!in_list(faults.fail_at[d], n))
        return 0;
    panelsim_log("fault: fail %s request %u", dev_names[d], n);
    return 1;
}

/* Called after a writing request completed. */
static void fault_after_write(int d)
{
    unsigned n = ++faults.writes[d];
    if (!in_list(faults.cut_at[d], n))
        return;
    panelsim_log("fault: cut %s after write %u", dev_names[d], n);
    kill(getpid(), SIGKILL);
    _exit(137); /* not reached */
}

/* ---------------------------------------------------------- /dev/sram */

/* Argument records as the driver defines them, in the caller's ABI. */
struct sram_word { uint32_t offset; uint32_t value; };
struct sram_block { uint32_t offset; void *data; uint32_t length; };
struct sram_fill { uint32_t offset; uint8_t value[4]; uint32_t length; };

#if defined(__arm__)
_Static_assert(sizeof(struct sram_block) == 12, "armhf block record");
#endif
_Static_assert(sizeof(struct sram_fill) == 12, "fill record");
_Static_assert(sizeof(struct sram_word) == 8, "word record");

enum { SRAM_INFO = 0x5301, SRAM_RD8 = 0x5302, SRAM_RDBLK = 0x5305, SRAM_WR8 = 0x5306,
       SRAM_WRBLK = 0x5309, SRAM_FILL = 0x530B };

static int fail(int err)
{
    errno = err;
    return -1;
}

static int in_range(uint32_t off, uint32_t len)
{
    uint32_t size = sram_size();
    return off <= size && len <= size - off;
}

/* Transfers go through the caller's descriptor (so the kernel checks the
 * buffer pointer, EFAULT as from a driver); a descriptor opened without the
 * needed access falls back to the backing file. */
static ssize_t sram_xfer(int fd, int writing, void *buf, size_t len, off_t off)
{
    ssize_t r = writing ? pwrite(fd, buf, len, off) : pread(fd, buf, len, off);
    if (r < 0 && errno == EBADF) {
        char path[4096];
        if (state_path(path, sizeof path, "dev/sram"))
            return -1;
        int own = open(path, (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (own < 0)
            return -1;
        r = writing ? pwrite(own, buf, len, off) : pread(own, buf, len, off);
        close(own);
    }
    if (r >= 0 && (size_t)r < len && !writing) {
        /* backing file shorter than the configured size reads as zero */
        memset((char *)buf + r, 0, len - (size_t)r);
        r = (ssize_t)len;
    }
    return r;
}

static int sram_rw(int fd, int writing, void *buf, uint32_t len, uint32_t off)
{
    if (!in_range(off, len))
        return fail(EINVAL);
    if (len == 0)
        return 0;
    ssize_t r = sram_xfer(fd, writing, buf, len, off);
    if (r < 0)
        return -1;
    return (size_t)r == len ? 0 : fail(EIO);
}

static int sram_fill_range(int fd, uint32_t off, uint8_t value, uint32_t len)
{
    if (!in_range(off, len))
        return fail(EINVAL);
    char chunk[4096];
    memset(chunk, value, sizeof chunk);
    while (len) {
        uint32_t n = len < sizeof chunk ? len : (uint32_t)sizeof chunk;
        if (sram_rw(fd, 1, chunk, n, off))
            return -1;
        off += n;
        len -= n;
    }
    return 0;
}

static int sram_ioctl(int fd, unsigned long req, void *arg)
{
    if (!arg)
        return fail(EFAULT);
    switch (req) {
    case SRAM_INFO: {
        uint32_t size = sram_size();
        panelsim_log("ioctl: sram 0x%04lx size=%u", req, size);
        if (fault_fail(DEV_SRAM))
            return fail(EIO);
        *(uint32_t *)arg = size;
        return 0;
    }
    case SRAM_RD8: {
        struct sram_word *w = arg;
        panelsim_log("ioctl: sram 0x%04lx off=%u", req, w->offset);
        if (fault_fail(DEV_SRAM))
            return fail(EIO);
        uint8_t b;
        if (sram_rw(fd, 0, &b, 1, w->offset))
            return -1;
        w->value = b;
        return 0;
    }
    case SRAM_WR8: {
        struct sram_word *w = arg;
        panelsim_log("ioctl: sram 0x%04lx off=%u val=0x%02x", req, w->offset, w->value & 0xFF);
        if (fault_fail(DEV_SRAM))
            return fail(EIO);
        uint8_t b = (uint8_t)w->value;
        if (sram_rw(fd, 1, &b, 1, w->offset))
            return -1;
        fault_after_write(DEV_SRAM);
        return 0;
    }
    case SRAM_RDBLK:
    case SRAM_WRBLK: {
        struct sram_block *b = arg;
        int writing = req == SRAM_WRBLK;
        panelsim_log("ioctl: sram 0x%04lx off=%u len=%u", req, b->offset, b->length);
        if (fault_fail(DEV_SRAM))
            return fail(EIO);
        if (!b->data && b->length)
            return fail(EFAULT);
        if (sram_rw(fd, writing, b->data, b->length, b->offset))
            return -1;
        if (writing)
            fault_after_write(DEV_SRAM);
        return 0;
    }
    case SRAM_FILL: {
        struct sram_fill *f = arg;
        panelsim_log("ioctl: sram 0x%04lx off=%u val=0x%02x len=%u", req, f->offset, f->value[0],
                     f->length);
        if (fault_fail(DEV_SRAM))
            return fail(EIO);
        if (sram_fill_range(fd, f->offset, f->value[0], f->length))
            return -1;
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

struct hw_request { uint32_t selector; void *buffer; };

static void put_u32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

static void put_u16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void fill_sram_description(unsigned char *buf)
{
    unsigned char w[HW_SRAM_DESC_SIZE];
    static const char *const keys[6] = { "HWINFO_SRAM_W0", "HWINFO_SRAM_KIB", "HWINFO_SRAM_W2",
                                         "HWINFO_SRAM_W3", "HWINFO_SRAM_W4",
                                         "HWINFO_FACTORY_KIB" };
    const uint32_t dflt[6] = { 0, sram_size() / 1024, 0, 0, 0, 0xFFFFFFFFu };
    for (int i = 0; i < 6; i++)
        put_u32(w + 4 * i, config_u32(keys[i], dflt[i]));
    memcpy(buf, w, sizeof w);
}

static void fill_info_block(unsigned char *buf)
{
    unsigned char b[HW_BLOCK_SIZE];
    memset(b, 0, sizeof b);
    put_u32(b + 1060, config_u32("HWINFO_TP_TYPE", 0));
    put_u16(b + 1216, config_u32("HWINFO_TP_PARAM1", 0));
    put_u16(b + 1218, config_u32("HWINFO_TP_PARAM2", 0));
    memcpy(buf, b, sizeof b);
}

static int parse_mac(const char *s, unsigned char mac[6])
{
    unsigned v[6];
    char tail;
    if (sscanf(s, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return -1;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 0xFF)
            return -1;
        mac[i] = (unsigned char)v[i];
    }
    return 0;
}

/* Defaults equal the MACs the network setup gives eth0..eth2. */
static void fill_port_macs(unsigned char *buf)
{
    unsigned char t[18];
    for (int i = 0; i < 3; i++) {
        char key[16], val[64];
        unsigned char mac[6] = { 0x02, 0x50, 0x53, 0x00, 0x00, (unsigned char)(0x10 + i) };
        snprintf(key, sizeof key, "PORT_MAC%d", i);
        if (panelsim_config_get(key, val, sizeof val))
            parse_mac(val, mac);
        memcpy(t + 6 * i, mac, 6);
    }
    memcpy(buf, t, sizeof t);
}

static int hwinfo_ioctl(unsigned long req, void *arg)
{
    if (!arg)
        return fail(EFAULT);
    switch (req) {
    case HW_MACHINE_ID:
        panelsim_log("ioctl: hwinfo 0x%04lx", req);
        if (fault_fail(DEV_HWINFO))
            return fail(EIO);
        *(uint32_t *)arg = config_u32("MACHINE_ID", 0x04010C80u);
        return 0;
    case HW_PORT_MACS:
        panelsim_log("ioctl: hwinfo 0x%04lx", req);
        if (fault_fail(DEV_HWINFO))
            return fail(EIO);
        fill_port_macs(arg);
        return 0;
    case HW_INFO: {
        struct hw_request *r = arg;
        panelsim_log("ioctl: hwinfo 0x%04lx sel=%u", req, r->selector);
        if (fault_fail(DEV_HWINFO))
            return fail(EIO);
        if (!r->buffer)
            return fail(EFAULT);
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

static int reset_ioctl(unsigned long req, void *arg)
{
    if (req != 0x5201 && req != 0x5202) {
        panelsim_log("ioctl: reset 0x%04lx unknown", req);
        return fail(ENOTTY);
    }
    panelsim_log("ioctl: reset 0x%04lx arg=%d", req, (int)(intptr_t)arg);
    if (fault_fail(DEV_RESET))
        return fail(EIO);
    panelsim_log("reset: 0x%04lx", req);
    mark_board_down();
    _exit(reset_status());
}

/* ------------------------------------------------------------ dispatch */

static int emulate(int fd, unsigned long req, void *arg, int *result)
{
    struct stat st;
    if (fstat(fd, &st))
        return 0;
    if (S_ISSOCK(st.st_mode))
        return panelsim_net_ioctl(fd, req, arg, result);
    int d = emulated_node(&st);
    if (d < 0)
        return 0;
    /* request numbers are 32 bits on the wire; the upper half on LP64 is noise */
    req &= 0xFFFFFFFFul;
    switch (d) {
    case DEV_SRAM: *result = sram_ioctl(fd, req, arg); break;
    case DEV_HWINFO: *result = hwinfo_ioctl(req, arg); break;
    case DEV_RESET: *result = reset_ioctl(req, arg); break;
    default:
        panelsim_log("ioctl: %s 0x%04lx unknown", dev_names[d], req);
        *result = fail(ENOTTY);
        break;
    }
    return 1;
}

/* Both entry points take the request's single pointer argument. */
static int dispatch(int fd, unsigned long req, void *arg, ioctl_fn real)
{
    int result;
    if (emulate(fd, req, arg, &result))
        return result;
    return real(fd, req, arg);
}

EXPORT int ioctl(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch(fd, req, arg, real_ioctl_fn());
}

#if defined(__arm__)
EXPORT int __ioctl_time64(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch(fd, req, arg, real_ioctl64_fn());
}
#endif

/* ---------------------------------------------------- system and popen */

EXPORT int system(const char *command)
{
    static int (*real_system)(const char *);
    if (!real_system)
        real_system = (int (*)(const char *))next_symbol("system");
    if (!command)
        return real_system(command);
    panelsim_log("system: %s", command);
    off_t before = board_down_mark();
    int r = real_system(command);
    if (board_down_mark() != before)
        _exit(reset_status());
    return r;
}

EXPORT FILE *popen(const char *command, const char *mode)
{
    static FILE *(*real_popen)(const char *, const char *);
    if (!real_popen)
        real_popen = (FILE * (*)(const char *, const char *)) next_symbol("popen");
    if (command)
        panelsim_log("popen: %s", command);
    return real_popen(command, mode);
}
