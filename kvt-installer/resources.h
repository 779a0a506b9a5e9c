// RAII holders for the C resources the validator uses.
#ifndef KVT_RESOURCES_H
#define KVT_RESOURCES_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <json-c/json.h>
#include <libconfig.h>

namespace kvt {

class UniqueFile {
 public:
  explicit UniqueFile(std::FILE* f) noexcept : f_(f) {}
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  ~UniqueFile() {
    if (f_) std::fclose(f_);
  }
  std::FILE* get() const noexcept { return f_; }

 private:
  std::FILE* f_;
};

class UniqueDir {
 public:
  explicit UniqueDir(DIR* d) noexcept : d_(d) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (d_) closedir(d_);
  }
  DIR* get() const noexcept { return d_; }

 private:
  DIR* d_;
};

// A parsed JSON document; released with json_object_put.
class JsonDoc {
 public:
  JsonDoc() noexcept = default;
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;
  ~JsonDoc() {
    if (obj_) json_object_put(obj_);
  }
  void reset(json_object* obj) noexcept {
    if (obj_) json_object_put(obj_);
    obj_ = obj;
  }
  json_object* get() const noexcept { return obj_; }

 private:
  json_object* obj_ = nullptr;
};

class Config {
 public:
  Config() noexcept { config_init(&cfg_); }
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  ~Config() { config_destroy(&cfg_); }
  config_t* get() noexcept { return &cfg_; }

 private:
  config_t cfg_;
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
