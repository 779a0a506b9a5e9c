// Builds update records byte by byte, independently of the record code.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace recordbytes {

using Bytes = std::vector<std::uint8_t>;

// Sum of bytes 4.. put into bytes 0 and 1, low byte first.
inline void seal(Bytes& record) {
  unsigned sum = 0;
  for (std::size_t i = 4; i < record.size(); ++i) sum += record[i];
  record[0] = static_cast<std::uint8_t>(sum);
  record[1] = static_cast<std::uint8_t>(sum >> 8);
}

inline void put(Bytes& record, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
}

inline std::uint32_t word(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace recordbytes
