// A settings page in miniature: runs network library operations named on the
// command line, in order, in one process (the bridge belongs to the process
// that made it), and prints each result in a line a network engineer reads.
//
//   netconfig_client STEP...
//     bind A B STP | enable | disable | unbind | dhcp | fixed ADDR MASK
//     address | ns | ns-fixed ADDR ADDR | ns-dhcp | elapsed
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "libnetconfig.h"

namespace {

const char* dotted(std::uint32_t a) { return inet_ntoa(in_addr{a}); }

int usage() {
  std::fputs(
      "usage: netconfig_client STEP...\n"
      "  bind A B STP | enable | disable | unbind | dhcp | fixed ADDR MASK\n"
      "  address | ns | ns-fixed ADDR ADDR | ns-dhcp | elapsed\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in step with the tools' own messages
  for (int i = 1; i < argc; ++i) {
    const std::string_view step = argv[i];
    const auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : nullptr; };
    if (step == "bind" && arg(3)) {
      const int a = std::atoi(arg(1)), b = std::atoi(arg(2)), stp = std::atoi(arg(3));
      std::printf("bridge eth%d + eth%d, spanning tree %s: %d\n", a, b, stp ? "on" : "off",
                  netconfig_bridge_bind(a, b, stp));
      i += 3;
    } else if (step == "enable") {
      std::printf("bridge up: %d\n", netconfig_enable_bridge());
    } else if (step == "disable") {
      std::printf("bridge down: %d\n", netconfig_disable_bridge());
    } else if (step == "unbind") {
      std::printf("bridge removed: %d\n", netconfig_bridge_unbind());
    } else if (step == "dhcp") {
      const netconfig_address dhcp{1, 0, 0};
      std::printf("bridge address by DHCP: %d\n", netconfig_set_addr_bridge(&dhcp));
    } else if (step == "fixed" && arg(2)) {
      const netconfig_address fixed{0, inet_addr(arg(1)), inet_addr(arg(2))};
      std::printf("bridge address %s/%s: %d\n", arg(1), arg(2), netconfig_set_addr_bridge(&fixed));
      i += 2;
    } else if (step == "address") {
      netconfig_address got{};
      const int rc = netconfig_get_address_bridge(&got);
      std::printf("br0 holds %s", dotted(got.address));
      std::printf(" netmask %s (%s): %d\n", dotted(got.netmask), got.mode ? "DHCP" : "fixed", rc);
    } else if (step == "ns") {
      netconfig_nameserver got{};
      const int rc = netconfig_get_nameserver(&got);
      std::printf("name servers %s: %s", got.mode ? "from DHCP" : "fixed", dotted(got.first));
      std::printf(", %s: %d\n", dotted(got.second), rc);
    } else if (step == "ns-fixed" && arg(2)) {
      const netconfig_nameserver fixed{0, inet_addr(arg(1)), inet_addr(arg(2))};
      std::printf("name servers fixed to %s, %s: %d\n", arg(1), arg(2),
                  netconfig_set_nameserver(&fixed));
      i += 2;
    } else if (step == "ns-dhcp") {
      const netconfig_nameserver from_dhcp{1, 0, 0};
      std::printf("name servers from DHCP again: %d\n", netconfig_set_nameserver(&from_dhcp));
    } else if (step == "elapsed") {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::printf("time since the first step: %lld ms\n", static_cast<long long>(ms.count()));
    } else {
      return usage();
    }
  }
  return 0;
}
