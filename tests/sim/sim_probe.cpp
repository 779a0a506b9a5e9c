// Drives the simulator's emulated devices the way the product does, one
// command after the other in the same process, and prints one line per
// command: "<command> rc=<r> errno=<name> [data]". Used by test_sim.sh.
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Argument records in the driver's layout (pointer-sized where it carries a pointer).
struct Word {
  // Used by the byte read 0x5302, which fills value, and by the byte write 0x5306; offset is the
  // device byte address.
  uint32_t offset;
  uint32_t value;
};
// Offset, caller buffer and byte count for the block read 0x5305 and the block write 0x5309.
struct Block {
  uint32_t offset;
  void* data;
  uint32_t length;
};
// Record for the fill request 0x530B; sram-fill sets only value[0] and leaves the other three
// bytes zero.
struct Fill {
  uint32_t offset;
  uint8_t value[4];
  uint32_t length;
};
// Selector and destination buffer for request 0x4800; no length travels with it, so hw-sel sizes
// and prefills the buffer itself.
struct HwRequest {
  uint32_t selector;
  void* buffer;
};
// size is signed, and e2p-read passes the user's length through unchanged, even when it is zero or
// negative.
struct E2pTransfer {
  uint32_t offset;
  void* buffer;
  int32_t size;
};
#if defined(__arm__)
// With 4-byte pointers these records pack tightly; on x86_64, E2pTransfer has 4 bytes of padding
// before the 8-byte pointer and 4 after size, giving 4+4+8+4+4 = 24.
static_assert(sizeof(Block) == 12 && sizeof(HwRequest) == 8 && sizeof(E2pTransfer) == 12,
              "armhf records");
#elif defined(__x86_64__)
static_assert(sizeof(E2pTransfer) == 24, "x86_64 transfer record");
#endif
// These records carry no pointer, so their sizes must match on every target.
static_assert(sizeof(Fill) == 12 && sizeof(Word) == 8);
static_assert(sizeof(erase_info_user) == 8 && sizeof(mtd_info_user) == 32);
static_assert(sizeof(fb_var_screeninfo) == 160);

