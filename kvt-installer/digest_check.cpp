/*
 * Streams "DIGEST  PATH" lines to up to two sha256sum processes started with popen. add picks a
 * checker through SplitPolicy, starts it on its first file, queues the line in that checker's
 * PendingLines and writes whatever the non-blocking pipe takes. finish drains the queues with
 * poll, closes the pipes and folds the checkers' states into one result. SIGPIPE is ignored from
 * the first start until close_all, so a checker that exits early shows up as a failed write.
 */
#include "digest_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

using namespace kvt;

namespace {

constexpr const char* kChecker = "sha256sum -cs";

// Lines are passed on in pieces of about this size, so that a checker has
// work early without a write per file.
constexpr std::size_t kWriteChunk = 4096;

}  // namespace

int kvt::digest_workers() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed affinity query falls back to one checker; any number of usable cores from two up
  // gives two.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set) >= 2 ? 2 : 1;
}

std::size_t kvt::SplitPolicy::next(uint64_t weight) noexcept {
  std::size_t k = 0;
  // Ties and the first kMinSplitWeight go to checker 0: after 1 MiB on checker 0 and none on
  // checker 1, the next file goes to checker 1.
  if (workers_ == 2 && assigned_[0] + assigned_[1] >= kMinSplitWeight &&
      assigned_[1] < assigned_[0])
    k = 1;
  assigned_[k] += weight;
  return k;
}

std::size_t kvt::check_line_length(const char* digest, const char* path) noexcept {
  // A 64-digit digest and "/p/a.img" give 64 + 2 + 8 + 1 = 75 bytes.
  return std::strlen(digest) + 2 + std::strlen(path) + 1;
}

std::size_t kvt::format_check_line(const char* digest, const char* path, char* out) noexcept {
  const std::size_t d = std::strlen(digest);
  const std::size_t p = std::strlen(path);
  std::memcpy(out, digest, d);
  std::memcpy(out + d, "  ", 2);
  std::memcpy(out + d + 2, path, p);
  out[d + 2 + p] = '\n';
  return d + 2 + p + 1;
}

bool kvt::PendingLines::append_line(const char* digest, const char* path) noexcept {
  const std::size_t need = check_line_length(digest, path);
  // Moving the unsent bytes to the front is tried before growing, so a buffer drained as fast as
  // it fills keeps its size.
  if (start_ > 0 && end_ + need > capacity_) {  // reuse the consumed front
    std::memmove(data_, data_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ + need > capacity_) {
    // Starts at 8192 bytes and doubles until the line fits; if realloc fails, the old buffer and
    // its queued lines stay intact.
    std::size_t grown = capacity_ ? 2 * capacity_ : 2 * kWriteChunk;
    while (grown < end_ + need) grown *= 2;
    char* p = static_cast<char*>(std::realloc(data_, grown));
    if (!p) return false;
    data_ = p;
    capacity_ = grown;
  }
  end_ += format_check_line(digest, path, data_ + end_);
  return true;
}

void kvt::PendingLines::consume(std::size_t n) noexcept {
  start_ += n;
  if (start_ == end_) start_ = end_ = 0;
}

kvt::DigestFeeder::~DigestFeeder() { close_all(); }

void kvt::DigestFeeder::start(Checker& c) noexcept {
  // The checker gets the default SIGPIPE; this process ignores it while it
  // feeds, so that a checker that ends early shows up as a failed write.
  if (sigpipe_ignored_) sigaction(SIGPIPE, &old_sigpipe_, nullptr);
  errno = 0;
  c.pipe = popen(kChecker, "w");
  // A failed popen always leaves a nonzero popen_errno, which keeps add from retrying that
  // checker.
  c.popen_errno = c.pipe ? 0 : (errno ? errno : EIO);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The old disposition is saved only on the first start, since by the second start SIGPIPE is
  // already set to SIG_IGN.
  sigaction(SIGPIPE, &ignore, sigpipe_ignored_ ? nullptr : &old_sigpipe_);
  sigpipe_ignored_ = true;
  if (!c.pipe) return;
  c.started = true;
  c.fresh = true;
  // With O_NONBLOCK, a full pipe gives EAGAIN in write_some instead of stalling add.
  const int fd = fileno(c.pipe);
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void kvt::DigestFeeder::write_some(Checker& c) noexcept {
  while (c.started && !c.write_failed && c.pending.size() > 0) {
    const ssize_t w = write(fileno(c.pipe), c.pending.data(), c.pending.size());
    if (w > 0) {
      c.pending.consume(static_cast<std::size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      // A zero-byte write or any error other than EAGAIN, EPIPE included, marks the checker
      // failed; its lines stay queued and are never sent.
      if (!(w < 0 && errno == EAGAIN)) c.write_failed = true;  // the checker went away
      return;
    }
  }
}

void kvt::DigestFeeder::add(const char* path, const char* digest, uint64_t weight) noexcept {
  Checker& c = checkers_[policy_.next(weight)];
  if (!c.started && c.popen_errno == 0) start(c);
  if (!c.started) return;  // finish() reports why
  if (!c.pending.append_line(digest, path)) {
    out_of_memory_ = true;
    return;
  }
  // A new checker gets its first file at once; later lines go in chunks.
  if (c.fresh || c.pending.size() >= kWriteChunk) {
    c.fresh = false;
    write_some(c);
  }
}

// Passes on all queued lines, waiting for whichever checker can take more.
void kvt::DigestFeeder::drain() noexcept {
  for (;;) {
    std::array<pollfd, 2> fds{};
    std::array<Checker*, 2> owner{};
    nfds_t n = 0;
    for (Checker& c : checkers_) {
      if (!c.started || c.write_failed || c.pending.size() == 0) continue;
      fds[n] = pollfd{fileno(c.pipe), POLLOUT, 0};
      owner[n++] = &c;
    }
    if (n == 0) return;
    // There is no timeout; a hang-up also sets revents, and the write that follows fails and marks
    // the checker failed.
    if (poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      for (nfds_t i = 0; i < n; ++i) owner[i]->write_failed = true;
      return;
    }
    for (nfds_t i = 0; i < n; ++i)
      if (fds[i].revents != 0) write_some(*owner[i]);
  }
}

void kvt::DigestFeeder::close_all() noexcept {
  for (Checker& c : checkers_) {
    if (c.started && !c.closed) {
      c.status = pclose(c.pipe);
      c.closed = true;
    }
  }
  if (sigpipe_ignored_) {
    sigaction(SIGPIPE, &old_sigpipe_, nullptr);
    sigpipe_ignored_ = false;
  }
}

int kvt::DigestFeeder::finish() noexcept {
  drain();
  close_all();
  // The first checker holds the earliest files.
  for (const Checker& c : checkers_) {
    // A checker that never got a file has popen_errno 0 and is skipped.
    if (!c.started && c.popen_errno != 0) {
      errno = c.popen_errno;
      return 1;
    }
    if (c.started && (c.write_failed || c.status != 0)) {
      errno = EIO;
      return 1;
    }
  }
  // Memory failures are reported only after every checker has passed, so checker errors take
  // priority.
  if (out_of_memory_) {
    errno = EIO;
    return 1;
  }
  return 0;
}

kvt::DigestSink kvt::DigestFeeder::sink() noexcept {
  // Captureless lambdas convert to the plain function pointers, and the feeder must outlive every
  // use of the sink.
  return {this,
          [](void* f, const char* path, const char* digest, uint64_t weight) noexcept {
            static_cast<DigestFeeder*>(f)->add(path, digest, weight);
          },
          [](void* f) noexcept { return static_cast<DigestFeeder*>(f)->finish(); }};
}
