// Digest verification of the listed package files with the system's
// "sha256sum -cs". Check lines are streamed to the checker while the list is
// still being examined, all consecutive files to one process; with two usable
// cores a larger list is shared between two processes.
#ifndef KVT_DIGEST_CHECK_H
#define KVT_DIGEST_CHECK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <signal.h>

namespace kvt {

// Fixed cost of one file in the balance, about one small file's hashing.
inline constexpr uint64_t kPerFileWeight = 4096;

// Below this much work a second checker costs more than it saves.
inline constexpr uint64_t kMinSplitWeight = uint64_t{1} << 20;

// sha256sum processes worth running at once here: 1 or 2.
int digest_workers() noexcept;

// Which checker takes the next file: the first one until the files seen so
// far weigh kMinSplitWeight, then the one with less work.
class SplitPolicy {
 public:
  explicit SplitPolicy(int workers) noexcept : workers_(workers < 2 ? 1 : 2) {}
  std::size_t next(uint64_t weight) noexcept;
  uint64_t assigned(std::size_t checker) const noexcept { return assigned_[checker]; }

 private:
  int workers_;
  std::array<uint64_t, 2> assigned_{};
};

// Writes the check line "DIGEST  PATH\n"; returns its length.
std::size_t check_line_length(const char* digest, const char* path) noexcept;
std::size_t format_check_line(const char* digest, const char* path, char* out) noexcept;

// Growable byte buffer: the check lines a checker has not taken yet.
class PendingLines {
 public:
  PendingLines() noexcept = default;
  PendingLines(const PendingLines&) = delete;
  PendingLines& operator=(const PendingLines&) = delete;
  ~PendingLines() { std::free(data_); }
  bool append_line(const char* digest, const char* path) noexcept;
  const char* data() const noexcept { return data_ + start_; }
  std::size_t size() const noexcept { return end_ - start_; }
  void consume(std::size_t n) noexcept;

 private:
  char* data_ = nullptr;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t capacity_ = 0;
};

// Where the directory check sends the listed files for their digests: the
// checker processes below, or a stand-in. add takes one regular file of the
// package and its digest in lower case; finish gives 0 when every digest
// matched, otherwise 1 with errno set.
struct DigestSink {
  void* context;
  void (*add)(void* context, const char* path, const char* digest, uint64_t weight) noexcept;
  int (*finish)(void* context) noexcept;
};

// Feeds files to up to two "sha256sum -cs" processes. Checkers start with
// their first file; a list that never gets a file starts none.
class DigestFeeder {
 public:
  explicit DigestFeeder(int workers) noexcept : policy_(workers) {}
  DigestFeeder(const DigestFeeder&) = delete;
  DigestFeeder& operator=(const DigestFeeder&) = delete;
  ~DigestFeeder();

  // Queues one file and passes on what the checkers take without waiting.
  void add(const char* path, const char* digest, uint64_t weight) noexcept;

  // Waits until every queued line is with its checker, then for the
  // checkers. 0 when all digests match; otherwise 1 with errno set as if
  // the files had been checked one by one: popen's error when a checker
  // could not start, else EIO.
  int finish() noexcept;

  // The feeder as the directory check takes it.
  DigestSink sink() noexcept;

 private:
  struct Checker {
    std::FILE* pipe = nullptr;
    bool started = false;
    bool fresh = false;  // started, and its first line not yet passed on
    bool closed = false;
    int popen_errno = 0;
    bool write_failed = false;
    int status = 0;
    PendingLines pending;
  };

  void start(Checker& c) noexcept;
  void write_some(Checker& c) noexcept;
  void drain() noexcept;
  void close_all() noexcept;

  SplitPolicy policy_;
  std::array<Checker, 2> checkers_{};
  bool out_of_memory_ = false;
  bool sigpipe_ignored_ = false;
  struct sigaction old_sigpipe_ {};
};

}  // namespace kvt

#endif
