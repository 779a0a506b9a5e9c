// Network configuration of the Ethernet interfaces eth0, eth1 and eth2.
#pragma once
#include <cstddef>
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

// ---- status locks
// A status file is guarded by a lock directory beside it, in the protocol
// other programs follow too (mkdir to take, rmdir to release). The holder
// records who it is inside the directory, so a waiter never breaks the lock
// of a live holder and takes over the lock of one that died.

// Reads up to `size` bytes from the start of status file `file` under lock
// directory `lock`: the bytes read, kStatusMissing when the file cannot be
// opened, -1 when the lock cannot be taken or the read fails.
constexpr int kStatusMissing = -2;
int status_read(const char* lock, const char* file, char* buf, std::size_t size);

// Writes `size` bytes at the start of `file` (created with mode 0777, never
// truncated) under `lock`: 0, or -1.
int status_write(const char* lock, const char* file, const char* text, std::size_t size);

// Makes a value safe to hand to the shell as one word. Values made only of
// characters the shell takes literally are copied unchanged (so ordinary
// command lines stay exactly as they always were); anything else is put in
// single quotes. Returns false when the result does not fit.
bool shell_word(const char* value, char* out, std::size_t size);

extern "C" {
int netconfig_is_enabled(int n);
int netconfig_set_address(const netconfig_address* settings, int n);
int netconfig_set_phyconfig(const netconfig_phyconfig* settings, int n);

// ---- interface control and queries
int netconfig_enable(int n);
int netconfig_disable(int n);
int netconfig_renew(int n);
int netconfig_get_address(netconfig_address* settings, int n);
int netconfig_get_macaddress(unsigned char* mac, int n);
int netconfig_get_phyconfig(netconfig_phyconfig* settings, int n);
int netconfig_is_linked(int n);
int netconfig_is_duplicated(int n);
int netconfig_get_duplicated_others(void* others);
// Runs the time client in the foreground with `second` as its server and
// `first` as its -t value; either text is one shell argument.
int netconfig_enable_ntpclient(const char* first, const char* second);
int netconfig_disable_ntpclient(void);

// Module-internal, shared with the other operations of the library.

// Takes lock directory `path`, waiting while a live process holds it: 1.
// A lock whose holder died is taken over; an empty directory that stays
// unchanged for 10 s counts as left by a dead process. -1 when anything
// else stays at the path for 10 s, or on a system error.
int exclusive_lock(const char* path);
// Releases `path` if this process holds it: 0, else -1 (nothing removed).
int exclusive_unlock(const char* path);
int duplicate_set_status(int state, int n);
int dhcp_start(int n);
int dhcp_stop(int n);
int dhcp_exist(int n);
int duplicate_get_status(int n);
int dhcp_start_with_fixed_dns(int n);
// 1 when ethN's DHCP client runs (n = 3: any case) and the name server file
// carries the fixed-name-server marker; 0 otherwise; -1 for n outside 0..3.
int dhcp_exist_with_fixed_dns(int n);
int ifplugd_stop(int n);
}

// ---- bridge mode and name servers

// Name server settings.
struct netconfig_nameserver {
  std::int32_t mode;     // 1 from DHCP, 0 fixed
  std::uint32_t first;   // network byte order, 0 = none
  std::uint32_t second;  // network byte order, 0 = none
};

static_assert(sizeof(netconfig_nameserver) == 12);

extern "C" {
int netconfig_bridge_bind(int first, int second, int stp);
int netconfig_bridge_unbind(void);
int netconfig_enable_bridge(void);
int netconfig_disable_bridge(void);
int netconfig_is_enabled_bridge(void);
int netconfig_set_addr_bridge(const netconfig_address* settings);
int netconfig_get_address_bridge(netconfig_address* settings);
int netconfig_get_macaddress_bridge(unsigned char* mac);
int netconfig_renew_bridge(void);
int netconfig_is_duplicated_bridge(void);
int netconfig_get_duplicated_others_bridge(void* ignored);
int netconfig_get_interface_number(int port);
int netconfig_get_physical_number(int n);
int netconfig_get_nameserver(netconfig_nameserver* servers);
int netconfig_set_nameserver(const netconfig_nameserver* servers);

// Module-internal.
int duplicate_set_status_bridge(int state);
int dhcp_exist_with_fixed_dns_bridge(void);
int ifplugd_bridge_start(int n);
int ifplugd_bridge_stop(int n);
int resolv_conf_parse(std::uint32_t* first, std::uint32_t* second);
int resolv_conf_create(std::uint32_t first, std::uint32_t second);
}