// An open failure leaves fd_ negative and get() returns it, so a later ioctl on it fails with
// EBADF, which the command then reports.
class Fd {
 public:
  explicit Fd(const char* path, int flags = O_RDWR) : fd_(open(path, flags)) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Only the errno values the tests compare are named; any other value prints as "other".
const char* errname(int e) {
  switch (e) {
    case 0:
      return "0";
    case ENOTTY:
      return "ENOTTY";
    case EIO:
      return "EIO";
    case EINVAL:
      return "EINVAL";
    case EFAULT:
      return "EFAULT";
    case ENOENT:
      return "ENOENT";
    case EBADF:
      return "EBADF";
    case ENOSPC:
      return "ENOSPC";
    case EPERM:
      return "EPERM";
    default:
      return "other";
  }
}

// errno is shown only when rc is negative, so a stale errno never appears next to a success; data
// gets a leading space only when it is non-empty, and the flush keeps lines in order with output
// from child processes.
void report(const char* what, int rc, int err, const char* data = "") {
  std::printf("%s rc=%d errno=%s%s%s\n", what, rc, errname(rc < 0 ? err : 0), *data ? " " : "",
              data);
  std::fflush(stdout);
}

// Base 0 accepts decimal, 0x hex and leading-0 octal, so "16" and "0x10" both give 16; text that
// is not a number gives 0.
unsigned long num(const char* s) { return std::strtoul(s, nullptr, 0); }

// out must hold 2n+1 characters; for example the bytes {0x12, 0xab} give "12ab".
void hex(const unsigned char* p, size_t n, char* out) {
  for (size_t i = 0; i < n; i++) std::sprintf(out + 2 * i, "%02x", p[i]);
  out[2 * n] = 0;
}

// Takes two characters per byte and stops at max or when fewer than two remain, so "a5f" gives the
// one byte 0xa5; a non-hex pair converts only its leading hex digits, so "g1" gives 0 and "1g"
// gives 1.
size_t unhex(const char* s, unsigned char* out, size_t max) {
  size_t n = 0;
  for (; s[0] && s[1] && n < max; s += 2)
    out[n++] = static_cast<unsigned char>(
        std::strtoul(std::array<char, 3>{s[0], s[1], 0}.data(), nullptr, 16));
  return n;
}

// Test screen: eight vertical bars of these colours, left to right.
constexpr std::array<std::array<unsigned, 3>, 8> kBars{{
    {0, 0, 0},
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {255, 255, 255},
    {128, 128, 128},
    {255, 255, 0},
    {0x12, 0x34, 0x56},
}};

// Packs 8-bit R, G, B by the screen's bit fields (the top L bits of each).
uint32_t pack_pixel(const fb_var_screeninfo& v, const std::array<unsigned, 3>& rgb) {
  const fb_bitfield* f[3] = {&v.red, &v.green, &v.blue};
  uint32_t pixel = 0;
  // For RGB565 red (offset 11, length 5), 255 >> 3 = 31, and shifted left by 11 that gives 0xF800;
  // a channel of length 0 adds nothing.
  for (int c = 0; c < 3; c++)
    if (f[c]->length)
      pixel |= ((rgb[c] >> (8 - f[c]->length)) & ((1u << f[c]->length) - 1)) << f[c]->offset;
  return pixel;
}

// Draws the bars through a shared mapping, as the product draws its texts.
int draw_bars(int fd, uint32_t& white) {
  fb_var_screeninfo v{};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0) return -1;
  // bits_per_pixel is rounded down to whole bytes (16 gives 2), and the mapping size assumes each
  // row is exactly xres*step bytes with no padding.
  size_t step = v.bits_per_pixel / 8, size = size_t{v.xres} * v.yres * step;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return -1;
  auto* px = static_cast<unsigned char*>(map);
  for (uint32_t y = 0; y < v.yres; y++)
    for (uint32_t x = 0; x < v.xres; x++) {
      // Bar index x*8/xres: with xres 800 each bar is 100 pixels wide, and x = 799 selects bar 7.
      uint32_t pixel = pack_pixel(v, kBars[x * kBars.size() / v.xres]);
      // Pixel bytes are stored low byte first.
      for (size_t b = 0; b < step; b++)
        px[(size_t{y} * v.xres + x) * step + b] = static_cast<unsigned char>(pixel >> (8 * b));
    }
  // The packed value of bar 4, the white bar, is returned so the caller can print what a white
  // pixel should look like.
  white = pack_pixel(v, kBars[4]);
  // Returns munmap's result, so a failed unmap shows as rc=-1.
  return munmap(map, size);
}

// Each request opens its own descriptor, which closes on return; the ioctl result and errno pass
// straight through to the caller.
int sram_req(unsigned long req, void* arg) {
  Fd fd("/dev/sram");
  if (fd.get() < 0) return -1;
  return ioctl(fd.get(), req, arg);
}

int e2p_req(unsigned long req, void* arg) {
  Fd fd("/dev/e2p");
  if (fd.get() < 0) return -1;
  return ioctl(fd.get(), req, arg);
}

