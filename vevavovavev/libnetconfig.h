// Network configuration of the Ethernet interfaces eth0, eth1 and eth2.
#pragma once
#include <cstdint>

// Address settings.
struct netconfig_address {
  std::int32_t mode;      // 1 DHCP, 0 fixed address
  std::uint32_t address;  // network byte order
  std::uint32_t netmask;  // network byte order
};

// Link settings.
struct netconfig_phyconfig {
  std::int32_t autoneg;  // 1 on, 0 off
  std::int32_t speed;    // 1 100 Mbit/s, 0 10 Mbit/s
  std::int32_t duplex;   // 1 full, 0 half
};

static_assert(sizeof(netconfig_address) == 12);
static_assert(sizeof(netconfig_phyconfig) == 12);

extern "C" {
int netconfig_is_enabled(int n);
int netconfig_set_address(const netconfig_address* settings, int n);
int netconfig_set_phyconfig(const netconfig_phyconfig* settings, int n);

// Module-internal, shared with the other operations of the library.
int exclusive_lock(const char* path);
int duplicate_set_status(int state, int n);
int dhcp_start(int n);
int dhcp_stop(int n);
int dhcp_exist(int n);
}
