/* Prints the library's CRC-16 of "123456789": 0x31c3 when it is linked. */
#include <libhwkit.h>
#include <stdio.h>

int main(void) {
  printf("0x%04x\n", crc16_ccitt(0, (const unsigned char*)"123456789", 9));
  return 0;
}
