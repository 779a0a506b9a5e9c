/*
 * Emulates a sector-addressed storage card on a host file of 512-byte sectors and hands four
 * callbacks to Img_Bind_Storage, so the code under test reads, writes, sizes and erases through
 * it. bind() must run first: it creates the file, resets the log and the failure countdown, and
 * registers the callback table. Each callback appends a Request to g_requests before any check,
 * then fails if fail_request's countdown expires or the range is outside the card. read() and
 * fill() touch the file directly, for setup and inspection, and are not logged.
 */
#include "card.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "Img_OS_Wrapper.h"

namespace card {
namespace {

int g_fd = -1;
std::uint32_t g_sectors = 0;
std::vector<Request> g_requests;
int g_fail_countdown = 0;

// fail_request(3) makes the third request from then on fail: the countdown reaches 0 there and
// stays 0, so later requests succeed again; 0 disables it.
bool fails_now() { return g_fail_countdown > 0 && --g_fail_countdown == 0; }

bool in_card(std::int32_t first, std::int32_t count) {
  // The sum is taken in 64 bits, so first 0x7fffffff with count 1 cannot wrap to a small value and
  // pass.
  return first >= 0 && count > 0 && std::int64_t{first} + count <= g_sectors;
}

int read_sectors(std::int32_t first, std::int32_t count, void* buffer) {
  // The request is logged before the checks, so failed and out-of-range requests still show up in
  // requests().
  g_requests.push_back({'R', first, count, {}});
  if (fails_now() || !in_card(first, count)) return -1;
  const auto bytes = static_cast<std::size_t>(count) * 512;
  return pread(g_fd, buffer, bytes, static_cast<off_t>(first) * 512) == static_cast<ssize_t>(bytes)
             ? 0
             : -1;
}

int write_sectors(std::int32_t first, std::int32_t count, const void* data) {
  // A zero or negative count logs an empty payload instead of copying from data.
  const auto bytes = count > 0 ? static_cast<std::size_t>(count) * 512 : 0;
  const auto* p = static_cast<const std::uint8_t*>(data);
  g_requests.push_back({'W', first, count, std::vector<std::uint8_t>(p, p + bytes)});
  if (fails_now() || !in_card(first, count)) return -1;
  return pwrite(g_fd, data, bytes, static_cast<off_t>(first) * 512) == static_cast<ssize_t>(bytes)
             ? 0
             : -1;
}

int card_sectors(std::uint32_t* count) {
  g_requests.push_back({'I', 0, 0, {}});
  if (fails_now()) return -1;
  *count = g_sectors;
  return 0;
}

// Erase is only logged; the backing file keeps its bytes.
int snor_erase(std::int32_t sector) {
  g_requests.push_back({'E', sector, 1, {}});
  return fails_now() ? -1 : 0;
}

}  // namespace

void bind(const std::string& path, std::uint32_t sectors) {
  if (g_fd >= 0) close(g_fd);
  g_fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // The file is truncated and then extended to sectors*512 bytes of zeros; any failure aborts the
  // test.
  if (g_fd < 0 || ftruncate(g_fd, static_cast<off_t>(sectors) * 512) != 0) std::abort();
  g_sectors = sectors;
  g_requests.clear();
  g_fail_countdown = 0;
  // The table is static, so the pointer handed over stays valid after bind() returns.
  static constexpr ImgStorageOps ops{read_sectors, write_sectors, card_sectors, snor_erase};
  Img_Bind_Storage(&ops);
}

void unbind() { Img_Bind_Storage(nullptr); }

const std::vector<Request>& requests() { return g_requests; }
void clear_requests() { g_requests.clear(); }
void fail_request(int n) { g_fail_countdown = n; }

std::vector<std::uint8_t> read(std::int64_t first_byte, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  // A short read aborts.
  if (pread(g_fd, out.data(), length, first_byte) != static_cast<ssize_t>(length)) std::abort();
  return out;
}

void fill(std::int64_t first_byte, std::size_t length, std::uint8_t value) {
  const std::vector<std::uint8_t> bytes(length, value);
  if (pwrite(g_fd, bytes.data(), length, first_byte) != static_cast<ssize_t>(length)) std::abort();
}

}  // namespace card
