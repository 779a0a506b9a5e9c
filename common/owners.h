// Owners of the C resources that the three deliverables open: one kind per
// resource, shared by the whole tree. Header only, so no deliverable links
// anything of another's.
#ifndef PANEL_OWNERS_H
#define PANEL_OWNERS_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace panel {

// Owns a file descriptor; closes it when the scope ends. The one owner the
// standard library lacks, since a descriptor is not a pointer.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Deleter that hands a pointer to the C function that releases it.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

// Owners of pointer resources: std::unique_ptr with the releasing function.
template <class T, auto Release>
using UniquePtr = std::unique_ptr<T, ReleaseWith<Release>>;

using UniqueFile = UniquePtr<std::FILE, &std::fclose>;
using UniqueDir = UniquePtr<DIR, &::closedir>;

}  // namespace panel

#endif
