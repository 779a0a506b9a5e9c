// The network settings text of an update request and the boot information
// record built from it. The first byte chooses the start mode, the rest is
// the text as it comes out of SRAM (at most 1007 characters, not always
// ended by a 0 byte). Whatever the text says, every kept address must be a
// plain dotted quad that reads back as written, and every netmask one the
// kernel takes.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Img_CommFunction.h"
#include "Img_SwitchStart.h"
#include "libbroken.h"

namespace {

void check_text(const char (&text)[16]) {
  const std::size_t n = strnlen(text, sizeof text);
  if (n == sizeof text) std::abort();
  if (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) std::abort();
}

// A set address word must come from exactly the text that was kept.
void check_word(std::uint32_t word, const char (&text)[16]) {
  if (word == 0) return;
  in_addr a{word};
  char back[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &a, back, sizeof back) || std::strcmp(back, text) != 0) std::abort();
}

bool contiguous(std::uint32_t netmask) {
  const std::uint32_t host_bits = ~ntohl(netmask);
  return netmask != 0 && (host_bits & (host_bits + 1)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int32_t mode = data[0] % 4;  // 3: a mode the switch does not know
  // Exactly the bytes given, so that a read past them is seen.
  const std::size_t length = std::min<std::size_t>(size - 1, NETWORK_CONFIG_TEXT_SIZE - 1);
  std::vector<char> text(data + 1, data + 1 + length);

  SwitchSettings settings;
  std::memset(&settings, 0xA5, sizeof settings);
  Img_Parse_NetworkText(text.data(), text.size(), &settings);
  for (const SwitchIfaceSettings& iface : settings.eth) {
    check_text(iface.address);
    check_text(iface.netmask);
    check_text(iface.gateway);
  }

  BootInfoRecord record;
  const int flag = Img_Build_SwitchRecord(&settings, mode, "/pkg/a", &record);
  if (flag < 0 || flag > 2) std::abort();
  for (int n = 0; n < 2; ++n) {
    const IfaceEntry& entry = record.eth[n];
    const SwitchIfaceSettings& iface = settings.eth[n];
    check_word(entry.address, iface.address);
    check_word(entry.gateway, iface.gateway);
    if (entry.address != 0 && !contiguous(entry.netmask)) std::abort();
    if (entry.linkmode > 4 || entry.dhcp > 1) std::abort();
  }
  if (!std::memchr(record.source, 0, sizeof record.source)) std::abort();
  return 0;
}
