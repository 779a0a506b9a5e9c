// The boot state as the launcher reads it from SRAM: the broken flag record
// and the boot information area from fuzzed bytes, then what the start-up
// makes of them: the settled record, the install source and the fallback
// launcher's shell word for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libbroken.h"
#include "libnetconfig.h"

namespace {

// What the shell makes of a word: quoted parts taken as they are, an
// escaped character as itself; an unquoted character that the shell would
// treat specially is a fault.
std::string shell_value(const char* word) {
  std::string value;
  for (const char* p = word; *p;) {
    if (*p == '\'') {
      const char* end = std::strchr(p + 1, '\'');
      if (!end) std::abort();
      value.append(p + 1, end);
      p = end + 1;
    } else if (*p == '\\') {
      if (!p[1]) std::abort();
      value += p[1];
      p += 2;
    } else {
      const bool literal = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                           (*p >= '0' && *p <= '9') || std::strchr("/._-+,:@%", *p) != nullptr;
      if (!literal) std::abort();
      value += *p++;
    }
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The SRAM as stored: flag record at 0, boot information area at 12; bytes
  // not given read as 0, as a cleared SRAM does.
  std::uint8_t sram[SRAM_BOOT_STATE_SIZE] = {};
  std::memcpy(sram, data, std::min<std::size_t>(size, sizeof sram));
  BrokenFlagRecord stored_flag;
  BootInfoArea stored_area;
  std::memcpy(&stored_flag, sram + SRAM_FLAG_OFFSET, sizeof stored_flag);
  std::memcpy(&stored_area, sram + SRAM_INFO_OFFSET, sizeof stored_area);

  const std::uint32_t flag = broken_flag_of(stored_flag);
  if (flag > BROKEN_UNCONFIRMED) std::abort();
  BootInfoRecord record{};
  int read = 0;
  if (flag == BROKEN_RECOVERY || flag == BROKEN_LOCAL_UPDATE)
    read = info_record_of(stored_area, &record);
  if (read != 0 && read != -2) std::abort();
  if (settled_record(read, &record) != 0) std::abort();

  // A source with no end inside its field is dropped, never cut.
  if (!std::memchr(record.source, 0, sizeof record.source)) return 0;
  char word[2 * BOOT_INFO_SOURCE_SIZE + 8];
  if (shell_word(record.source, word, sizeof word)) {
    if (strnlen(word, sizeof word) == sizeof word) std::abort();
    if (shell_value(word) != record.source) std::abort();
  }
  return 0;
}
