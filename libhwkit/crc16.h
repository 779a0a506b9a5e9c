// CRC-16 with polynomial 0x1021, most significant bit first, caller's
// initial value, no final XOR (CRC-16/XMODEM with initial value 0).
#ifndef HWKIT_CRC16_H
#define HWKIT_CRC16_H

#include <libhwkit.h>

#include <array>
#include <cstdint>

namespace hwkit {

// Entry i: i in the upper byte of the register, shifted left eight times,
// XOR-ing the polynomial after each shift whose outgoing bit was 1.
constexpr uint16_t crc16_table_entry(unsigned i) noexcept {
  uint16_t reg = static_cast<uint16_t>(i << 8);
  for (int bit = 0; bit < 8; ++bit) {
    const bool out = (reg & 0x8000u) != 0;
    reg = static_cast<uint16_t>(reg << 1);
    if (out) reg ^= 0x1021u;
  }
  return reg;
}

constexpr std::array<uint16_t, 256> make_crc16_table() noexcept {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < t.size(); ++i) t[i] = crc16_table_entry(i);
  return t;
}

inline constexpr std::array<uint16_t, 256> crc16_tab = make_crc16_table();

static_assert(crc16_tab[0] == 0x0000 && crc16_tab[1] == 0x1021 && crc16_tab[2] == 0x2042);
static_assert(crc16_tab[128] == 0x9188 && crc16_tab[255] == 0x1EF0);

}  // namespace hwkit

#endif
