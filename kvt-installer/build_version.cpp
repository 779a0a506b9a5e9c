#include "build_version.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Whole signed decimal number, strtol style; nothing may be left over.
bool whole_number(const char* token, long& value) noexcept {
  char* end = nullptr;
  value = std::strtol(token, &end, 10);
  return end != token && *end == '\0';
}

}  // namespace

bool kvt::build_accepted(char* package_build, char* installed_build) noexcept {
  // Major and minor end at a dot; the patch ends at a hyphen, so a suffix
  // such as "-17" is never compared.
  constexpr std::array<const char*, 3> kSeparators{".", ".", "-"};
  char* package_rest = nullptr;
  char* installed_rest = nullptr;
  for (std::size_t k = 0; k < kSeparators.size(); ++k) {
    char* p = strtok_r(k == 0 ? package_build : nullptr, kSeparators[k], &package_rest);
    char* i = strtok_r(k == 0 ? installed_build : nullptr, kSeparators[k], &installed_rest);
    if (!p || !i) return false;
    long pv = 0;
    long iv = 0;
    if (!whole_number(p, pv) || !whole_number(i, iv)) return false;
    if (pv != iv) return pv > iv;
  }
  return true;
}
