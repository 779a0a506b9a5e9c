/*
 * Folds each byte into crc with one table lookup, continuing from the given value.
 */
#include "crc16.h"

extern "C" uint16_t crc16_ccitt(uint16_t crc, const unsigned char* data, int length) {
  for (int i = 0; i < length; ++i)
    crc = static_cast<uint16_t>(hwkit::crc16_tab[((crc >> 8) ^ data[i]) & 0xFFu] ^ (crc << 8));
  return crc;
}