// Each handler consumes its arguments and returns how many it took.
int run(char** argv) {
  std::string_view cmd = argv[0];
  // These are static because together they need about 192 KiB; data holds the hex of a full buf
  // plus the terminating NUL.
  static char data[65536 * 2 + 1];
  static unsigned char buf[65536];
  int rc;
  // Each branch returns how many arguments after the command word it consumed, and main skips that
  // many.
  if (cmd == "e2p-read") {  // e2p-read OFF LEN: 0x5701, printed in hex
    int32_t len = static_cast<int32_t>(std::strtol(argv[2], nullptr, 0));
    // shown is the byte count to prefill and print; it is 0 for a negative or oversized length, so
    // buf cannot overflow while the raw length still goes to the driver.
    size_t shown = len > 0 && static_cast<size_t>(len) <= sizeof buf ? static_cast<size_t>(len) : 0;
    // The 0xEE prefill makes bytes the driver did not write visible in the hex.
    std::memset(buf, 0xEE, shown);
    E2pTransfer t{static_cast<uint32_t>(num(argv[1])), buf, len};
    rc = e2p_req(0x5701, &t);
    // The buffer is printed even when the request failed, so untouched 0xEE bytes show.
    hex(buf, shown, data);
    report("e2p-read", rc, errno, data);
    return 2;
  }
  if (cmd == "e2p-write") {  // e2p-write OFF HEX: 0x5703
    size_t n = unhex(argv[2], buf, sizeof buf);
    E2pTransfer t{static_cast<uint32_t>(num(argv[1])), buf, static_cast<int32_t>(n)};
    rc = e2p_req(0x5703, &t);
    report("e2p-write", rc, errno);
    return 2;
  }
  if (cmd == "e2p-info") {  // 0x5705 chip size, then 0x5704 information record
    uint32_t size = 0;
    struct {
      uint32_t size, page;
      char name[24];
    } info{};
    rc = e2p_req(0x5705, &size);
    // The information record is requested only if the size request succeeded; otherwise info stays
    // zeroed.
    if (rc == 0) rc = e2p_req(0x5704, &info);
    std::snprintf(data, sizeof data, "size=%u info=%u/%u/%s", size, info.size, info.page,
                  info.name);
    report("e2p-info", rc, errno, data);
    return 0;
  }
  if (cmd == "sram-info") {
    uint32_t size = 0;
    rc = sram_req(0x5301, &size);
    std::snprintf(data, sizeof data, "size=%u", size);
    report("sram-info", rc, errno, data);
    return 0;
  }
  if (cmd == "sram-rd8") {
    // 0xdeadbeef shows in the output if the driver does not write value.
    Word w{static_cast<uint32_t>(num(argv[1])), 0xdeadbeef};
    rc = sram_req(0x5302, &w);
    std::snprintf(data, sizeof data, "value=0x%x", w.value);
    report("sram-rd8", rc, errno, data);
    return 1;
  }
  if (cmd == "sram-wr8") {
    Word w{static_cast<uint32_t>(num(argv[1])), static_cast<uint32_t>(num(argv[2]))};
    rc = sram_req(0x5306, &w);
    report("sram-wr8", rc, errno);
    return 2;
  }
  if (cmd == "sram-read") {
    uint32_t len = static_cast<uint32_t>(num(argv[2]));
    // Longer lengths are cut to the buffer size, so at most 64 KiB is requested and printed.
    if (len > sizeof buf) len = sizeof buf;
    std::memset(buf, 0xEE, len);
    Block b{static_cast<uint32_t>(num(argv[1])), buf, len};
    rc = sram_req(0x5305, &b);
    hex(buf, len, data);
    report("sram-read", rc, errno, data);
    return 2;
  }
  if (cmd == "sram-write") {
    size_t n = unhex(argv[2], buf, sizeof buf);
    Block b{static_cast<uint32_t>(num(argv[1])), buf, static_cast<uint32_t>(n)};
    rc = sram_req(0x5309, &b);
    report("sram-write", rc, errno);
    return 2;
  }
  if (cmd == "sram-fill") {
    Fill f{static_cast<uint32_t>(num(argv[1])),
           {static_cast<uint8_t>(num(argv[2])), 0, 0, 0},
           static_cast<uint32_t>(num(argv[3]))};
    rc = sram_req(0x530B, &f);
    report("sram-fill", rc, errno);
    return 3;
  }
  if (cmd == "raw") {  // raw DEVPATH REQ: request with a zeroed 64-byte argument
    Fd fd(argv[1]);
    unsigned char arg[64] = {};
    // The request number comes from the command line, and the argument is a zeroed 64-byte buffer
    // in case the handler reads or writes through it.
    rc = fd.get() < 0 ? -1 : ioctl(fd.get(), num(argv[2]), arg);
    report("raw", rc, errno);
    return 2;
  }
  if (cmd == "hw-id") {
    Fd fd("/dev/hwinfo");
    uint32_t id = 0;
    // If the open failed, fd is -1 and the ioctl reports EBADF.
    rc = ioctl(fd.get(), 0x4801, &id);
    std::snprintf(data, sizeof data, "id=0x%08x", id);
    report("hw-id", rc, errno, data);
    return 0;
  }
  if (cmd == "hw-sel") {  // hw-sel N SIZE: selector N into a SIZE-byte buffer, printed in hex
    size_t size = num(argv[2]);
    // Clamped like sram-read, because the driver is given no length and the hex shows the whole
    // buffer.
    if (size > sizeof buf) size = sizeof buf;
    std::memset(buf, 0xEE, size);
    HwRequest r{static_cast<uint32_t>(num(argv[1])), buf};
    Fd fd("/dev/hwinfo");
    rc = ioctl(fd.get(), 0x4800, &r);
    hex(buf, size, data);
    report("hw-sel", rc, errno, data);
    return 2;
  }
  if (cmd == "hw-ports") {
    // The 20-byte buffer size is set here, not by the driver; bytes it does not write stay 0xEE.
    unsigned char t[20];
    std::memset(t, 0xEE, sizeof t);
    Fd fd("/dev/hwinfo");
    rc = ioctl(fd.get(), 0x4805, t);
    hex(t, sizeof t, data);
    report("hw-ports", rc, errno, data);
    return 0;
  }
  if (cmd == "reset") {
    Fd fd("/dev/reset");
    // The request number comes from the command line, and the argument is 0.
    rc = ioctl(fd.get(), num(argv[1]), 0);
    report("reset", rc, errno);
    return 1;
  }
  if (cmd == "system") {
    rc = std::system(argv[1]);
    // status is the exit code, or -1 if the shell did not exit normally.
    std::snprintf(data, sizeof data, "status=%d", WIFEXITED(rc) ? WEXITSTATUS(rc) : -1);
    // rc is nonzero only when system() itself failed; the command's own exit code appears only as
    // status.
    report("system", rc < 0 ? rc : 0, errno, data);
    return 1;
  }
  if (cmd == "popen") {
    FILE* p = popen(argv[1], "r");
    // At most sizeof data - 1 bytes are read, then trailing newlines are removed so the line stays
    // one line.
    size_t n = p ? std::fread(data, 1, sizeof data - 1, p) : 0;
    data[n] = 0;
    while (n && data[n - 1] == '\n') data[--n] = 0;
    // pclose returns a wait status, so a command that exits nonzero shows a positive rc with errno
    // "0".
    rc = p ? pclose(p) : -1;
    report("popen", rc, errno, data);
    return 1;
  }
  if (cmd == "dup-fork") {  // the same open description via dup() and in a child
    Fd fd("/dev/sram");
    // The size request goes through a dup()ed descriptor, and then the child writes 0x5A at offset
    // 7 through the inherited original; the child's exit code is 0 only if its write succeeded.
    int d = dup(fd.get());
    uint32_t size = 0;
    int r1 = ioctl(d, 0x5301, &size);
    close(d);
    pid_t pid = fork();
    if (pid == 0) {
      unsigned char b = 0x5A;
      Block blk{7, &b, 1};
      _exit(ioctl(fd.get(), 0x5309, &blk) == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::snprintf(data, sizeof data, "dup=%d child=%d", r1, WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    // rc is the dup() descriptor's result; the child's outcome appears only in the data.
    report("dup-fork", r1, errno, data);
    return 0;
  }
  if (cmd == "info-at") {  // info-at PATH: get information through another name of the node
    Fd fd(argv[1]);
    uint32_t size = 0;
    rc = fd.get() < 0 ? -1 : ioctl(fd.get(), 0x5301, &size);
    std::snprintf(data, sizeof data, "size=%u", size);
    report("info-at", rc, errno, data);
    return 1;
  }
  if (cmd == "info-fd") {  // info-fd N: get information through an inherited descriptor
    uint32_t size = 0;
    // The descriptor number is given by the caller, so it must be opened by the shell that starts
    // the probe.
    rc = ioctl(static_cast<int>(num(argv[1])), 0x5301, &size);
    std::snprintf(data, sizeof data, "size=%u", size);
    report("info-fd", rc, errno, data);
    return 1;
  }
  if (cmd == "plain-file") {  // an ordinary file is not emulated: the kernel answers
    Fd fd("/etc/hostname", O_RDONLY);
    uint32_t size = 0;
    rc = ioctl(fd.get(), 0x5301, &size);
    report("plain-file", rc, errno);
    return 0;
  }
  if (cmd == "mtd-read") {  // mtd-read DEV OFF LEN: seek and read, printed in hex
    Fd fd(argv[1], O_RDONLY);
    size_t len = num(argv[3]);
    if (len > sizeof buf) len = sizeof buf;
    // A failed seek gives -1 without attempting the read.
    ssize_t n = lseek(fd.get(), static_cast<off_t>(num(argv[2])), SEEK_SET) < 0
                    ? -1
                    : read(fd.get(), buf, len);
    // Only the bytes actually read are printed, so a short read prints fewer hex digits.
    hex(buf, n > 0 ? static_cast<size_t>(n) : 0, data);
    report("mtd-read", n < 0 ? -1 : 0, errno, data);
    return 3;
  }
  if (cmd == "mtd-write" || cmd == "mtd-write-ro") {  // mtd-write DEV OFF HEX: seek and one write()
    // The -ro form opens read-only, so the emulation's response to a write on a read-only
    // descriptor can be checked.
    Fd fd(argv[1], cmd == "mtd-write" ? O_RDWR : O_RDONLY);
    size_t len = unhex(argv[3], buf, sizeof buf);
    ssize_t n = lseek(fd.get(), static_cast<off_t>(num(argv[2])), SEEK_SET) < 0
                    ? -1
                    : write(fd.get(), buf, len);
    // errno is saved first because the lseek that reports the position could overwrite it.
    int err = errno;
    std::snprintf(data, sizeof data, "n=%zd pos=%lld", n,
                  static_cast<long long>(lseek(fd.get(), 0, SEEK_CUR)));
    report(argv[0], n < 0 ? -1 : 0, err, data);
    return 3;
  }
  if (cmd == "mtd-pwrite" ||
      cmd == "mtd-pwrite64") {  // mtd-pwrite DEV OFF HEX: pwrite(), position kept
    Fd fd(argv[1]);
    size_t len = unhex(argv[3], buf, sizeof buf);
    // pos shows whether pwrite left the descriptor's position where it was.
    ssize_t n = cmd == "mtd-pwrite"
                    ? pwrite(fd.get(), buf, len, static_cast<off_t>(num(argv[2])))
                    : pwrite64(fd.get(), buf, len, static_cast<off64_t>(num(argv[2])));
    int err = errno;
    std::snprintf(data, sizeof data, "n=%zd pos=%lld", n,
                  static_cast<long long>(lseek(fd.get(), 0, SEEK_CUR)));
    report(argv[0], n < 0 ? -1 : 0, err, data);
    return 3;
  }
  if (cmd == "mtd-fill") {  // mtd-fill DEV OFF LEN VAL: one write() of LEN bytes VAL
    // 0x50000 bytes (320 KiB) allows a single write larger than buf.
    static unsigned char big[0x50000];
    Fd fd(argv[1]);
    size_t len = num(argv[3]);
    if (len > sizeof big) len = sizeof big;
    std::memset(big, static_cast<int>(num(argv[4])), len);
    ssize_t n = lseek(fd.get(), static_cast<off_t>(num(argv[2])), SEEK_SET) < 0
                    ? -1
                    : write(fd.get(), big, len);
    std::snprintf(data, sizeof data, "n=%zd", n);
    report("mtd-fill", n < 0 ? -1 : 0, errno, data);
    return 4;
  }
  if (cmd == "mtd-erase" || cmd == "mtd-erase-ro") {  // mtd-erase DEV START LEN: MEMERASE
    Fd fd(argv[1], cmd == "mtd-erase" ? O_RDWR : O_RDONLY);
    // Start and length of the erase, in bytes.
    erase_info_user e{static_cast<uint32_t>(num(argv[2])), static_cast<uint32_t>(num(argv[3]))};
    rc = ioctl(fd.get(), MEMERASE, &e);
    report(argv[0], rc, errno);
    return 3;
  }
  if (cmd == "mtd-info") {  // mtd-info DEV: MEMGETINFO
    Fd fd(argv[1], O_RDONLY);
    mtd_info_user m;
    // The 0xEE prefill makes fields the driver leaves untouched, including padding, show up.
    std::memset(&m, 0xEE, sizeof m);
    rc = ioctl(fd.get(), MEMGETINFO, &m);
    std::snprintf(data, sizeof data,
                  "type=%u flags=0x%x size=0x%x erasesize=%u writesize=%u oobsize=%u pad=%llx",
                  m.type, m.flags, m.size, m.erasesize, m.writesize, m.oobsize,
                  static_cast<unsigned long long>(m.padding));
    report("mtd-info", rc, errno, data);
    return 1;
  }
  if (cmd == "blk-info") {  // blk-info DEV: BLKGETSIZE64, BLKGETSIZE, BLKSSZGET
    Fd fd(argv[1], O_RDONLY);
    // The sentinels stay visible for any request that was not made or not answered.
    uint64_t bytes = 0xEEEEEEEEEEEEEEEE;
    unsigned long sectors = 0xEEEE;
    int sector = 0xEEEE;
    rc = ioctl(fd.get(), BLKGETSIZE64, &bytes);
    // The requests are chained, so the first failure stops the rest and its errno is the one
    // reported.
    if (rc == 0) rc = ioctl(fd.get(), BLKGETSIZE, &sectors);
    if (rc == 0) rc = ioctl(fd.get(), BLKSSZGET, &sector);
    std::snprintf(data, sizeof data, "size=%llu sectors=%lu sector=%d",
                  static_cast<unsigned long long>(bytes), sectors, sector);
    report("blk-info", rc, errno, data);
    return 1;
  }
  if (cmd == "pfill") {  // pfill DEV OFF LEN VAL: one pwrite() of LEN bytes VAL
    static unsigned char big[0x50000];
    Fd fd(argv[1]);
    size_t len = std::min<size_t>(num(argv[3]), sizeof big);
    std::memset(big, static_cast<int>(num(argv[4])), len);
    // The offset is parsed with strtoull, so on a target with 32-bit unsigned long a value above 4
    // GiB is not clamped to ULONG_MAX by the parse.
    ssize_t n = pwrite(fd.get(), big, len, static_cast<off_t>(std::strtoull(argv[2], nullptr, 0)));
    std::snprintf(data, sizeof data, "n=%zd", n);
    report("pfill", n < 0 ? -1 : 0, errno, data);
    return 4;
  }
  if (cmd ==
      "write-bench") {  // write-bench A B MIB: 64 KiB pwrite()s to A and B (both exist) in turn
    static unsigned char chunk[65536];
    std::memset(chunk, 0x5A, sizeof chunk);
    Fd a(argv[1], O_WRONLY), b(argv[2], O_WRONLY);
    // MIB*16 chunks of 64 KiB make MIB MiB per file; for example 4 gives 64 chunks.
    long chunks = static_cast<long>(num(argv[3])) * 16;
    double ns[2] = {};
    for (long i = 0; i < chunks; i++)
      for (int k = 0; k < 2; k++) {  // interleaved, so both see the same machine load
        timespec t0{}, t1{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        ssize_t n = pwrite((k ? b : a).get(), chunk, sizeof chunk, static_cast<off_t>(i) * 65536);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        if (n != 65536) {
          report("write-bench", -1, errno);
          return 3;
        }
        ns[k] += static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e9 +
                 static_cast<double>(t1.tv_nsec - t0.tv_nsec);
      }
    double bytes = static_cast<double>(chunks) * 65536;
    // bytes/ns*1e3 is MB/s: 1 MiB in 1 ms gives 1048576/1e6*1e3, about 1049; the us values are the
    // mean time per 64 KiB write.
    std::snprintf(data, sizeof data, "a_MB/s=%.0f b_MB/s=%.0f a_us=%.1f b_us=%.1f",
                  bytes / ns[0] * 1e3, bytes / ns[1] * 1e3,
                  ns[0] / 1e3 / static_cast<double>(chunks),
                  ns[1] / 1e3 / static_cast<double>(chunks));
    report("write-bench", 0, 0, data);
    return 3;
  }
  if (cmd == "fb-var") {
    Fd fd("/dev/fb0");
    fb_var_screeninfo v;
    // The 0xEE prefill makes any byte the driver leaves unset fail the rest check.
    std::memset(&v, 0xEE, sizeof v);
    rc = ioctl(fd.get(), FBIOGET_VSCREENINFO, &v);
    // the fields not printed must all be zero
    fb_var_screeninfo rest = v;
    // The printed fields are cleared so that the scan below checks only the remaining bytes of the
    // record.
    rest.xres = rest.yres = rest.xres_virtual = rest.yres_virtual = rest.bits_per_pixel = 0;
    rest.red = rest.green = rest.blue = rest.transp = fb_bitfield{};
    bool zero = std::all_of(reinterpret_cast<const unsigned char*>(&rest),
                            reinterpret_cast<const unsigned char*>(&rest + 1),
                            [](unsigned char c) { return c == 0; });
    std::snprintf(
        data, sizeof data,
        "%ux%u virtual=%ux%u bpp=%u red=%u/%u green=%u/%u blue=%u/%u transp=%u/%u rest=%s", v.xres,
        v.yres, v.xres_virtual, v.yres_virtual, v.bits_per_pixel, v.red.offset, v.red.length,
        v.green.offset, v.green.length, v.blue.offset, v.blue.length, v.transp.offset,
        v.transp.length, zero ? "0" : "set");
    // The fields are printed only on success, since after a failure they hold the 0xEE prefill.
    report("fb-var", rc, errno, rc == 0 ? data : "");
    return 0;
  }
  if (cmd == "fb-fix") {
    Fd fd("/dev/fb0");
    fb_fix_screeninfo f;
    std::memset(&f, 0xEE, sizeof f);
    rc = ioctl(fd.get(), FBIOGET_FSCREENINFO, &f);
    // The id field is 16 bytes and need not end in NUL, so it is printed with a bounded width.
    std::snprintf(data, sizeof data, "id=%.16s smem_len=%u type=%u visual=%u line_length=%u", f.id,
                  f.smem_len, f.type, f.visual, f.line_length);
    report("fb-fix", rc, errno, rc == 0 ? data : "");
    return 0;
  }
  if (cmd == "fb-put") {  // fb-put XRES YRES BPP: the current record with these values put back
    Fd fd("/dev/fb0");
    fb_var_screeninfo v{};
    // The result is ignored; if this request fails, v stays zeroed apart from the three values set
    // below.
    ioctl(fd.get(), FBIOGET_VSCREENINFO, &v);
    v.xres = static_cast<uint32_t>(num(argv[1]));
    v.yres = static_cast<uint32_t>(num(argv[2]));
    v.bits_per_pixel = static_cast<uint32_t>(num(argv[3]));
    rc = ioctl(fd.get(), FBIOPUT_VSCREENINFO, &v);
    report("fb-put", rc, errno);
    return 3;
  }
  if (cmd == "fb-bars") {  // the test screen through mmap
    Fd fd("/dev/fb0");
    uint32_t white = 0;
    rc = draw_bars(fd.get(), white);
    std::snprintf(data, sizeof data, "white=0x%08x", white);
    report("fb-bars", rc, errno, data);
    return 0;
  }
  if (cmd == "bench") {  // bench N: N read-byte requests on one descriptor
    long n = static_cast<long>(num(argv[1]));
    Fd fd("/dev/sram");
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long i = 0; i < n; i++) {
      Word w{0, 0};
      if (ioctl(fd.get(), 0x5302, &w) != 0) {
        report("bench", -1, errno);
        return 1;
      }
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The mean time per request, in microseconds.
    double us =
        ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / 1e3 / static_cast<double>(n);
    std::snprintf(data, sizeof data, "us_per_request=%.2f", us);
    report("bench", 0, 0, data);
    return 1;
  }
  // An unknown command stops the run with status 2; earlier lines are already flushed.
  std::fprintf(stderr, "sim_probe: unknown command %s\n", argv[0]);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // argv ends with a null pointer; pad so that a short command reads "0"s, not past the end
  static char zero[] = "0";
  static char* args[256];
  // Capping argc at 250 keeps every args index a command can read, up to i+4 = 254, inside the 256
  // slots.
  if (argc > 250) return 2;
  // Missing arguments read as "0", so "sram-read 0x10" without LEN reads 0 bytes.
  for (int i = 0; i < 256; i++) args[i] = i < argc ? argv[i] : zero;
  // The loop's own i++ skips the command word: for "sram-wr8 1 2 sram-info", run returns 2 at i=1,
  // so i becomes 3 and then 4, which is sram-info.
  for (int i = 1; i < argc; i++) i += run(args + i);
  return 0;
}
