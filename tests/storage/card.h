// A boot card for the storage writer's tests: a sparse file of a real
// card's size behind the sector seams, with a record of every request in
// order and a way to fail the Nth one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace card {

inline constexpr std::uint32_t kSectors = 2097152;  // 1 GiB

struct Request {
  char op;  // 'R' read, 'W' write, 'I' card information, 'E' NOR sector erase
  std::int32_t first;
  std::int32_t count;
  std::vector<std::uint8_t> data;  // what a write carried
  bool operator==(const Request&) const = default;
};

// Binds a fresh card file at path (all sectors zero) to the seams.
void bind(const std::string& path, std::uint32_t sectors = kSectors);
// Binds nothing: the shipped state.
void unbind();

const std::vector<Request>& requests();
void clear_requests();
// The Nth request from now (1-based, any kind) fails without effect; 0: none.
void fail_request(int n);

std::vector<std::uint8_t> read(std::int64_t first_byte, std::size_t length);
void fill(std::int64_t first_byte, std::size_t length, std::uint8_t value);

}  // namespace card
