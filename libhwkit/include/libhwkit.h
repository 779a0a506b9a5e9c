/* libhwkit: one function interface to the panel hardware.
 *
 * Every operation returns 0 (or a non-negative value read from the hardware)
 * on success and a negative library result code on failure. Diagnostics go to
 * standard output as "xl.<line> <function>() :<text>".
 *
 * This header declares every exported function; families are added here as
 * they land.
 */
#ifndef LIBHWKIT_H
#define LIBHWKIT_H

#include <stdint.h>

#if defined(__GNUC__)
#define HWKIT_API __attribute__((visibility("default")))
#else
#define HWKIT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Common helpers and CRC-16 */
HWKIT_API int COM_AsciiToHex(const char* text, unsigned char* out, int length);
HWKIT_API int COM_AsciiToWord(uint16_t* out, const char* text);
HWKIT_API int COM_FileToMem(const char* path, void* buffer, int length);
HWKIT_API uint16_t crc16_ccitt(uint16_t crc, const unsigned char* data, int length);

/* Hardware information, platform drivers and reset */
HWKIT_API int vDrvHWINFO_GetPlatformID(void);
HWKIT_API int vDrvHWINFO_GetLCDType(void);
HWKIT_API int vDrvHWINFO_Getbrand(void);
HWKIT_API int vDrvHWINFO_tpType(void);
HWKIT_API int vDrvHWINFO_GetTPParameters(int* tpc_flag, int* param1, int* param2);
HWKIT_API int vSysDrv_platformDriverInit(void);
HWKIT_API int vDrvForceWarmReset(int arg);
HWKIT_API int vDrvForceColdReset(int arg);

#ifdef __cplusplus
}
#endif

#endif
