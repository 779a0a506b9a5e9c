/*
 * Keeps device state as config lines. devstate_set formats KEY=VALUE and appends it for
 * panelsim_config_get to read back, and devstate_words splits a value such as "1,0x10,3" into 1,
 * 16 and 3, zeroing the rest.
 */
#include "devstate.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

void devstate_set(const char* key, const char* fmt, ...) {
  char line[512];
  int n = snprintf(line, sizeof line, "%s=", key);
  va_list ap;
  va_start(ap, fmt);
  n += vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, ap);
  va_end(ap);
  /* A line that would not fit in 512 bytes is dropped, not truncated. */
  if (n < 0 || (size_t)n >= sizeof line - 1) return;
  line[n] = '\n';
  append_line("config", line, (size_t)n + 1);
}

void devstate_words(const char* key, uint32_t* words, int n) {
  char text[512];
  for (int i = 0; i < n; i++) words[i] = 0;
  if (!panelsim_config_get(key, text, sizeof text)) return;
  char* p = text;
  for (int i = 0; i < n && *p; i++) {
    char* end;
    words[i] = (uint32_t)strtoll(p, &end, 0);
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
  }
}
