// Machine ID fields and the LCD type table.
#include "hwinfo.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

using hwkit::brand_of;
using hwkit::lcd_type_of;
using hwkit::platform_of;

uint32_t id_of(unsigned byte3, unsigned byte2, unsigned platform, unsigned low) {
  return (byte3 << 24) | (byte2 << 16) | (platform << 8) | low;
}

// The 44 listed machine IDs rebuilt from the field rules, independently of
// the table in the library.
std::map<uint32_t, int> machine_ids_by_rule() {
  std::map<uint32_t, int> ids;
  for (int type = 1; type <= 5; ++type)
    for (unsigned brand4 : {0u, 1u})
      for (unsigned byte2 : {0x00u, 0x01u})
        ids[id_of(8u * (type - 1) + 4u * brand4, byte2, 12, brand4 ? 0x80 : 0x00)] = type;
  for (unsigned brand4 : {0u, 1u}) {
    const unsigned low = brand4 ? 0x84 : 0x04;
    for (unsigned byte2 : {0xEFu, 0xFFu})
      for (unsigned byte3 :
           brand4 ? std::array<unsigned, 2>{0x01, 0x03} : std::array<unsigned, 2>{0x05, 0x07})
        ids[id_of(byte3, byte2, 14, low)] = 0;
    for (unsigned byte2 : {0x20u, 0x30u})
      for (unsigned byte3 : {0x08u, 0x0Au}) ids[id_of(byte3, byte2, 14, low)] = 1;
    for (unsigned byte2 : {0x41u, 0x51u})
      for (unsigned byte3 : {0x0Cu, 0x0Eu}) ids[id_of(byte3, byte2, 14, low)] = 2;
  }
  return ids;
}

TEST(LcdTypeTable, AllFortyFourListedIds) {
  const auto ids = machine_ids_by_rule();
  ASSERT_EQ(ids.size(), 44u);
  ASSERT_EQ(hwkit::kLcdTypeTable.size(), 44u);
  for (const auto& [id, type] : ids) EXPECT_EQ(lcd_type_of(id), type) << std::hex << id;
}

TEST(LcdTypeTable, UnlistedIdsAreUnknown) {
  const std::array<uint32_t, 10> unlisted{
      0x04000C00,  // byte 3 of a brand 4 entry with brand 0 bits
      0x00000C80,  // brand 4 bits with byte 3 of brand 0
      0x00020C00,  // byte 2 outside 0x00/0x01
      0x28000C00,  // LCD type 6 would be byte 3 0x28
      0x01EF0E04,  // brand 4 byte 3 on a brand 0 low byte
      0x05EF0E84,  // and the other way round
      0x08200D04,  // platform 13
      0x00000C01,  // a low identification bit set
      0x00000000, 0xFFFFFFFF,
  };
  for (uint32_t id : unlisted) EXPECT_EQ(lcd_type_of(id), -2111) << std::hex << id;
}

struct FieldCase {
  uint32_t id;
  int platform;
  int brand;
  int lcd;
};

TEST(MachineIdFields, PlatformBrandAndLcdType) {
  const std::array<FieldCase, 5> cases{{
      {0x04010C80, 12, 4, 1},
      {0x0C510E04, 14, 0, 2},
      {0x05FF0E04, 14, 0, 0},
      {0x04000C00, 12, 0, -2111},
      {0xFFFFFFFF, 255, 7, -2111},
  }};
  for (const FieldCase& c : cases) {
    EXPECT_EQ(platform_of(c.id), c.platform) << std::hex << c.id;
    EXPECT_EQ(brand_of(c.id), c.brand) << std::hex << c.id;
    EXPECT_EQ(lcd_type_of(c.id), c.lcd) << std::hex << c.id;
  }
}

}  // namespace
