// Common helpers of libhwkit: result codes shared by every family, hex text
// conversion, file loading, and small RAII holders for descriptors and
// streams that every device operation uses.
#ifndef HWKIT_COMMON_H
#define HWKIT_COMMON_H

#include <libhwkit.h>

#include "owners.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace hwkit {

// Library-wide result codes; 0 (or a value read from the hardware) is success.
enum Result : int {
  kOk = 0,
  kErrDevice = -1,
  kErrNullPointer = -1000,
  kErrRange = -1001,
  kErrOddLength = -1002,
  kErrArgument = -1003,
  kErrHexOrUnusable = -1005,
  kErrRecordMagic = -1008,
  kErrRecordCrc = -1009,
  kErrRecordVersion = -1011,
  kErrOpen = -2100,
  kErrShortData = -2101,
  kErrIoctl = -2103,
  kErrUnknownMachine = -2111,
  kErrUnsupported = -2113,
  kErrNorWrite = -2200,
  kErrNorRead = -2201,
};

using panel::UniqueFd;
using panel::UniqueFile;

// Opens a device node read-write, as every device request does.
inline UniqueFd open_device(const char* path) noexcept { return UniqueFd(::open(path, O_RDWR)); }

// Value of one hexadecimal digit, or -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace hwkit

#endif
