/*
 * Converts hexadecimal text into bytes and 16-bit words and loads the first bytes of a file into a
 * caller's buffer, answering with the library's result codes and printing a line for most
 * failures.
 */
#include "Common.h"

#include <cstdint>
#include <cstdio>

using namespace hwkit;

// length counts characters, two per byte, so "3f" becomes 0x3F; on a bad digit the bytes before it
// are already written to out.
extern "C" int COM_AsciiToHex(const char* text, unsigned char* out, int length) {
  if (length % 2 != 0) {
    printf("xl.%d %s() :ERROR : Parameter Error for length mismatch. \r\n", __LINE__, __func__);
    return kErrOddLength;
  }
  for (int i = 0; i < length / 2; ++i) {
    const int high = hex_digit_value(text[2 * i]);
    if (high < 0) return kErrHexOrUnusable;
    const int low = hex_digit_value(text[2 * i + 1]);
    if (low < 0) return kErrHexOrUnusable;
    out[i] = static_cast<unsigned char>((high << 4) | low);
  }
  return kOk;
}

extern "C" int COM_AsciiToWord(uint16_t* out, const char* text) {
  unsigned char bytes[2];
  const int rc = COM_AsciiToHex(text, bytes, 4);
  if (rc != kOk) {
    printf("xl.%d %s() :Failed to Convert Word. \r\n", __LINE__, __func__);
    return rc;
  }
  // The four digits are read big-endian, "12AB" giving 0x12AB; a null out only validates the text.
  if (out) *out = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return kOk;
}

extern "C" int COM_FileToMem(const char* path, void* buffer, int length) {
  // A null path or buffer is a null pointer argument like everywhere else
  // in the library.
  if (!path || !buffer) {
    printf("xl.%d %s() :ERROR : Parameter Error. \r\n", __LINE__, __func__);
    return kErrNullPointer;
  }
  UniqueFile file(std::fopen(path, "rb"));
  if (!file.get()) {
    printf("xl.%d %s() :ERROR : File open error. \r\n", __LINE__, __func__);
    return kErrNullPointer;
  }
  // A zero or negative length is never one whole item read.
  const size_t items =
      length > 0 ? std::fread(buffer, static_cast<size_t>(length), 1, file.get()) : 0;
  // One item of length bytes is read only when the file holds at least that many; any further
  // bytes stay unread.
  if (items != 1) {
    printf("xl.%d %s() :ERROR : read length error. \r\n", __LINE__, __func__);
    return kErrShortData;
  }
  return kOk;
}
