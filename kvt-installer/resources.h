// RAII holders for the C resources the validator uses.
#ifndef KVT_RESOURCES_H
#define KVT_RESOURCES_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <json-c/json.h>
#include <libconfig.h>

#include "owners.h"

namespace kvt {

using panel::UniqueDir;
using panel::UniqueFd;
using panel::UniqueFile;

// A parsed JSON document; released with json_object_put.
using JsonDoc = panel::UniquePtr<json_object, &json_object_put>;

// A libconfig document: initialised here, destroyed with the scope.
class Config {
 public:
  Config() noexcept { config_init(&cfg_); }
  config_t* get() noexcept { return &cfg_; }

 private:
  config_t cfg_;
  panel::UniquePtr<config_t, &config_destroy> destroy_{&cfg_};
};

// Zero-initialised heap array of trivially copyable elements.
template <class T>
class HeapArray {
 public:
  explicit HeapArray(std::size_t n) noexcept
      : p_(n ? static_cast<T*>(std::calloc(n, sizeof(T))) : nullptr), n_(p_ ? n : 0) {}
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() { std::free(p_); }
  bool ok(std::size_t wanted) const noexcept { return wanted == 0 || p_ != nullptr; }
  T* data() const noexcept { return p_; }
  std::size_t size() const noexcept { return n_; }
  T& operator[](std::size_t i) const noexcept { return p_[i]; }

 private:
  T* p_;
  std::size_t n_;
};

}  // namespace kvt

#endif
