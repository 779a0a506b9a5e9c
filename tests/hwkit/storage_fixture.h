// What the EEPROM, SRAM and NOR tests share: the simulated panel's backing
// files, touch-data records built and read independently of the library,
// and a fixture that starts every case from a clean panel.
#pragma once

#include <libhwkit.h>

#include "child_run.h"
#include "panel.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace hwkit_test {

using Bytes = std::vector<std::uint8_t>;
using Payload = std::array<std::uint8_t, 112>;

inline constexpr std::uint32_t kCopyA = 2048;
inline constexpr std::uint32_t kCopyB = 3072;

// The backing files are read and written through streams: stdio's writes
// bypass the simulator's NOR emulation, so a test sets bytes as they are.
inline Bytes node_read(const std::string& node, std::uint32_t offset, std::uint32_t length) {
  std::ifstream in(panel::state_dir() + "/dev/" + node, std::ios::binary);
  in.seekg(offset);
  Bytes bytes(length);
  in.read(reinterpret_cast<char*>(bytes.data()), length);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

inline void node_write(const std::string& node, std::uint32_t offset, const Bytes& bytes) {
  std::fstream out(panel::state_dir() + "/dev/" + node,
                   std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << node;
}

inline void node_fill(const std::string& node, std::uint32_t offset, std::uint8_t value,
                      std::uint32_t length) {
  node_write(node, offset, Bytes(length, value));
}

// A payload that tells its writer and its round apart from every other.
inline Payload payload_of(std::uint32_t writer, std::uint32_t round) {
  Payload p{};
  std::uint32_t x = writer * 2654435761u ^ (round + 1) * 40503u;
  for (std::size_t i = 0; i < p.size(); i++) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<std::uint8_t>(x >> 16);
  }
  std::memcpy(p.data(), &writer, 4);
  std::memcpy(p.data() + 4, &round, 4);
  return p;
}

// A touch-data record as the EEPROM keeps it.
inline Bytes touch_record(const Payload& payload, std::uint16_t counter, const char* brand = "ZEMA",
                          std::uint8_t version = 1) {
  Bytes r(128, 0);
  const std::uint32_t magic = 0x33557799;
  std::memcpy(r.data(), &magic, 4);
  std::memcpy(r.data() + 4, brand, 4);
  r[8] = 112;
  const std::uint16_t crc = crc16_ccitt(0, payload.data(), 112);
  r[10] = static_cast<std::uint8_t>(crc);
  r[11] = static_cast<std::uint8_t>(crc >> 8);
  r[12] = version;
  r[14] = static_cast<std::uint8_t>(counter);
  r[15] = static_cast<std::uint8_t>(counter >> 8);
  std::memcpy(r.data() + 16, payload.data(), 112);
  return r;
}

struct StoredCopy {
  bool valid = false;
  std::uint16_t counter = 0;
  Payload payload{};
  std::string brand;
};

// Reads a copy from the backing file and checks it without the library.
inline StoredCopy stored_copy(std::uint32_t offset) {
  const Bytes r = node_read("e2p", offset, 128);
  StoredCopy c;
  if (r.size() != 128) return c;
  std::uint32_t magic = 0;
  std::memcpy(&magic, r.data(), 4);
  std::memcpy(c.payload.data(), r.data() + 16, 112);
  const std::uint16_t crc = static_cast<std::uint16_t>(r[10] | r[11] << 8);
  c.valid = magic == 0x33557799 && r[8] == 112 && r[9] == 0 && r[12] == 1 &&
            crc == crc16_ccitt(0, c.payload.data(), 112);
  c.counter = static_cast<std::uint16_t>(r[14] | r[15] << 8);
  c.brand.assign(reinterpret_cast<const char*>(r.data()) + 4, 4);
  return c;
}

// Removes a manager's shared block, so the next manager call finds none.
inline void remove_block(const char* key_file) {
  const key_t key = ftok(key_file, 111);
  if (key == -1) return;
  const int id = shmget(key, 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

inline void set_faults(const std::string& lines) {
  std::ofstream(panel::state_dir() + "/faults", std::ios::trunc) << lines;
}

class Storage : public testing::Test {
 protected:
  void SetUp() override {
    set_faults("");
    panel::set_config("MACHINE_ID", "0x04010C80");
    node_fill("e2p", 0, 0xFF, 0x8000);
    panel::log_clear();
  }
  void TearDown() override { set_faults(""); }
};

}  // namespace hwkit_test
