/* Driver state of the small peripherals (touch, backlight, RTC), kept as
 * config keys: a test sets a state with the same KEY=VALUE line it reads
 * back, and `panelsim show` prints it. A request that changes the state
 * appends its line; the last assignment wins. */
#ifndef PANELSIM_DEVSTATE_H
#define PANELSIM_DEVSTATE_H

#include "panelsim_core.h"

HIDDEN void devstate_set(const char* key, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* Reads up to n comma-separated numbers of key into words; missing ones
 * are 0. */
HIDDEN void devstate_words(const char* key, uint32_t* words, int n);

#endif
